/*
 * Derives the view's properties from the stage's snapshot and tells the view which groups of them
 * differ. Each change of the stage runs refresh(), which builds a new Look, compares it with the
 * stored one, stores it and then emits up to three signals; the property getters for the slide,
 * leaving and screen groups read that stored Look. In the other direction, keys, taps, viewport
 * sizes and swapped frames go from the attached view to the session. The session is owned here and
 * is disconnected from this object before it is destroyed.
 */
#include "slideshow_controller.h"

#include "screen_lifecycle.h"
#include "screen_scope.h"
#include "pictures/slide_image_loader.h"
#include "slide_sequencer.h"
#include "slide_stage.h"
#include "slideshow_session.h"
#include "transitions/seeded_random.h"
#include "transitions/transition_catalogue.h"
#include "transitions/transition_controller.h"
#include "video/video_frames.h"

#include <QQuickWindow>
#include <QScreen>

namespace qb {

namespace {

// Compares cache keys, not pixels, so the check is cheap on every refresh. Copies that share their
// data are equal, two null images are equal, and the same file decoded twice counts as two
// different pictures.
bool samePicture(const QImage& a, const QImage& b)
{
    return a.cacheKey() == b.cacheKey();
}

SlideshowController::BlackSlideKind blackSlideKindOf(SlideKind kind)
{
    switch (kind) {
    case SlideKind::Video:
        return SlideshowController::BlackSlideKind::Video;
    case SlideKind::Live:
        return SlideshowController::BlackSlideKind::Live;
    case SlideKind::Image:
    case SlideKind::None:
        break;
    }
    return SlideshowController::BlackSlideKind::None;
}

} // namespace

SlideshowController::SlideshowController(const SlideshowServices& services, SlideshowRoute route, int routeId,
                                         QObject* parent)
    : QObject(parent)
    , m_session(std::make_unique<SlideshowSession>(services, std::move(route), routeId))
{
    connect(&m_session->stage(), &SlideStage::changed, this, &SlideshowController::refresh);
    connect(&m_session->scope(), &ScreenScope::focusRequested, this, &SlideshowController::focusRequested);
    connect(&m_session->scope(), &ScreenScope::frameRequested, this, &SlideshowController::frameRequested);
    // Filled without a signal, so a binding read before start() already gets values from the
    // snapshot and the first refresh() has something to compare with.
    m_look = lookNow();
}

SlideshowController::~SlideshowController()
{
    // The screen is disposed while this controller is still whole, but no longer shown: what the
    // disposal changes on the stage (players letting go of their pictures) reaches nobody, since
    // the session this controller reads is already going.
    QObject::disconnect(&m_session->stage(), nullptr, this, nullptr);
    QObject::disconnect(&m_session->scope(), nullptr, this, nullptr);
    m_session.reset();
}

void SlideshowController::start()
{
    m_session->start();
    refresh();
}

bool SlideshowController::handleKey(int key, bool autoRepeat)
{
    return m_session->screen().handleKey(key, autoRepeat);
}

void SlideshowController::tapped()
{
    m_session->screen().showMenu();
}

void SlideshowController::setViewport(QSizeF logicalSize, qreal devicePixelRatio, QSizeF)
{
    // A ratio of zero or less counts as 1. A logical size of 1280 x 720 at ratio 1.5 is offered as
    // 1920 x 1080 device pixels.
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    m_session->services().images.width().offerViewport(logicalSize * ratio);
}

void SlideshowController::attachView(QQuickItem* view)
{
    // Attaching the same view again must not repeat the connections below, or each of its signals
    // would be handled twice.
    if (!view || m_view == view)
        return;
    m_view = view;
    connect(view, &QQuickItem::widthChanged, this, &SlideshowController::reportViewport);
    connect(view, &QQuickItem::heightChanged, this, &SlideshowController::reportViewport);
    connect(view, &QQuickItem::windowChanged, this, &SlideshowController::followWindow);
    // The view is the context object of both lambdas, so Qt drops these connections when it is
    // destroyed and the captured pointer is not used afterwards.
    connect(this, &SlideshowController::focusRequested, view, [view] { view->forceActiveFocus(); });
    connect(this, &SlideshowController::frameRequested, view, [view] {
        if (QQuickWindow* window = view->window())
            window->update();
    });
    // The signals above report later changes only; the window and size the view already has are
    // picked up here.
    followWindow();
    reportViewport();
}

void SlideshowController::followWindow()
{
    // The former window is let go first, so its frames no longer count for this screen. Without a
    // window there is no connection until windowChanged brings the view here again.
    QObject::disconnect(m_frameConnection);
    if (m_view && m_view->window())
        m_frameConnection = connect(m_view->window(), &QQuickWindow::frameSwapped, this,
                                    &SlideshowController::frameSwapped);
}

void SlideshowController::reportViewport()
{
    // A view that is not laid out yet has no usable size; its width and height signals lead back
    // here once it has one.
    if (!m_view || m_view->width() <= 0 || m_view->height() <= 0)
        return;
    const QQuickWindow* window = m_view->window();
    const QScreen* screen = window ? window->screen() : nullptr;
    setViewport(m_view->size(), window ? window->devicePixelRatio() : 1.0,
                screen ? screen->physicalSize() : QSizeF());
}

void SlideshowController::frameSwapped()
{
    m_session->scope().frameSwapped();
}

QObject* SlideshowController::videoFrames() const
{
    return m_look.videoFrames.get();
}

TransitionController* SlideshowController::transitionController() const
{
    return &m_session->transitionController();
}

QString SlideshowController::pairingCode() const
{
    return m_session->route().pairingCode;
}

SlideshowController::Look SlideshowController::lookNow() const
{
    const StageSnapshot& s = m_session->stage().snapshot();
    Look look;

    // The slide the page is about: the one on screen, or before the first change the first one.
    std::optional<nlohmann::ordered_json> shown = s.shownSlide;
    if (!shown && !s.listEmpty)
        shown = s.firstSlide;
    const QString url = shown ? PlaylistRecords::url(*shown) : QString();
    const QString key = shown ? transitionKeyOf(*shown) : TransitionCatalogue::fallbackName();
    // Hashing the url gives the same slide the same seed each time the Look is rebuilt, so the
    // seed alone never makes refresh() report a change for an unchanged slide.
    const double seed = double(SeededRandom::hashText(url));

    // The stage's picture counts only when it belongs to the slide the page is about; otherwise
    // slideImage stays null.
    if (s.image.isSet() && *s.image.url == url)
        look.slideImage = s.image.image;
    if (s.outImage.isSet())
        look.outImage = s.outImage.image;
    look.transitionName = key;
    look.seed = seed;
    look.dataTiming = shown ? PlaylistRecords::dataTiming(*shown) : SlideSequencer::kDefaultSeconds;
    look.outgoingScale = s.outImage.kenBurns ? kKenBurnsScale : 1.0;
    look.overStatic = s.outgoingIsPlayer;

    if (s.leavingImage.isSet())
        look.leavingImage = s.leavingImage.image;
    look.leavingScale = s.leavingImage.kenBurns ? kKenBurnsScale : 1.0;
    // The leaving picture goes with the transition and seed of the slide now shown, not with those
    // of the slide it came from.
    look.leavingTransition = key;
    look.leavingSeed = seed;

    const SlideLayer leavingOrNone = s.leavingImage.isSet() ? SlideLayer::Leaving : SlideLayer::None;
    const bool black = s.blackSlideKind != SlideKind::None;
    if (s.listEmpty) {
        look.slideLayer = SlideLayer::NoSlides;
    } else {
        switch (slideKindOf(shown)) {
        case SlideKind::Image:
            look.slideLayer = SlideLayer::Image;
            break;
        case SlideKind::Live:
            // The ring shows only while the stream is neither ready nor replaced by black. Once
            // liveReady is true, a set leavingImage gives Leaving, and without one the layer is
            // None.
            look.slideLayer = (s.liveReady || black) ? leavingOrNone : SlideLayer::LiveWaiting;
            break;
        case SlideKind::Video:
        case SlideKind::None:
            look.slideLayer = leavingOrNone;
            break;
        }
    }
    look.blackSlideKind = blackSlideKindOf(s.blackSlideKind);
    look.liveUrl = s.liveUrl.value_or(QString());
    look.videoFrames = s.videoFrames;
    look.liveFrames = s.liveUrl ? s.liveFrames : nullptr;
    look.orientation = s.orientation;
    look.expired = s.expired;
    look.expiryMessage = s.expiryMessage;
    return look;
}

void SlideshowController::refresh()
{
    const Look next = lookNow();
    const Look& was = m_look;
    const bool slide = !samePicture(next.slideImage, was.slideImage) || !samePicture(next.outImage, was.outImage)
        || next.transitionName != was.transitionName || next.seed != was.seed || next.dataTiming != was.dataTiming
        || next.outgoingScale != was.outgoingScale || next.overStatic != was.overStatic;
    const bool leaving = !samePicture(next.leavingImage, was.leavingImage) || next.leavingScale != was.leavingScale
        || next.leavingTransition != was.leavingTransition || next.leavingSeed != was.leavingSeed;
    const bool screen = next.slideLayer != was.slideLayer || next.blackSlideKind != was.blackSlideKind
        || next.liveUrl != was.liveUrl || next.videoFrames != was.videoFrames
        || next.liveFrames != was.liveFrames || next.orientation != was.orientation || next.expired != was.expired
        || next.expiryMessage != was.expiryMessage;
    // The flags above must be computed before this assignment, because was refers to m_look
    // itself. The signals must come after it, because their handlers read the new values through
    // the getters.
    m_look = next;
    if (slide)
        Q_EMIT slideChanged();
    if (leaving)
        Q_EMIT leavingChanged();
    if (screen)
        Q_EMIT screenChanged();
}

} // namespace qb
