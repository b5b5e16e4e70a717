#pragma once

#include <QObject>

namespace qb {

class MemoryAndInput;

// Sees every key and pointer event of the application, marks user activity and lets the event
// go on to its target unchanged.
class InputTracker : public QObject {
    Q_OBJECT

public:
    explicit InputTracker(MemoryAndInput& state, QObject* parent = nullptr);

    // Installs the tracker on the application once; later calls do nothing.
    void install();
    bool isInstalled() const { return m_installed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MemoryAndInput& m_state;
    bool m_installed = false;
};

} // namespace qb
