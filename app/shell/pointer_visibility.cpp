#include "pointer_visibility.h"

#include "navigator.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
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
    setHidden(!show && m_window);
}

void PointerVisibility::setHidden(bool hidden)
{
    // Qt Quick sets the window's cursor itself whenever the mouse moves onto an item with a cursor
    // of its own (every control has the arrow), so hiding takes the application's override cursor,
    // which wins over those; showing gives the window its own cursors back.
    if (hidden == m_overriding)
        return;
    m_overriding = hidden;
    if (hidden)
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}

PointerVisibility::~PointerVisibility()
{
    setHidden(false);
}

} // namespace qb
