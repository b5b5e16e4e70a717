#include "input_tracker.h"

#include "memory_and_input.h"

#include <QCoreApplication>
#include <QEvent>

namespace qb {

InputTracker::InputTracker(MemoryAndInput& state, QObject* parent)
    : QObject(parent)
    , m_state(state)
{
}

void InputTracker::install()
{
    if (m_installed)
        return;
    m_installed = true;
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool InputTracker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        // Events reach the application filter once per receiver they are delivered to; only the
        // window-level delivery counts, so a key is one activity, not one per item it passes.
        if (watched->isWindowType())
            m_state.markUserActivity();
        break;
    default:
        break;
    }
    return false;
}

} // namespace qb
