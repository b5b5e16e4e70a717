#pragma once

#include <QMetaObject>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace qb {

class Navigator;
class ScreenPower;

// The stand-by screen's controller: while the display is off the player shows plain black and
// holds nothing open. As soon as the display is on again it replaces itself, once, with the pairing
// screen, which finds the saved code and opens a fresh slideshow.
class StandbyController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created for each stand-by screen")
    Q_PROPERTY(bool leaving READ leaving NOTIFY leavingChanged)

public:
    StandbyController(ScreenPower& screenPower, Navigator& navigator, int routeId, QObject* parent = nullptr);
    ~StandbyController() override;

    bool leaving() const { return m_leaving; }

    // The page drew its first frame: the display may have come back before it.
    Q_INVOKABLE void frameSwapped();
    // Leaves for the pairing screen when the display is on; at most once.
    void check();

Q_SIGNALS:
    void leavingChanged();

private:
    ScreenPower& m_screenPower;
    Navigator& m_navigator;
    const int m_routeId;
    QMetaObject::Connection m_powerConnection;
    bool m_leaving = false;
    bool m_firstFrameSeen = false;
};

} // namespace qb
