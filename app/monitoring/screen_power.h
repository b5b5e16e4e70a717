#pragma once

#include <QObject>
#include <QString>

namespace qb {

class PlatformInfo;

// Whether anybody can see the player: one process-wide value merged from the platform's signals
// (TV standby, monitor off or unplugged, HDMI lost, window hidden, app paused). `on` is false
// exactly when one of the four flags is set; `reason` names the strongest one. Listeners of
// onChanged are told synchronously, once per change. Where the platform offers no signal (Linux,
// macOS) nothing sets a flag and the screen stays on.
class ScreenPower : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool on READ on NOTIFY onChanged)
    Q_PROPERTY(QString reason READ reason NOTIFY onChanged)

public:
    explicit ScreenPower(const PlatformInfo& platform, QObject* parent = nullptr);

    bool on() const { return m_on; }
    QString reason() const;

    // Starts the platform's sources once; later calls do nothing. The sources arrive with the
    // platform channels; until then no platform starts any.
    void start();
    bool started() const { return m_started; }

    // The inputs of the platform sources. Each sets its flag and applies it with the label.
    void setScreenOff(bool off, const QString& label);
    void setAppPaused(bool paused, const QString& label);
    void setDisplayOff(bool off, const QString& label);
    void setWindowHidden(bool hidden, const QString& label);

Q_SIGNALS:
    void onChanged(bool on);

private:
    void apply(const QString& label);

    bool m_windows;
    bool m_on = true;
    bool m_screenOff = false;
    bool m_appPaused = false;
    bool m_displayOff = false;
    bool m_windowHidden = false;
    bool m_started = false;
};

} // namespace qb
