#include "pointer_visibility.h"

#include "navigator.h"

#include <QCursor>
#include <QEvent>
#include <QWindow>

namespace qb {

PointerVisibility::PointerVisibility(Clock& clock, const Navigator& navigator, QObject* parent)
    : QObject(parent)
    , m_navigator(navigator)
    , m_idleTimer(clock)
{
    connect(&navigator, &Navigator::changed, this, [this] { apply(); });
}

bool PointerVisibility::shouldShow(int navigatorDepth, bool pointerMoving)
{
    return navigatorDepth > 1 && pointerMoving;
}

void PointerVisibility::attach(QWindow* window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    apply(true);
}

bool PointerVisibility::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            pointerMoved();
            break;
        default:
            break;
        }
    }
    return false; // the event goes on to the window unchanged
}

void PointerVisibility::pointerMoved()
{
    m_moving = true;
    m_idleTimer.start(kIdleHide, [this] {
        m_moving = false;
        apply();
    });
    apply();
}

void PointerVisibility::apply(bool force)
{
    const bool show = shouldShow(m_navigator.depth(), m_moving);
    if (show == m_shown && !force)
        return;
    m_shown = show;
    if (!m_window)
        return;
    // Showing hands the cursor back to the window, so the controls' own cursors (a text field's
    // I-beam) apply again.
    if (show)
        m_window->unsetCursor();
    else
        m_window->setCursor(Qt::BlankCursor);
}

} // namespace qb
