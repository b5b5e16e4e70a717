#pragma once

#include "core/clock.h"

#include <QObject>
#include <QPointer>

class QWindow;

namespace qb {

class Navigator;

// Decides whether the mouse pointer shows over the player's window and hides it (through the
// application's override cursor, so that no item's own cursor brings it back) when not. Over a screen alone it is always hidden: nobody works a signage screen with a mouse and
// the pointer would sit in the middle of the picture. With a menu or dialog open above the screen,
// moving the mouse (or using its buttons or wheel) shows it, so a person can aim at the controls;
// it hides again once the mouse has rested for kIdleHide or when the last menu or dialog closes.
// A menu opened with the remote leaves the pointer hidden until the mouse moves.
class PointerVisibility : public QObject {
    Q_OBJECT

public:
    static constexpr Duration kIdleHide = std::chrono::seconds(3);

    PointerVisibility(Clock& clock, const Navigator& navigator, QObject* parent = nullptr);
    ~PointerVisibility() override;

    // The pointer shows only with a route open above the bottom screen and while the mouse moves.
    static bool shouldShow(int navigatorDepth, bool pointerMoving);

    // From now on follows the mouse over window and hides the pointer as decided (at once, as
    // only the screen or nothing is open at that time).
    void attach(QWindow* window);

    bool pointerShown() const { return m_shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pointerMoved();
    void apply(bool force = false);
    void setHidden(bool hidden);

    const Navigator& m_navigator;
    ClockTimer m_idleTimer;
    QPointer<QWindow> m_window;
    bool m_moving = false;
    bool m_shown = false;
    bool m_overriding = false;
};

} // namespace qb
