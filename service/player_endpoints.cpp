/*
 * Answers the HTTP requests of players: pairing codes, tokens, playlists, schedule status and a
 * few shared documents. Handlers that take a code check its form, ask m_access whether the request
 * may act as that screen, and only then read the screen's data from the store. Schedule questions
 * go through a ScheduleBook built per request from the screen's schedules and time offset.
 * pairId() and tvToken() first draw on a rate limiter keyed by the client's address. The real-time
 * settings and the code hook are set after construction, and the handlers cope with their absence.
 */
#include "player_endpoints.h"

#include "default_documents.h"
#include "device_auth.h"
#include "names.h"
#include "realtime_server.h"
#include "realtime_tokens.h"
#include "router.h"
#include "schedule_book.h"
#include "service_clock.h"
#include "store.h"

#include <QRegularExpression>

#include <stdexcept>

namespace qb::service {

namespace {

const QString kSecondsPattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kMinutePattern = QStringLiteral("yyyy-MM-dd HH:mm");

// The bare answers of functionSlider() go out with status 200 like a playlist does, so a player
// has to tell them apart by the body.
HttpResponse word(const char* text) {
    return HttpResponse::text(200, text);
}

HttpResponse tooMany(HttpResponse response, qint64 retryAfterSecs) {
    return DeviceAccess::withRetryAfter(response, retryAfterSecs);
}

// The body may carry a token, so no cache may keep it; error replies get the same header.
HttpResponse tokenReply(int status, const Json& body) {
    return HttpResponse::json(status, body).withHeader("Cache-Control", "no-store");
}

Json failure(const QString& error) {
    Json body = Json::object();
    body["ok"] = false;
    body["error"] = error.toStdString();
    return body;
}

// Reads the "code" of a player's request and the wall minute it names, if any; the 400 answer when
// either is malformed.
std::optional<HttpResponse> readCodeAndMinute(const FormFields& query, QString& code,
                                              std::optional<QDateTime>& minute) {
    code = query.value(QStringLiteral("code"));
    if (!isValidCode(code))
        return HttpResponse::error(400, QStringLiteral("invalid code"));
    try {
        // wallMinute() throws for an incomplete or invalid time; catching it here turns its
        // message into the text of the 400 answer. A request without a time leaves minute empty
        // and goes on.
        minute = PlayerEndpoints::wallMinute(query);
    } catch (const std::invalid_argument& e) {
        return HttpResponse::error(400, QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

} // namespace

// The store, access and clock are kept by reference and must outlive this object. The two limiters
// count separately, so asking for codes does not use up a client's token requests.
PlayerEndpoints::PlayerEndpoints(Store& store, DeviceAccess& access, const ServiceClock& clock,
                                 QString publicBaseUrl)
    : m_store(store)
    , m_access(access)
    , m_clock(clock)
    , m_publicBaseUrl(std::move(publicBaseUrl))
    , m_codeRequests(clock, kClientBurst, kClientRefillMs)
    , m_tokenRequests(clock, kClientBurst, kClientRefillMs) {}

// The handlers capture this, so the object must stay alive and in place for as long as the router
// can call them.
void PlayerEndpoints::registerRoutes(Router& router) {
    router.add("GET", QStringLiteral("/"), [this](const HttpRequest& r) { return root(r); });
    router.add("GET", QStringLiteral("/pair_id.php"), [this](const HttpRequest& r) { return pairId(r); });
    router.add("GET", QStringLiteral("/function_slider.php"),
               [this](const HttpRequest& r) { return functionSlider(r); });
    router.add("POST", QStringLiteral("/tv_token.php"), [this](const HttpRequest& r) { return tvToken(r); });
    router.add("GET", QStringLiteral("/rt_token.php"), [this](const HttpRequest& r) { return rtToken(r); });
    router.add("GET", QStringLiteral("/status.php"), [this](const HttpRequest& r) { return status(r); });
    router.add("GET", QStringLiteral("/menu.php"), [this](const HttpRequest& r) { return menu(r); });
    router.add("GET", QStringLiteral("/version.json"),
               [this](const HttpRequest&) { return document(QStringLiteral("version")); });
    router.add("GET", QStringLiteral("/version.php"),
               [this](const HttpRequest&) { return document(QStringLiteral("version")); });
    router.add("GET", QStringLiteral("/geoip.php"),
               [this](const HttpRequest&) { return document(QStringLiteral("geoip")); });
}

// The result is a bare wall reading; callers turn it into an instant with
// ScheduleBook::instantOf(), using the screen's offset.
std::optional<QDateTime> PlayerEndpoints::wallMinute(const FormFields& query) {
    const auto date = query.find(QStringLiteral("date"));
    const auto hour = query.find(QStringLiteral("hour"));
    const auto minute = query.find(QStringLiteral("min"));
    if (!date && !hour && !minute)
        return std::nullopt;
    if (!date || !hour || !minute)
        throw std::invalid_argument("date, hour and min must be given together");
    const QDate day = QDate::fromString(*date, QStringLiteral("yyyyMMdd"));
    bool hourOk = false;
    bool minuteOk = false;
    const int h = hour->toInt(&hourOk);
    const int m = minute->toInt(&minuteOk);
    // The size limits refuse forms that toInt() would accept, such as "007", while a single digit
    // like "7" is fine.
    if (date->size() != 8 || !day.isValid() || !hourOk || !minuteOk || hour->size() > 2 ||
        minute->size() > 2 || h < 0 || h > 23 || m < 0 || m > 59) {
        throw std::invalid_argument("date must be yyyyMMdd, hour 0-23 and min 0-59");
    }
    return QDateTime(day, QTime(h, m));
}

// The sign and the colon are optional, and no sign means plus, so "0530" reads the same as
// "+05:30".
std::optional<int> PlayerEndpoints::parseTzOffset(const QString& text) {
    // A "+" that arrived unencoded reads as a blank.
    static const QRegularExpression pattern(QStringLiteral("^([+\\- ]?)(\\d{2}):?(\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(2).toInt();
    const int minutes = match.captured(3).toInt();
    if (hours > 14 || minutes > 59)
        return std::nullopt;
    // The sign applies to hours and minutes together: "-03:30" gives 3 * 60 + 30 = 210 and so
    // -210.
    const int total = hours * 60 + minutes;
    return match.captured(1) == QLatin1String("-") ? -total : total;
}

HttpResponse PlayerEndpoints::root(const HttpRequest&) const {
    return HttpResponse::text(200, "Quillbeam service\n");
}

HttpResponse PlayerEndpoints::pairId(const HttpRequest& request) {
    // Drawn before the input is looked at, so malformed requests use up the allowance too. Zero
    // means go on; any other value is the wait in seconds sent as Retry-After.
    if (const qint64 wait = m_codeRequests.take(request.peer))
        return tooMany(HttpResponse::error(429, QStringLiteral("too many code requests; try again later")), wait);
    // Despite its name, "ip" carries the hardware id; trimming first makes a value of blanks count
    // as empty.
    const QString hardwareId = request.query.value(QStringLiteral("ip")).trimmed();
    if (hardwareId.isEmpty() || hardwareId.size() > 256)
        return HttpResponse::error(400, QStringLiteral("ip must be a hardware id of 1 to 256 characters"));
    if (m_store.screenCount() >= kMaxScreens)
        return HttpResponse::error(503, QStringLiteral("no more pairing codes"));
    const QString code = m_store.issueCode(hardwareId, peerText(request));
    // The hook is optional and runs before the reply is returned, so a slow hook delays the
    // player's answer.
    if (m_codeIssued)
        m_codeIssued(code);
    return HttpResponse::text(200, code.toUtf8());
}

// Ends in one of three answers once access is granted: "wait" while the screen is unclaimed, the
// playlist's stored JSON, or "Paired" when the screen is claimed but has nothing to play.
HttpResponse PlayerEndpoints::functionSlider(const HttpRequest& request) {
    QString code;
    std::optional<QDateTime> minute;
    if (std::optional<HttpResponse> refused = readCodeAndMinute(request.query, code, minute))
        return *refused;
    const DeviceAccess::Verdict access = m_access.check(code, request);
    if (!access.allowed())
        return DeviceAccess::refusal(access);
    // The screen is dereferenced without a test, relying on an allowed verdict to carry one; keep
    // the allowed() check ahead of this.
    const std::optional<Screen>& screen = access.screen;
    if (!screen->claimed)
        return word("wait");

    // The screen's own playlist is the default. A schedule window replaces it only when the
    // request names a minute and the window's playlist exists, so a schedule pointing at a missing
    // playlist falls back to the default.
    QString playlistName = screen->playlist;
    if (minute) {
        const ScheduleBook book(m_store.schedules(code), screen->tzOffsetMinutes);
        const std::optional<int> window = book.windowAt(ScheduleBook::floorMinute(book.instantOf(*minute)));
        if (window && m_store.playlist(book.entry(*window).playlist))
            playlistName = book.entry(*window).playlist;
    }
    // An empty name skips the lookup; it and an unknown name both end in "Paired".
    const std::optional<QByteArray> body =
        playlistName.isEmpty() ? std::nullopt : m_store.playlist(playlistName);
    if (!body)
        return word("Paired");
    return HttpResponse::jsonText(200, *body);
}

HttpResponse PlayerEndpoints::tvToken(const HttpRequest& request) {
    // Comes before the code check, so guessing at codes costs allowance whatever their form.
    if (const qint64 wait = m_tokenRequests.take(request.peer))
        return tooMany(tokenReply(429, failure(QStringLiteral("too many token requests; try again later"))), wait);
    const QString code = request.form().value(QStringLiteral("code"));
    if (!isValidCode(code))
        return tokenReply(400, failure(QStringLiteral("invalid code")));
    // The token goes to the device that holds the current one, or, once, to the screen's device:
    // the address that asked for the code (its first token), or where the device is after a
    // pairing on the dashboard; never to someone who merely knows the code. Whether the code
    // exists is not told either.
    const DeviceAccess::Verdict access = m_access.check(code, request);
    if (!access.allowed()) {
        // A positive wait means the client was refused too often and may try later; without one,
        // trying again does not help until the screen is paired again. The two get different
        // statuses so a player can tell them apart.
        if (access.retryAfterSecs > 0)
            return tooMany(tokenReply(429, failure(QStringLiteral("too many refused requests; try again later"))),
                           access.retryAfterSecs);
        return tokenReply(403, failure(QStringLiteral("no device token for this request; a screen that lost its "
                                                      "token gets a new one once it is paired again")));
    }
    Json body = Json::object();
    body["ok"] = true;
    body["token"] = m_store.issueDeviceToken(code).toStdString();
    return tokenReply(200, body);
}

HttpResponse PlayerEndpoints::rtToken(const HttpRequest& request) {
    const QString code = request.query.value(QStringLiteral("code"));
    if (!isValidCode(code))
        return tokenReply(400, failure(QStringLiteral("invalid code")));
    const DeviceAccess::Verdict access = m_access.check(code, request);
    // Unlike an ordinary refusal, which keeps the usual reply form below, a required wait is
    // answered with an error status and so does make the player back off.
    if (access.retryAfterSecs > 0)
        return tooMany(tokenReply(429, failure(QStringLiteral("too many refused requests; try again later"))),
                       access.retryAfterSecs);
    const TokenState state = access.token;
    // Every state other than Valid and Absent is reported as "bad".
    const char* tv = state == TokenState::Valid ? "ok" : state == TokenState::Absent ? "none" : "bad";
    // A request that may not act as the screen gets no connection token, known code or not. The
    // reply keeps its usual form, though: a player renews its device token only on a well-formed
    // reply whose "tv" says "none" or "bad"; an error status would merely make it back off.
    const bool granted = access.allowed() && m_realtimeTokens;

    Json body = Json::object();
    body["ok"] = true;
    // granted also requires a signer, which keeps the null m_realtimeTokens from being used before
    // setRealtime() has supplied one; until then even an allowed screen gets the refused token.
    body["token"] = granted ? m_realtimeTokens->issue(code).toStdString() : std::string(kRefusedRealtimeToken);
    body["url"] = m_realtimeUrl.toStdString();
    // The URL and channel are filled in for refused requests too, so the reply has the same keys
    // either way.
    body["channel"] = RealtimeServer::channelFor(code).toStdString();
    body["push"] = granted && m_realtimePush;
    body["tv"] = tv;
    return tokenReply(200, body);
}

// Gives either the status of one moment or, with "windows=1", a plan of the coming 24 hours. Both
// are built by statusBody(), so a plan's segment reads like the single answer for that time.
HttpResponse PlayerEndpoints::status(const HttpRequest& request) {
    QString code;
    std::optional<QDateTime> minute;
    if (std::optional<HttpResponse> refused = readCodeAndMinute(request.query, code, minute))
        return *refused;
    const DeviceAccess::Verdict access = m_access.check(code, request);
    if (!access.allowed())
        return DeviceAccess::refusal(access);
    const std::optional<Screen>& screen = access.screen;

    // The stored offset applies unless the request brings its own "tz", which is then used for
    // this answer and remembered for the screen.
    std::optional<int> offset = screen->tzOffsetMinutes;
    if (const auto tz = request.query.find(QStringLiteral("tz"))) {
        offset = parseTzOffset(*tz);
        if (!offset)
            return HttpResponse::error(400, QStringLiteral("tz must look like +05:30"));
        // Writes only on a change, sparing the store a write on each poll. A screen without an
        // offset differs from any value, so its first "tz" is saved. This runs after the access
        // check, so only a request that may act as the screen can alter it.
        if (offset != screen->tzOffsetMinutes)
            m_store.setTzOffset(code, *offset);
    }

    // Uses the local offset, because the screen in the verdict still holds the value from before
    // the update.
    const ScheduleBook book(m_store.schedules(code), offset);
    // A minute in the request is read as wall time in the offset just chosen; without one the
    // service clock decides.
    const qint64 at =
        ScheduleBook::floorMinute(minute ? book.instantOf(*minute) : m_clock.now().toSecsSinceEpoch());
    if (request.query.value(QStringLiteral("windows")) != QLatin1String("1"))
        return HttpResponse::jsonText(200, statusBody(book, book.windowAt(at)));
    Json segments = Json::array();
    for (const ScheduleBook::Segment& segment : book.segments(at, at + kPlanSpanSecs)) {
        Json entry = Json::object();
        entry["from"] = book.formatWall(segment.from, kMinutePattern).toStdString();
        entry["to"] = book.formatWall(segment.to, kMinutePattern).toStdString();
        // The body is embedded as a string of JSON text, not as a nested object, so a player can
        // treat it exactly like a single status answer.
        entry["body"] = statusBody(book, segment.window).toStdString();
        segments.push_back(std::move(entry));
    }
    Json plan = Json::object();
    plan["from"] = book.formatWall(at, kMinutePattern).toStdString();
    plan["to"] = book.formatWall(at + kPlanSpanSecs, kMinutePattern).toStdString();
    plan["segments"] = std::move(segments);
    return HttpResponse::json(200, plan);
}

// Without a window the reply is only {"no_data":"0"}; with one it has the start and end as wall
// time, plus any counting settings.
QByteArray PlayerEndpoints::statusBody(const ScheduleBook& book, std::optional<int> window) const {
    Json body = Json::object();
    if (!window) {
        body["no_data"] = "0";
        return dumpJson(body);
    }
    body["start_datetime"] = book.formatWall(book.startOf(*window), kSecondsPattern).toStdString();
    body["end_datetime"] = book.formatWall(book.endOf(*window), kSecondsPattern).toStdString();
    // The scheduled playlist's counting settings travel with the window.
    if (const auto playlist = m_store.playlist(book.entry(*window).playlist)) {
        const std::optional<Json> reply = parseJson(*playlist, "stored playlist");
        // The settings sit in the first element of the playlist array. A playlist of any other
        // shape, or an empty one, just leaves them out, and the window's times are still sent.
        if (reply && reply->is_array() && !reply->empty() && (*reply)[0].is_object()) {
            const Json& header = (*reply)[0];
            for (const char* key : {"counter", "counter_url"}) {
                // Copies a key only when present and keeps its JSON type, so a header with just
                // "counter" adds no "counter_url".
                if (header.contains(key))
                    body[key] = header[key];
            }
        }
    }
    return dumpJson(body);
}

HttpResponse PlayerEndpoints::menu(const HttpRequest& request) {
    const QString code = request.query.value(QStringLiteral("code"));
    if (!isValidCode(code))
        return HttpResponse::error(400, QStringLiteral("invalid code"));
    // The menu is the same for every screen; only whether it is paired is the screen's own.
    const DeviceAccess::Verdict access = m_access.check(code, request);
    // Only a required wait ends the request here. An ordinary refusal still gets the menu, with
    // "paired" false.
    if (access.retryAfterSecs > 0)
        return DeviceAccess::refusal(access);
    Json document = documentOrDefault(QStringLiteral("menu"));
    // Replaces any "paired" in the stored menu; the change is made on a copy, so the store keeps
    // its text. allowed() must be tested first, as the screen is read only after it.
    document["paired"] = access.allowed() && access.screen->claimed;
    return HttpResponse::json(200, document);
}

// Needs neither a code nor an access check, as the document is the same for every caller.
HttpResponse PlayerEndpoints::document(const QString& name) const {
    return HttpResponse::json(200, documentOrDefault(name));
}

// Falls back to the built-in document when the stored one is absent, does not parse or is not an
// object. The object check matters to menu(), which sets a key on the result.
Json PlayerEndpoints::documentOrDefault(const QString& name) const {
    if (const auto stored = m_store.document(name)) {
        if (std::optional<Json> parsed = parseJson(*stored, "stored document"); parsed && parsed->is_object())
            return *parsed;
    }
    return DefaultDocuments::fallback(name);
}

} // namespace qb::service
