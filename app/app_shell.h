#pragma once

#include "playlist/slideshow_route.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace qb {

class AppText;
class Navigator;
class PairingFlow;
class ScreenFlow;
class SlideshowController;
class StandbyController;
struct PairingServices;
struct SlideshowServices;

// What the QML screens reach: the navigator, the screen flow and the texts, and the factory of the
// screens' controllers. Handed to the root window as its required property and passed on to every
// route. It sits above every screen: the screens that hand over to a slideshow only name its route
// (SlideshowOpener), and this makes the slideshow's controller for it.
class AppShell : public QObject, public SlideshowOpener {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the application")
    Q_MOC_INCLUDE("core/app_text.h")
    Q_MOC_INCLUDE("shell/navigator.h")
    Q_MOC_INCLUDE("pairing/pairing_flow.h")
    Q_MOC_INCLUDE("shell/screen_flow.h")
    Q_MOC_INCLUDE("standby/standby_controller.h")
    Q_PROPERTY(qb::Navigator* navigator READ navigator CONSTANT)
    Q_PROPERTY(qb::ScreenFlow* flow READ flow CONSTANT)
    Q_PROPERTY(qb::AppText* texts READ texts CONSTANT)
    Q_PROPERTY(QString productName READ productName CONSTANT)

public:
    AppShell(Navigator& navigator, AppText& texts, QObject* parent = nullptr);
    ~AppShell() override;

    Navigator* navigator() const { return &m_navigator; }
    // Set once, before the user interface loads.
    ScreenFlow* flow() const { return m_flow; }
    void setFlow(ScreenFlow* flow) { m_flow = flow; }
    AppText* texts() const { return &m_texts; }
    QString productName() const { return QStringLiteral("Quillbeam"); }

    // What pairing screens are built with; not owned, must outlive every screen.
    void setPairingServices(const PairingServices* services) { m_pairingServices = services; }
    // The controller of the pairing screen on route routeId, owned by `owner` (the page) so that it
    // ends with the screen. Null when the application has no pairing services.
    Q_INVOKABLE qb::PairingFlow* createPairingFlow(int routeId, QObject* owner);

    // What slideshow and stand-by screens are built with; not owned, must outlive every screen.
    void setSlideshowServices(const SlideshowServices* services) { m_slideshowServices = services; }
    // The slideshow screen: its controller is made for the new route and handed to the page as
    // its "controller", started, and ended once the route has left the navigator. Answers 0 when
    // fromRouteId is gone or the application has no slideshow services.
    int openSlideshow(int fromRouteId, SlideshowRoute route) override;
    // The controller of the stand-by screen on route routeId, owned by `owner`.
    Q_INVOKABLE qb::StandbyController* createStandby(int routeId, QObject* owner);

private:
    void endClosedSlideshows();

    Navigator& m_navigator;
    AppText& m_texts;
    ScreenFlow* m_flow = nullptr;
    const PairingServices* m_pairingServices = nullptr;
    const SlideshowServices* m_slideshowServices = nullptr;
    QHash<int, QPointer<SlideshowController>> m_slideshows;
};

} // namespace qb
