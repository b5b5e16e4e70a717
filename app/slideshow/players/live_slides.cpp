/*
 * Runs a live stream as a slide, trying its candidates in turn until one plays. play() picks a
 * candidate, puts the address on the stage and waits; the stage change reaches syncView(), which
 * builds the view, and the view's signals or the time limit lead to onViewReady() or
 * onViewFailed(). Those two complete the waiting outcome, or move the choice on and call
 * syncView() again. m_liveChoice and m_liveGeneration decide which view is wanted, so both are set
 * before syncView() runs.
 */
#include "live_slides.h"

#include "slideshow/bad_media_record.h"
#include "core/print.h"
#include "mpv_live_view.h"
#include "platform_live_view.h"
#include "net/media_address.h"
#include "playlist/playlist_records.h"
#include "slideshow/screen_scope.h"
#include "slideshow/slide_stage.h"
#include "transitions/transition_catalogue.h"
#include "transitions/transition_controller.h"

namespace qb {

namespace {

// Tells the watchdog how long the slide may take from now.
void markProgress(const SlideRequest& request, Duration allowed)
{
    if (request.markProgress)
        request.markProgress(int(std::chrono::duration_cast<std::chrono::seconds>(allowed).count()));
}

} // namespace

LiveSlides::LiveSlides(Parts parts)
    : m_parts(std::move(parts))
    , m_liveTimer(m_parts.scope.clock())
{
    connect(&m_parts.stage, &SlideStage::changed, this, &LiveSlides::syncView);
}

LiveSlides::~LiveSlides()
{
    halt();
}

LiveCandidates LiveSlides::candidates(const QString& url) const
{
    // An unknown address gives an empty string, turned into no relay below. Relays are kept by
    // address because syncView() and onViewFailed() know only the address, yet must get the same
    // list as play().
    const QString relay = m_relayUrls.value(url);
    return liveCandidates(url, relay.isEmpty() ? std::nullopt : std::optional<QString>(relay),
                          m_parts.platform ? m_parts.platform() : LivePlatform{});
}

std::optional<LiveCandidate> LiveSlides::choice(const QString& url) const
{
    const auto found = m_liveChoice.constFind(url);
    if (found == m_liveChoice.cend())
        return std::nullopt;
    return *found;
}

std::optional<LiveCandidate> LiveSlides::choiceOrFirst(const QString& url, const LiveCandidates& list) const
{
    if (std::optional<LiveCandidate> chosen = choice(url))
        return chosen;
    if (list.isEmpty())
        return std::nullopt;
    return list.first();
}

QCoro::Task<SlideOutcome> LiveSlides::play(SlideRequest request)
{
    const QString url = request.url;
    appPrint(QStringLiteral("📡 Live stream slide: ") + url);
    finish(SlideOutcome::superseded()); // a stream still starting for an older change

    const StageSnapshot& now = m_parts.stage.snapshot();
    if (now.liveUrl == url && now.liveReady) {
        // The same stream already plays (a one-slide list, or the same address again): it stays,
        // and the slide's time starts now. Its play was counted before this handler was asked.
        const bool leaving = m_parts.stage.showLive(url, request.index, request.slide);
        if (leaving)
            startLeavingTransition(request.slide, request.seconds);
        if (m_parts.releaseVideos)
            m_parts.releaseVideos();
        co_return SlideOutcome::shown(request.seconds, /*countPlay=*/false);
    }

    // Cleared before the stage changes, since syncView() drops the view and supersedes the start
    // while it is set.
    m_halted = false;
    m_liveTimer.stop();
    const QString relay = PlaylistRecords::relayUrl(request.slide).value_or(QString());
    if (!relay.isEmpty() && !webMediaAddress(relay))
        appPrint(QStringLiteral("🚫 Relay address refused (only http and https are played): ") + relay);
    else if (!relay.isEmpty())
        m_relayUrls.insert(url, relay);
    const LiveCandidates list = candidates(url);
    const std::optional<LiveCandidate> chosen = choice(url);
    // A remembered choice is kept only while the list still holds it. With A, B, C and B
    // remembered, this start tries B, then C, and passes over A; once C fails too the choice is
    // forgotten and the next start begins at A.
    if (list.isEmpty())
        m_liveChoice.remove(url);
    else if (!chosen || !list.contains(*chosen))
        m_liveChoice.insert(url, list.first());
    m_liveGeneration = request.generation();
    const quint64 generation = m_liveGeneration;

    Completion<SlideOutcome> done;
    // Set before the stage changes: stillStarting() ignores a view that reports during its start()
    // when no start is recorded.
    m_starting = Starting{request, done};
    m_parts.stage.beginLive(url); // the view for the choice is made as the stage changes
    syncView();
    markProgress(request, kLiveStartProgress);
    const std::optional<LiveCandidate> trying = choice(url);
    appPrint(QStringLiteral("📡 Live rasta: ") + (trying ? trying->text() : QString()));
    // The limit leaves room for the first candidate's two attempts: on the libmpv view 15 s, a 5 s
    // wait and 15 s more make 35 s, under the 40 s here.
    m_liveTimer.start(kFirstCandidateLimit, [this, url, generation] { onViewFailed(url, generation); });
    co_return co_await done.wait();
}

void LiveSlides::finish(SlideOutcome outcome)
{
    if (!m_starting)
        return;
    // Taken out and cleared first, so that a caller resumed by complete() finds no start in
    // progress and may begin another.
    Completion<SlideOutcome> done = m_starting->done;
    m_starting.reset();
    done.complete(std::move(outcome));
}

void LiveSlides::startLeavingTransition(const nlohmann::ordered_json& slide, int seconds)
{
    // The image on screen leaves with the live slide's transition, over the running stream.
    TransitionController& transition = m_parts.transition;
    transition.setDuration(TransitionCatalogue::transitionDuration(transitionKeyOf(slide), seconds));
    transition.reset();
    transition.forward();
}

void LiveSlides::syncView()
{
    const StageSnapshot& now = m_parts.stage.snapshot();
    if (!now.liveUrl || m_halted) {
        dropView();
        if (m_starting)
            finish(SlideOutcome::superseded()); // another slide took the screen
        return;
    }
    const QString url = *now.liveUrl;
    const LiveCandidates list = candidates(url);
    const std::optional<LiveCandidate> candidate = choiceOrFirst(url, list);
    // The generation in the key gives a start with a new generation its own view, even for the
    // same candidate. A stream that merely stays on screen keeps its generation, and so its view.
    const QString key = QStringLiteral("live-") + (candidate ? candidate->text() : QString()) + QLatin1Char('-')
        + QString::number(m_liveGeneration);
    if (m_view && m_viewKey == key)
        return;
    dropView(); // its player goes before the next view makes one
    if (!candidate)
        return; // nothing to try: the candidate limit ends the start

    // The first candidate gets two attempts before it counts as failed, every further one one.
    const int failAfter = *candidate == list.first() ? 2 : 1;
    const quint64 generation = m_liveGeneration;
    m_view = makeView(*candidate, failAfter);
    m_viewKey = key;
    LiveView* view = m_view.get();
    connect(view, &LiveView::ready, this, [this, url, generation] { onViewReady(url, generation); });
    connect(view, &LiveView::failed, this, [this, url, generation] { onViewFailed(url, generation); });
    connect(view, &LiveView::pictureChanged, this, [this, view] {
        if (m_view.get() == view)
            m_parts.stage.setLiveLayer(view->picture());
    });
    view->start();
    // start() may have failed at once and put another view in place, hence the check. The layer is
    // set even without a picture: dropView() cut the old view's signals, so the stage was not told
    // that its picture went.
    if (m_view.get() == view)
        m_parts.stage.setLiveLayer(view->picture());
}

OwnedLiveView LiveSlides::makeView(const LiveCandidate& candidate, int failAfter)
{
    LiveView::Parts parts{m_parts.scope.clock(), m_parts.players, m_parts.power, m_parts.scope, m_parts.framesStopped};
    // Tizen's candidates are all of the platform player's kind: it gets the same view.
    if (candidate.kind == PlayerKind::Mpv)
        return OwnedLiveView(new MpvLiveView(parts, candidate.address, failAfter));
    return OwnedLiveView(new PlatformLiveView(parts, candidate.address, failAfter));
}

void LiveSlides::dropView()
{
    if (!m_view)
        return;
    // Cut first, so that the pictureChanged() emitted while disposing does not come back here.
    QObject::disconnect(m_view.get(), nullptr, this, nullptr);
    m_viewKey.clear();
    m_view.reset(); // disposed now (its player released), deleted later
}

// The gate of both view handlers and the time limit: a report counts only for the start it was
// made for, so one from generation 4 is dropped once 5 is starting, even for the same address. It
// also acts: a stale request is ended here as superseded.
bool LiveSlides::stillStarting(const QString& url, quint64 generation)
{
    if (!m_starting || m_starting->request.url != url)
        return false;
    if (m_starting->request.guard.isStale()) {
        m_liveTimer.stop();
        finish(SlideOutcome::superseded());
        return false;
    }
    const StageSnapshot& now = m_parts.stage.snapshot();
    return generation == m_liveGeneration && m_parts.scope.mounted() && now.liveUrl == url && !now.liveReady;
}

void LiveSlides::onViewReady(const QString& url, quint64 generation)
{
    if (!stillStarting(url, generation))
        return;
    m_liveTimer.stop();
    m_parts.badMedia.clearBadMedia(url);
    // A copy, since markLiveReady() may change the stage, and syncView() can then end the start
    // and clear m_starting.
    const SlideRequest request = m_starting->request;
    if (m_parts.releaseVideos)
        m_parts.releaseVideos();
    const bool leaving = m_parts.stage.markLiveReady(url, request.index, request.slide);
    if (leaving)
        startLeavingTransition(request.slide, request.seconds);
    finish(SlideOutcome::shown(request.seconds, /*countPlay=*/true));
}

void LiveSlides::onViewFailed(const QString& url, quint64 generation)
{
    if (!stillStarting(url, generation))
        return;
    m_liveTimer.stop();
    const LiveCandidates list = candidates(url);
    const std::optional<LiveCandidate> current = choiceOrFirst(url, list);
    const qsizetype at = current ? list.indexOf(*current) : -1;
    // In a list A, B, C a failed B is at 1 and leads to C; a failed C gives 3, the list's size,
    // and ends the start. A choice no longer in the list leads back to 0.
    const qsizetype next = at < 0 ? 0 : at + 1;
    if (next < list.size()) {
        appPrint(QStringLiteral("🔁 Live stream nahi chali (") + (current ? current->text() : QString())
                 + QStringLiteral(") — ab try: ") + list.at(next).text());
        // Stored before syncView(), whose key comes from it. The generation stays, as this is
        // still the same start.
        m_liveChoice.insert(url, list.at(next));
        markProgress(m_starting->request, kNextCandidateProgress);
        m_liveTimer.start(kNextCandidateLimit, [this, url, generation] { onViewFailed(url, generation); });
        syncView(); // a new view for the new choice
        return;
    }
    m_liveChoice.remove(url);
    appPrint(QStringLiteral("⏭️ Live stream not starting, skipping: ") + url);
    m_parts.badMedia.markBadMedia(url, /*deleteFile=*/false, /*live=*/true);
    SlideOutcome failed = SlideOutcome::failed(QStringLiteral("live stream not starting"));
    // Cleared before clearLive(): the stage change runs syncView(), which would otherwise complete
    // the start as superseded instead of failed.
    Completion<SlideOutcome> done = m_starting->done;
    m_starting.reset();
    m_parts.stage.clearLive();
    done.complete(std::move(failed));
}

void LiveSlides::halt()
{
    m_halted = true;
    m_liveTimer.stop();
    // Callbacks still on their way carry the old generation and are dropped by stillStarting().
    ++m_liveGeneration;
    finish(SlideOutcome::superseded());
    dropView();
}

} // namespace qb
