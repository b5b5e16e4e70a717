/*
 * Turns a back key press on a window into closing the top route, and swallows it when only the
 * bottom route is left.
 */
#include "tizen_back_guard.h"

#include "navigator.h"

#include <QKeyEvent>

namespace qb {

TizenBackGuard::TizenBackGuard(Navigator& navigator, QObject* parent)
    : QObject(parent)
    , m_navigator(navigator)
{
}

bool TizenBackGuard::handleBack()
{
    if (m_navigator.canPop())
        m_navigator.pop();
    return true;
}

bool TizenBackGuard::eventFilter(QObject* watched, QEvent* event)
{
    // Deliveries to items inside the window are ignored, so one press cannot pop twice.
    if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Back)
            return handleBack();
    }
    return false;
}

} // namespace qb
