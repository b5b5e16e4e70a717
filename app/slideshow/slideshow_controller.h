#pragma once

#include "playlist/slideshow_route.h"
#include "slideshow_services.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qb {

class SlideshowSession;
class TransitionController;

// The slideshow screen as its view sees it: one per slideshow route, made with the route by the
// application's screen factory and ended when the route leaves the navigator (which disposes the
// screen). It turns the stage's snapshot into the properties the view binds to. The view stacks, bottom to top, the live view, the video
// layer, the slide layer and the expiry bar, and binds them to these properties; every decision is
// made by the session behind it.
//
// slideLayer (a SlideLayer, compared by name in QML: SlideshowController.SlideLayer.Image) says
// what the slide layer draws; blackSlideKind (a BlackSlideKind) says whether a video or live slide
// that cannot play here is on screen as black.
class SlideshowController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created for each slideshow screen")
    Q_MOC_INCLUDE("transitions/transition_controller.h")
    Q_PROPERTY(qb::TransitionController* transitionController READ transitionController CONSTANT)
    Q_PROPERTY(QString pairingCode READ pairingCode CONSTANT)
    // The image layer.
    Q_PROPERTY(QImage slideImage READ slideImage NOTIFY slideChanged)
    Q_PROPERTY(QImage outImage READ outImage NOTIFY slideChanged)
    Q_PROPERTY(QString transitionName READ transitionName NOTIFY slideChanged)
    Q_PROPERTY(double seed READ seed NOTIFY slideChanged)
    Q_PROPERTY(int dataTiming READ dataTiming NOTIFY slideChanged)
    Q_PROPERTY(double outgoingScale READ outgoingScale NOTIFY slideChanged)
    Q_PROPERTY(bool overStatic READ overStatic NOTIFY slideChanged)
    // The out-only layer when a video or live stream starts.
    Q_PROPERTY(QImage leavingImage READ leavingImage NOTIFY leavingChanged)
    Q_PROPERTY(double leavingScale READ leavingScale NOTIFY leavingChanged)
    Q_PROPERTY(QString leavingTransition READ leavingTransition NOTIFY leavingChanged)
    Q_PROPERTY(double leavingSeed READ leavingSeed NOTIFY leavingChanged)
    // The page.
    Q_PROPERTY(qb::SlideshowController::SlideLayer slideLayer READ slideLayer NOTIFY screenChanged)
    Q_PROPERTY(bool noSlides READ noSlides NOTIFY screenChanged)
    Q_PROPERTY(qb::SlideshowController::BlackSlideKind blackSlideKind READ blackSlideKind NOTIFY screenChanged)
    Q_PROPERTY(QString liveUrl READ liveUrl NOTIFY screenChanged)
    // The video layer's pictures (a VideoFrames; null = nothing), drawn by a VideoSurface.
    Q_PROPERTY(QObject* videoFrames READ videoFrames NOTIFY screenChanged)
    // The live view's pictures (null = black while its stream starts or restarts, or no stream).
    Q_PROPERTY(QObject* liveFrames READ liveFrames NOTIFY screenChanged)
    Q_PROPERTY(int orientation READ orientation NOTIFY screenChanged)
    Q_PROPERTY(int quarterTurns READ quarterTurns NOTIFY screenChanged)
    Q_PROPERTY(bool expired READ expired NOTIFY screenChanged)
    Q_PROPERTY(QString expiryMessage READ expiryMessage NOTIFY screenChanged)

public:
    static constexpr double kKenBurnsScale = 1.08;

    // What the slide layer draws.
    enum class SlideLayer {
        None,        // nothing
        NoSlides,    // the text "No Slides Available" (the playlist is empty)
        Image,       // the transition from outImage (null = black, or the player layer when
                     // overStatic) to slideImage, driven by transitionController
        Leaving,     // only leavingImage taking itself away with leavingTransition (out-only mode),
                     // over a video or live stream that has started underneath
        LiveWaiting, // black with a small progress ring while a live stream starts
    };
    Q_ENUM(SlideLayer)
    // The kind of slide shown as black because it cannot play here (None: no such slide).
    enum class BlackSlideKind { None, Video, Live };
    Q_ENUM(BlackSlideKind)

    SlideshowController(const SlideshowServices& services, SlideshowRoute route, int routeId,
                        QObject* parent = nullptr);
    ~SlideshowController() override;

    SlideshowSession& session() { return *m_session; }

    // Starts the screen; called once its route is on the navigator.
    void start();
    // A key press from the page; true when it was used (it opened the menu).
    Q_INVOKABLE bool handleKey(int key, bool autoRepeat = false);
    // A tap anywhere on the page opens the menu.
    Q_INVOKABLE void tapped();
    // The page's size; pictures are decoded at the display's width, and this size stands in when
    // the display cannot tell its own.
    Q_INVOKABLE void setViewport(QSizeF logicalSize, qreal devicePixelRatio, QSizeF physicalSizeMm);
    // The view drew a frame: steps waiting for it run now.
    Q_INVOKABLE void frameSwapped();
    // The page's view: its size is reported as the viewport, it gets the keyboard focus when the
    // screen asks for it, and the frames of its window drive frameSwapped().
    Q_INVOKABLE void attachView(QQuickItem* view);

    TransitionController* transitionController() const;
    QString pairingCode() const;
    QImage slideImage() const { return m_look.slideImage; }
    QImage outImage() const { return m_look.outImage; }
    QString transitionName() const { return m_look.transitionName; }
    double seed() const { return m_look.seed; }
    int dataTiming() const { return m_look.dataTiming; }
    double outgoingScale() const { return m_look.outgoingScale; }
    bool overStatic() const { return m_look.overStatic; }
    QImage leavingImage() const { return m_look.leavingImage; }
    double leavingScale() const { return m_look.leavingScale; }
    QString leavingTransition() const { return m_look.leavingTransition; }
    double leavingSeed() const { return m_look.leavingSeed; }
    SlideLayer slideLayer() const { return m_look.slideLayer; }
    bool noSlides() const { return m_look.slideLayer == SlideLayer::NoSlides; }
    BlackSlideKind blackSlideKind() const { return m_look.blackSlideKind; }
    QString liveUrl() const { return m_look.liveUrl; }
    QObject* videoFrames() const;
    QObject* liveFrames() const { return m_look.liveFrames.get(); }
    int orientation() const { return m_look.orientation; }
    int quarterTurns() const { return m_look.orientation / 90; }
    bool expired() const { return m_look.expired; }
    QString expiryMessage() const { return m_look.expiryMessage; }

Q_SIGNALS:
    void slideChanged();
    void leavingChanged();
    void screenChanged();
    // Give the page the keyboard focus.
    void focusRequested();
    // Draw a frame now.
    void frameRequested();

private:
    struct Look {
        QImage slideImage;
        QImage outImage;
        QString transitionName;
        double seed = 0;
        int dataTiming = 10;
        double outgoingScale = 1.0;
        bool overStatic = false;
        QImage leavingImage;
        double leavingScale = 1.0;
        QString leavingTransition;
        double leavingSeed = 0;
        SlideLayer slideLayer = SlideLayer::None;
        BlackSlideKind blackSlideKind = BlackSlideKind::None;
        QString liveUrl;
        std::shared_ptr<QObject> videoFrames;
        std::shared_ptr<QObject> liveFrames;
        int orientation = 0;
        bool expired = false;
        QString expiryMessage;
    };

    Look lookNow() const;
    void reportViewport();
    void followWindow();
    void refresh();

    std::unique_ptr<SlideshowSession> m_session;
    QPointer<QQuickItem> m_view;
    QMetaObject::Connection m_frameConnection;
    Look m_look;
};

} // namespace qb
