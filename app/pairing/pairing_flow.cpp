/*
 * Drives a pairing screen as a chain of coroutines and timers. start() leads to
 * checkForSavedCode(), which picks one of two paths: sendHardwareId() followed by pollSliderOnce()
 * rounds, or startWithSavedCode(), which repeats itself through the retry timer. Both send their
 * requests through get() and finish in openSlideshow(). Timed steps pass through whenScreenOn(),
 * which holds them while the screen is off. Since the controller can end during a wait, code after
 * a co_await checks its StaleGuard first and acting() second before it uses members.
 */
#include "pairing_flow.h"

#include "core/app_text.h"
#include "core/async_wait.h"
#include "core/off_thread.h"
#include "core/prefs.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "hardware_id.h"
#include "monitoring/screen_power.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "playlist/playlist_reading.h"
#include "playlist/saved_playlist.h"
#include "realtime/socket_handler.h"
#include "shell/navigator.h"

#include <QRegularExpression>
#include <QVariantList>

namespace qb {

namespace {

const QString kCodeKey = QStringLiteral("pairing_code");
const QString kPairedWord = QStringLiteral("Paired");
const QString kWaitWord = QStringLiteral("wait");
const QString kNullWord = QStringLiteral("null");

bool isNotPairedWord(const QString& word)
{
    return word == kWaitWord || word == kNullWord;
}

// The transport error as the status block shows it: one line, at most 160 characters.
QString shortNetError(const QString& error)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString text = error;
    text.replace(whiteSpace, QStringLiteral(" "));
    // Trimmed before measuring, so blanks at the ends do not use up the length.
    text = text.trimmed();
    if (text.size() > PairingFlow::kMaxNetErrorChars)
        text = text.left(PairingFlow::kMaxNetErrorChars) + QStringLiteral("…");
    return text;
}

} // namespace

PairingFlow::PairingFlow(const PairingServices& services, int routeId, QObject* parent)
    : QObject(parent)
    , m_clock(services.clock)
    , m_prefs(services.prefs)
    , m_http(services.http)
    , m_endpoints(services.endpoints)
    , m_texts(services.texts)
    , m_savedPlaylistStore(services.savedPlaylist)
    , m_screenPower(services.screenPower)
    , m_socketHandler(services.socketHandler)
    , m_navigator(services.navigator)
    , m_slideshows(services.slideshows)
    , m_routeId(routeId)
    , m_diagnosis(services.clock, services.diagnosisProbes, services.settings)
    , m_spinner(services.clock)
    , m_delays(services.clock)
    , m_pollTimer(services.clock)
    , m_retryTimer(services.clock)
{
    // diagnosisLine and statusText have no notify signal of their own; forwarding these signals to
    // changed makes QML read them again.
    connect(&m_diagnosis, &ConnectionDiagnosis::lineChanged, this, &PairingFlow::changed);
    connect(&m_spinner, &CalmSpinner::runningChanged, this, &PairingFlow::spinnerRunningChanged);
    connect(&m_texts, &AppText::changed, this, &PairingFlow::changed);
}

PairingFlow::~PairingFlow()
{
    cancelScreenWait();
}

bool PairingFlow::isValidPairingCode(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9A-Za-z]{4,32}$"));
    const QString code = text.trimmed();
    if (!shape.match(code).hasMatch())
        return false;
    // These words fit the shape themselves ("wait" has four letters, "default" seven), so without
    // this check a server reply could be kept as a code. The comparison is case-sensitive.
    return code != kWaitWord && code != kNullWord && code != kPairedWord && code != QLatin1String("default");
}

void PairingFlow::start()
{
    if (m_started)
        return;
    m_started = true;
    checkForSavedCode();
}

QString PairingFlow::statusText() const
{
    switch (m_status) {
    case Status::Offline:
        return m_texts.t(QStringLiteral("pair_offline"));
    case Status::Server:
        return m_texts.t(QStringLiteral("pair_server"));
    case Status::None:
        break;
    }
    return {};
}

bool PairingFlow::showNetDetails() const
{
    return m_status == Status::Offline;
}

bool PairingFlow::mounted() const
{
    return m_navigator.contains(m_routeId);
}

void PairingFlow::setStatus(Status status)
{
    // Signals only a real change. Code that alters other properties together with the status
    // assigns m_status directly and emits changed once for all of them.
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT changed();
}

QString PairingFlow::newHardwareId() const
{
    return HardwareId::create(m_clock.now());
}

// ---- Waits ----

void PairingFlow::whenScreenOn(std::function<void()> action)
{
    // There is one parking place: a new action replaces one that still waits for the screen,
    // whether it came from the poll or the retry timer.
    cancelScreenWait();
    const QString reason = m_screenPower.reason();
    // An "off" with the reason "window" or "web" does not hold the flow back; the action then runs
    // at once, inside this call.
    const bool reallyOff = !m_screenPower.on() && reason != QLatin1String("window") && reason != QLatin1String("web");
    if (!reallyOff) {
        action();
        return;
    }
    m_screenWait = connect(&m_screenPower, &ScreenPower::onChanged, this, [this, action](bool on) {
        if (!on)
            return;
        const std::function<void()> parked = action; // the connection and its copy go next
        cancelScreenWait();
        // The route may have left the navigator while the action was parked, so the check made
        // before parking is not enough.
        if (acting())
            parked();
    });
}

void PairingFlow::cancelScreenWait()
{
    if (m_screenWait)
        disconnect(m_screenWait);
    m_screenWait = {};
}

void PairingFlow::scheduleRetry(Duration delay, std::function<void()> action)
{
    // The delay keeps running while the screen is off; the screen is looked at only when it has
    // elapsed. A 10 s retry that falls due on a dark screen is therefore parked and runs as soon
    // as the screen comes on.
    m_retryTimer.start(delay, [this, action = std::move(action)] {
        if (acting())
            whenScreenOn(action);
    });
}

void PairingFlow::pollSliderAfter(Duration delay)
{
    m_pollTimer.start(delay, [this] {
        if (acting())
            whenScreenOn([this] { pollSliderOnce(); });
    });
}

// ---- Requests ----

QCoro::Task<std::optional<HttpResponse>> PairingFlow::get(QUrl url)
{
    // Gives the response whatever its status code, or nullopt after an HttpError; callers read
    // nullopt as "offline" and a status other than 200 as a server problem. Other exceptions pass
    // through to the caller, which has to catch them.
    const StaleGuard guard(this);
    HttpAccess& http = m_http;
    QString error;
    try {
        HttpResponse response = co_await http.httpGet(url, kRequestTimeout);
        // The first answer after an outage removes the old error text from the screen; with no
        // error stored, nothing is signalled.
        if (!guard.isStale() && !m_lastNetError.isEmpty()) {
            m_lastNetError.clear();
            Q_EMIT changed();
        }
        co_return response;
    } catch (const HttpError& e) {
        error = e.message();
    }
    appPrint(QStringLiteral("Network error (%1): %2").arg(url.toString(), error));
    if (guard.isStale())
        co_return std::nullopt;
    m_lastNetError = shortNetError(error);
    Q_EMIT changed();
    // Asked for on each transport error; the diagnosis itself drops requests that come too soon.
    m_diagnosis.diagnose();
    co_return std::nullopt;
}

// ---- Start ----

void PairingFlow::checkForSavedCode()
{
    if (!acting())
        return;
    const QString error = m_prefs.errorText();
    // Has to come before the code is read: unreadable prefs would look like a missing code, and
    // the device would request a new one although it is already paired.
    if (!error.isEmpty()) {
        appPrint(QStringLiteral("⚠️ Prefs not readable (%1) — retrying").arg(error));
        scheduleRetry(m_delays.failDelay(), [this] { checkForSavedCode(); });
        return;
    }
    QString code = m_prefs.getString(kCodeKey).value_or(QString());
    // The saved playlist goes together with the rejected code, as it was stored for that code.
    // Clearing the local copy leads into the fresh-device branch below.
    if (!code.isEmpty() && !isValidPairingCode(code)) {
        appPrint(QStringLiteral("⚠️ Saved pairing code is not valid (%1) — getting a new one").arg(code));
        m_prefs.remove(kCodeKey);
        m_savedPlaylistStore.clear();
        code.clear();
    }
    if (code.isEmpty()) {
        sendHardwareId(newHardwareId());
        return;
    }
    // The validity check trims its own copy only, so a stored " AB12 " passes it and still needs
    // trimming before it goes into requests.
    code = code.trimmed();
    m_code = code;
    // Hides the code view until startWithSavedCode() has an answer; a device that can play right
    // away then never shows its code.
    m_showCodeView = false;
    Q_EMIT changed();
    m_socketHandler.setPairingId(code);
    startWithSavedCode(code);
}

// ---- Fresh device: code request and polling ----

QCoro::Task<> PairingFlow::sendHardwareId(QString id)
{
    if (!acting())
        co_return;
    const StaleGuard guard(this);
    std::optional<HttpResponse> response;
    bool unexpected = false;
    try {
        response = co_await get(m_endpoints.pairId(id));
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("⚠️ Pairing code request failed: %1").arg(QString::fromUtf8(e.what())));
        unexpected = true;
    }
    if (guard.isStale() || !acting())
        co_return;

    static const QRegularExpression digits(QStringLiteral("^[0-9]{4,16}$"));
    const QString body = response ? QString::fromUtf8(response->body).trimmed() : QString();
    if (response && response->status == 200 && digits.match(body).hasMatch() && isValidPairingCode(body)) {
        m_invalidReplyCount = 0;
        // Stored before polling begins, so a restart from here on takes the saved-code path and
        // keeps the code the user may already have read.
        m_prefs.setString(kCodeKey, body);
        m_code = body;
        m_status = Status::None;
        Q_EMIT changed();
        m_socketHandler.setPairingId(body);
        m_delays.resetFailures();
        pollSliderAfter(kFirstPoll);
        co_return;
    }

    // Offline means that no answer came at all. A wrong status, an unusable body or an unexpected
    // exception counts as a server problem.
    setStatus(response || unexpected ? Status::Server : Status::Offline);
    // Only replies with status 200 and an unusable body are counted; other failures neither raise
    // nor reset the count. If the first three requests all end this way, the third switches to a
    // new id, which is sent after the third back-off step of 40 s.
    if (response && response->status == 200 && ++m_invalidReplyCount >= kMaxInvalidReplies) {
        m_invalidReplyCount = 0;
        id = newHardwareId();
        appPrint(QStringLiteral("🔁 pair_id.php keeps sending an invalid reply — trying a new hardware id"));
    }
    scheduleRetry(m_delays.failDelay(), [this, id] { sendHardwareId(id); });
}

QCoro::Task<> PairingFlow::pollSliderOnce()
{
    if (!m_code || !acting())
        co_return;
    // A request is still on its way: this round is put off by 5 s instead of sending a second one
    // beside it.
    if (m_pollInFlight) {
        pollSliderAfter(kBusyPoll);
        co_return;
    }
    const StaleGuard guard(this);
    const QString code = *m_code;
    m_pollInFlight = true;
    QString unexpected;
    try {
        const std::optional<HttpResponse> response = co_await get(m_endpoints.functionSlider(code));
        if (guard.isStale())
            co_return;
        // The request is over, so the flag falls before the early returns below can leave it set.
        m_pollInFlight = false;
        if (!acting())
            co_return;
        if (!response || response->status != 200) {
            setStatus(response ? Status::Server : Status::Offline);
            pollSliderAfter(m_delays.failDelay());
            co_return;
        }
        const QString word = QString::fromUtf8(response->body).trimmed();
        // "Paired" without a playlist is still a waiting state: the code is claimed, but there is
        // nothing to play yet. These replies also reset the failure ladder, and the next poll
        // follows after 5 s, or 15 s after ten minutes of waiting.
        if (word == kPairedWord || isNotPairedWord(word)) {
            m_paired = word == kPairedWord;
            m_status = Status::None;
            Q_EMIT changed();
            pollSliderAfter(m_delays.unpairedDelay(kPollBase));
            co_return;
        }
        std::optional<Playlist> playlist = co_await PlaylistReading::readPlaylist(response->body, false);
        if (guard.isStale())
            co_return;
        if (playlist) {
            // Saved only once the body has proved readable, and before the opening, which may end
            // this controller.
            m_savedPlaylistStore.save(response->body);
            openSlideshow(code, std::move(*playlist));
            co_return;
        }
        setStatus(Status::Server);
        pollSliderAfter(m_delays.failDelay());
        co_return;
    } catch (const std::exception& e) {
        unexpected = QString::fromUtf8(e.what());
    }
    appPrint(QStringLiteral("⚠️ Playlist poll failed: %1").arg(unexpected));
    if (guard.isStale())
        co_return;
    // An exception from get() skips the reset above. With the flag left set, each later round
    // would only postpone itself and no request would go out again.
    m_pollInFlight = false;
    if (acting())
        pollSliderAfter(kBusyPoll);
}

// ---- Device with a saved code ----

QCoro::Task<> PairingFlow::startWithSavedCode(QString code)
{
    if (!acting())
        co_return;
    const StaleGuard guard(this);
    // Ends a retry that is still pending, so that a second round does not start beside this one.
    m_retryTimer.stop();
    if (!m_savedPlaylistLoaded) {
        // Set before the wait, so the store is read once per controller; later rounds reuse
        // m_savedPlaylist. A body that cannot be read leaves it empty, as if nothing had been
        // saved.
        m_savedPlaylistLoaded = true;
        if (const std::optional<QString> body = m_savedPlaylistStore.read()) {
            std::optional<Playlist> saved = co_await PlaylistReading::readPlaylist(body->toUtf8(), false);
            if (guard.isStale() || !acting())
                co_return;
            m_savedPlaylist = std::move(saved);
        }
    }

    PlaylistResult result = PlaylistResult::ServerError;
    try {
        // With nothing to fall back on, the fetch gets its full request time. With a saved
        // playlist the server has 2 s before that one is shown.
        if (!m_savedPlaylist) {
            result = co_await fetchSlideshow(code);
        } else {
            Clock& clock = m_clock;
            const std::optional<PlaylistResult> inTime =
                co_await withTimeout(clock, fetchSlideshow(code), kSavedPlaylistWait);
            if (guard.isStale() || !acting())
                co_return;
            if (!inTime) {
                // The fetch goes on; the slideshow's own refresh brings the fresh playlist.
                appPrint(QStringLiteral("⚡ Server slow: starting from saved playlist, fresh one follows"));
                openSlideshow(code, std::move(*m_savedPlaylist));
                co_return;
            }
            result = *inTime;
        }
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("⚠️ Playlist fetch failed: %1").arg(QString::fromUtf8(e.what())));
        result = PlaylistResult::ServerError;
    }
    // A fetch that opened the slideshow also ends here, since m_opened makes acting() false. Below
    // this point the result is a failure or one of the two waiting replies.
    if (guard.isStale() || !acting())
        co_return;

    // "Paired" and "NotPaired" are proper answers, so they do not start the saved playlist. It
    // stays in memory, though, and a later round that fails will open it.
    const bool failure = result == PlaylistResult::Failed || result == PlaylistResult::ServerError;
    if (failure && m_savedPlaylist) {
        appPrint(QStringLiteral("📦 Server not reachable: starting slideshow from saved playlist"));
        openSlideshow(code, std::move(*m_savedPlaylist));
        co_return;
    }

    m_showCodeView = true;
    m_paired = result == PlaylistResult::Paired;
    m_status = result == PlaylistResult::Failed ? Status::Offline
        : result == PlaylistResult::ServerError ? Status::Server
                                                : Status::None;
    Q_EMIT changed();
    // Failures wait 10, 20, 40 s and so on; a waiting reply is asked about again after 10 s, later
    // 15 s, and sets the ladder back to its start.
    const Duration delay = failure ? m_delays.failDelay() : m_delays.unpairedDelay(kSavedCodeBase);
    scheduleRetry(delay, [this, code] { startWithSavedCode(code); });
}

QCoro::Task<PairingFlow::PlaylistResult> PairingFlow::fetchSlideshow(QString code)
{
    const StaleGuard guard(this);
    // The stores outlive this controller: an answer that comes after the slideshow opened from the
    // saved playlist (and this screen with its controller ended) is still kept for the next start.
    Prefs& prefs = m_prefs;
    SavedPlaylist& savedPlaylist = m_savedPlaylistStore;
    const std::optional<HttpResponse> response = co_await get(m_endpoints.functionSlider(code));
    if (!response) {
        appPrint(QStringLiteral("Error fetching slides: no connection"));
        co_return PlaylistResult::Failed;
    }
    if (response->status != 200) {
        appPrint(QStringLiteral("Error fetching slides: %1").arg(response->status));
        co_return PlaylistResult::ServerError;
    }
    const QString word = QString::fromUtf8(response->body).trimmed();
    // The waiting replies return before anything is stored, so the code and playlist saved earlier
    // remain.
    if (word == kPairedWord)
        co_return PlaylistResult::Paired;
    if (isNotPairedWord(word))
        co_return PlaylistResult::NotPaired;
    std::optional<Playlist> playlist = co_await PlaylistReading::readPlaylist(response->body, false);
    if (!playlist)
        co_return PlaylistResult::ServerError;

    // isStale() must be asked first: acting() reads members, which no longer exist once the
    // controller has ended. An answer is also late when the saved playlist was opened in the
    // meantime.
    const bool late = guard.isStale() || !acting();
    // A late answer is kept only while its code is still the device's: a device paired anew in the
    // meantime keeps its new code and never gets the old code's playlist.
    if (!late || prefs.getString(kCodeKey).value_or(QString()).trimmed() == code) {
        prefs.setString(kCodeKey, code);
        savedPlaylist.save(response->body);
    }
    // The slideshow opens only once; a late answer reaches the running one through its own refresh.
    if (late)
        co_return PlaylistResult::Opened;
    openSlideshow(code, std::move(*playlist));
    co_return PlaylistResult::Opened;
}

// ---- Into the slideshow ----

void PairingFlow::openSlideshow(const QString& code, Playlist playlist)
{
    // Several paths can arrive here, such as a slow fetch after the saved playlist has opened;
    // only the first one gets through.
    if (m_opened || !mounted())
        return;
    m_opened = true;
    // The saved playlist is not needed any more (a long one is freed on a worker).
    if (m_savedPlaylist)
        freeOffThread(std::move(m_savedPlaylist->slides));
    // Nothing scheduled or parked may fire after the opening.
    m_pollTimer.stop();
    m_retryTimer.stop();
    cancelScreenWait();
    SlideshowRoute route = SlideshowRoute::fromPlaylist(code, std::move(playlist));
    Q_EMIT changed();
    // Replacing the route may end this screen and its controller: nothing may follow it here.
    SlideshowOpener& slideshows = m_slideshows;
    const int routeId = m_routeId;
    slideshows.openSlideshow(routeId, std::move(route));
}

} // namespace qb
