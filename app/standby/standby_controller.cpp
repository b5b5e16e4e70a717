/*
 * Replaces the stand-by route with the pairing screen once the display is on, tried at each power
 * change and at the first frame drawn.
 */
#include "standby_controller.h"

#include "monitoring/screen_power.h"
#include "shell/navigator.h"

namespace qb {

StandbyController::StandbyController(ScreenPower& screenPower, Navigator& navigator, int routeId, QObject* parent)
    : QObject(parent)
    , m_screenPower(screenPower)
    , m_navigator(navigator)
    , m_routeId(routeId)
{
    m_powerConnection = connect(&m_screenPower, &ScreenPower::onChanged, this, &StandbyController::check);
}

StandbyController::~StandbyController()
{
    disconnect(m_powerConnection);
}

void StandbyController::frameSwapped()
{
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    check();
}

void StandbyController::check()
{
    if (m_leaving || !m_navigator.contains(m_routeId))
        return;
    if (!m_screenPower.on())
        return;
    // Set before the signal and the route calls, so that a check they set off returns at once.
    m_leaving = true;
    Q_EMIT leavingChanged();
    // Replacing the route may end this screen and its controller: nothing may follow it here.
    Navigator& navigator = m_navigator;
    const int routeId = m_routeId;
    // Works on locals only, so the second call holds even if the first ends this controller.
    navigator.closeRoutesAbove(routeId);
    navigator.replace(routeId, QStringLiteral("PairingScreen"));
}

} // namespace qb
