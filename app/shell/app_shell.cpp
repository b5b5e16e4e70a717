/*
 * Builds the controllers behind the QML screens from service bundles set beforehand. Each factory
 * returns null if its bundle or the owning page is missing; otherwise it parents the new
 * controller to the page and hands it to QML.
 */
#include "app_shell.h"

#include "core/app_text.h"
#include "navigator.h"
#include "pairing/pairing_flow.h"
#include "screen_flow.h"
#include "brand/standby_controller.h"
#include "slideshow/slideshow_controller.h"
#include "slideshow/slideshow_services.h"

#include <QQmlEngine>

namespace qb {

AppShell::AppShell(Navigator& navigator, ScreenFlow& flow, AppText& texts, QObject* parent)
    : QObject(parent)
    , m_navigator(navigator)
    , m_flow(flow)
    , m_texts(texts)
{
}

PairingFlow* AppShell::createPairingFlow(int routeId, QObject* owner)
{
    // Without an owner nothing would delete the flow, so none is made; the services pointer is
    // dereferenced just below.
    if (!m_pairingServices || !owner)
        return nullptr;
    auto* flow = new PairingFlow(*m_pairingServices, routeId, owner);
    // The page owns it, not the script engine's garbage collector.
    QQmlEngine::setObjectOwnership(flow, QQmlEngine::CppOwnership);
    return flow;
}

SlideshowController* AppShell::createSlideshow(int routeId, const QVariantMap& props, QObject* owner)
{
    if (!m_slideshowServices || !owner)
        return nullptr;
    auto* controller = new SlideshowController(*m_slideshowServices, SlideshowConfig::fromProps(props), routeId, owner);
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

StandbyController* AppShell::createStandby(int routeId, QObject* owner)
{
    // Stand-by has no bundle of its own: it takes screen power and navigator from the slideshow
    // services, so those must be set first.
    if (!m_slideshowServices || !owner)
        return nullptr;
    auto* controller = new StandbyController(m_slideshowServices->screenPower, m_slideshowServices->navigator, routeId, owner);
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

} // namespace qb
