#include "app_shell.h"

#include "standby/standby_controller.h"
#include "core/app_text.h"
#include "pairing/pairing_flow.h"
#include "shell/navigator.h"
#include "shell/screen_flow.h"
#include "slideshow/slideshow_controller.h"
#include "slideshow/slide_stage.h"
#include "slideshow/slideshow_services.h"
#include "slideshow/slideshow_session.h"

#include <QQmlEngine>

namespace qb {

AppShell::AppShell(Navigator& navigator, AppText& texts, QObject* parent)
    : QObject(parent)
    , m_navigator(navigator)
    , m_texts(texts)
{
    connect(&m_navigator, &Navigator::changed, this, &AppShell::endClosedSlideshows);
}

AppShell::~AppShell()
{
    // The screens end while the services they were built with still exist.
    for (const QPointer<SlideshowController>& controller : std::as_const(m_slideshows))
        delete controller.data();
}

PairingFlow* AppShell::createPairingFlow(int routeId, QObject* owner)
{
    if (!m_pairingServices || !owner)
        return nullptr;
    auto* flow = new PairingFlow(*m_pairingServices, routeId, owner);
    // The page owns it, not the script engine's garbage collector.
    QQmlEngine::setObjectOwnership(flow, QQmlEngine::CppOwnership);
    return flow;
}

int AppShell::openSlideshow(int fromRouteId, SlideshowRoute route)
{
    if (!m_slideshowServices || !m_navigator.contains(fromRouteId))
        return 0;
    // A screen that replaces another slideshow starts with that screen's last picture on view, so
    // the switch never passes through black.
    SlidePicture onView;
    if (const QPointer<SlideshowController> old = m_slideshows.value(fromRouteId))
        onView = old->session().stage().pictureOnView();
    SlideshowController* controller = nullptr;
    const int routeId = m_navigator.replaceWith(fromRouteId, QStringLiteral("SlideShowScreen"), [&](int newRouteId) {
        controller = new SlideshowController(*m_slideshowServices, std::move(route), newRouteId, this);
        QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
        m_slideshows.insert(newRouteId, controller);
        return QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(controller)}};
    });
    if (controller && m_navigator.contains(routeId)) {
        controller->session().stage().startFrom(std::move(onView));
        controller->start();
    }
    return routeId;
}

void AppShell::endClosedSlideshows()
{
    for (auto it = m_slideshows.begin(); it != m_slideshows.end();) {
        if (m_navigator.contains(it.key())) {
            ++it;
            continue;
        }
        // Later, not now: the navigator's change may have come from inside this screen.
        if (it.value())
            it.value()->deleteLater();
        it = m_slideshows.erase(it);
    }
}

StandbyController* AppShell::createStandby(int routeId, QObject* owner)
{
    if (!m_slideshowServices || !owner)
        return nullptr;
    auto* controller = new StandbyController(m_slideshowServices->screenPower, m_slideshowServices->navigator, routeId, owner);
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

} // namespace qb
