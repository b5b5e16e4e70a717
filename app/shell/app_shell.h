#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace qb {

class AppText;
class Navigator;
class PairingFlow;
class ScreenFlow;
class ShellState;
class SlideshowController;
class StandbyController;
struct PairingServices;
struct SlideshowServices;

// What the QML screens reach: the navigator, the screen flow and the texts. Handed to the root
// window as its required property and passed on to every route.
class AppShell : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the application")
    Q_MOC_INCLUDE("core/app_text.h")
    Q_MOC_INCLUDE("shell/navigator.h")
    Q_MOC_INCLUDE("pairing/pairing_flow.h")
    Q_MOC_INCLUDE("shell/screen_flow.h")
    Q_MOC_INCLUDE("slideshow/slideshow_controller.h")
    Q_MOC_INCLUDE("brand/standby_controller.h")
    Q_PROPERTY(qb::Navigator* navigator READ navigator CONSTANT)
    Q_PROPERTY(qb::ScreenFlow* flow READ flow CONSTANT)
    Q_PROPERTY(qb::AppText* texts READ texts CONSTANT)
    Q_PROPERTY(QString productName READ productName CONSTANT)

public:
    AppShell(Navigator& navigator, ScreenFlow& flow, AppText& texts, QObject* parent = nullptr);

    Navigator* navigator() const { return &m_navigator; }
    ScreenFlow* flow() const { return &m_flow; }
    AppText* texts() const { return &m_texts; }
    QString productName() const { return QStringLiteral("Quillbeam"); }

    // What pairing screens are built with; not owned, must outlive every screen.
    void setPairingServices(const PairingServices* services) { m_pairingServices = services; }
    // The controller of the pairing screen on route routeId, owned by `owner` (the page) so that it
    // ends with the screen. Null when the application has no pairing services.
    Q_INVOKABLE qb::PairingFlow* createPairingFlow(int routeId, QObject* owner);

    // What slideshow and stand-by screens are built with; not owned, must outlive every screen.
    void setSlideshowServices(const SlideshowServices* services) { m_slideshowServices = services; }
    // The controller of the slideshow screen on route routeId, opened with the route's props
    // (slides, orientation, globalAutorefresh, defaultAutorefresh, pairingCode), owned by `owner`
    // (the page). Null when the application has no slideshow services.
    Q_INVOKABLE qb::SlideshowController* createSlideshow(int routeId, const QVariantMap& props, QObject* owner);
    // The controller of the stand-by screen on route routeId, owned by `owner`.
    Q_INVOKABLE qb::StandbyController* createStandby(int routeId, QObject* owner);

private:
    Navigator& m_navigator;
    ScreenFlow& m_flow;
    AppText& m_texts;
    const PairingServices* m_pairingServices = nullptr;
    const SlideshowServices* m_slideshowServices = nullptr;
};

} // namespace qb
