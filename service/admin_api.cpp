/*
 * Answers the operator's JSON requests by translating them into calls on the store, the fault
 * rules and the service clock. registerRoutes gives the router a single entry, handle, which
 * checks the key, splits the path and passes the pieces to one method per area. Those methods
 * validate the input before they change anything, and many answer with the state read back
 * afterwards. Invalid input is thrown as std::invalid_argument from any depth and becomes a 400 in
 * handle, while 404 and 405 answers are returned directly. Real-time calls go to an AdminRealtime,
 * which has to be set before its paths are served.
 */
#include "admin_api.h"

#include "admin_realtime.h"
#include "default_documents.h"
#include "faults.h"
#include "names.h"
#include "plays_csv.h"
#include "router.h"
#include "secrets.h"
#include "service_clock.h"

#include <stdexcept>

namespace qb::service {

namespace {

// Schedule times are both read and written with this pattern. Taking it from the service clock
// keeps the windows in the same form as the clock's stamps.
const QString kSchedulePattern = QString::fromLatin1(ServiceClock::kStampFormat);

// Invalid input to the admin API; becomes a 400 answer with the message.
[[noreturn]] void badRequest(const QString& message) {
    // Because this does not return, callers go straight on to use what they have just checked, as
    // parseBody does with *body. The text travels as UTF-8 and handle decodes it as such, so a
    // message may quote non-ASCII input.
    throw std::invalid_argument(message.toStdString());
}

// Turns unreadable JSON into a 400 that carries the parser's reason. The shape is left to the
// caller, since a playlist is an array and the other bodies read through here are objects.
Json parseBody(const HttpRequest& request) {
    QString error;
    std::optional<Json> body = parseJson(request.body, "admin request body", &error);
    if (!body)
        badRequest(QStringLiteral("body: ") + error);
    return std::move(*body);
}

// HTTP requires a 405 to name the permitted methods in Allow. The caller's list has to be kept in
// step with the methods its branches accept; HEAD stands beside GET because handle maps it to GET.
HttpResponse methodNotAllowed(const QByteArray& allowed) {
    return HttpResponse::error(405, QStringLiteral("method not allowed")).withHeader("Allow", allowed);
}

// Flattens each stored record: the fields of an object land beside "received_at", so data of
// {"level": 3} gives an entry with "received_at" and "level".
Json recordsJson(const QList<StoredRecord>& records) {
    Json list = Json::array();
    for (const StoredRecord& record : records) {
        Json entry = Json::object();
        entry["received_at"] = record.receivedAt.toStdString();
        if (record.data.is_object()) {
            for (const auto& [key, value] : record.data.items())
                entry[key] = value;
        } else {
            // An array, a string, a number or null has no fields to merge, so it is kept whole
            // under "data".
            entry["data"] = record.data;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// Plays in the form of the other records: when each arrived, where it was posted, its fields.
Json playsJson(const QList<StoredPlay>& plays) {
    Json list = Json::array();
    for (const StoredPlay& play : plays) {
        Json entry = Json::object();
        entry["received_at"] = play.receivedAt.toStdString();
        entry["destination"] = play.destination.toStdString();
        // Merged as in recordsJson, so a play whose record is not an object still shows up, under
        // "data".
        if (play.record.is_object()) {
            for (const auto& [key, value] : play.record.items())
                entry[key] = value;
        } else {
            entry["data"] = play.record;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// keyName says what was counted, which lets one shape serve the four lists in plays(). A key
// "lobby" with 12 plays becomes {"code": "lobby", "plays": 12} in the list of screens.
Json countsJson(const QList<PlayCount>& counts, const char* keyName) {
    Json list = Json::array();
    for (const PlayCount& count : counts) {
        Json entry = Json::object();
        entry[keyName] = count.key.toStdString();
        entry["plays"] = count.plays;
        list.push_back(std::move(entry));
    }
    return list;
}

// key and index serve the error message only; index is the window's position in the list, counted
// from 0.
QDateTime parseScheduleTime(const Json& value, const char* key, int index) {
    const QString text = fromJsonString(value);
    const QDateTime time = QDateTime::fromString(text, kSchedulePattern);
    // Parsing alone is not enough: the time is formatted again and must give the same text, which
    // refuses a spelling that Qt would read but write differently. A value that is not a string is
    // refused whatever fromJsonString made of it.
    if (!value.is_string() || !time.isValid() || time.toString(kSchedulePattern) != text)
        badRequest(
            QStringLiteral("schedule %1: %2 must be yyyy-MM-dd HH:mm:ss").arg(index).arg(QLatin1String(key)));
    return time;
}

} // namespace

// The three references are kept, so their objects must outlive this one. Of the key only the
// SHA-256 is kept, for isAuthorized to compare with.
AdminApi::AdminApi(Store& store, Faults& faults, ServiceClock& clock, QByteArray adminKey)
    : m_store(store)
    , m_faults(faults)
    , m_clock(clock)
    , m_keyHash(sha256Hex(adminKey)) {}

// The handler captures this, so the object must stay in place for as long as the router can call
// it. handle depends on the prefix given here, because it cuts exactly that many characters from
// the path.
void AdminApi::registerRoutes(Router& router) {
    router.addPrefix(QStringLiteral("/admin/"), [this](const HttpRequest& r) { return handle(r); });
}

// The scheme may be in any letter case: "BEARER abc" presents "abc". An empty header, another
// scheme or a bare "Bearer " without a key fails before anything is hashed.
bool AdminApi::isAuthorized(const HttpRequest& request) const {
    const QByteArray header = request.header("authorization");
    const QByteArray scheme = "bearer ";
    if (header.size() <= scheme.size() || header.left(scheme.size()).toLower() != scheme)
        return false;
    const QByteArray presented = header.mid(scheme.size()).trimmed();
    // Comparing hashes keeps the comparison's length, and so its time, independent of the key.
    return constantTimeEquals(sha256Hex(presented), m_keyHash);
}

// Authorization comes before any look at the path, so a caller without the key gets the same 401
// for paths that exist and paths that do not.
HttpResponse AdminApi::handle(const HttpRequest& request) {
    if (!isAuthorized(request)) {
        return HttpResponse::error(401, QStringLiteral("unauthorized"))
            .withHeader("WWW-Authenticate", "Bearer realm=\"quillbeam-admin\"");
    }
    // 7 is the length of "/admin/": "/admin/screens/ABC/pair" gives screens, ABC and pair.
    // parts[0] is the area and parts.size() tells how deep the path goes. An empty remainder still
    // splits into one empty part, which ends in the 404 below.
    const QStringList parts = request.path.mid(7).split(u'/');
    // HEAD runs the GET branches, so the area methods have to compare with this value and not with
    // request.method.
    const QByteArray method = request.method == "HEAD" ? QByteArray("GET") : request.method;
    try {
        const QString area = parts.value(0);
        if (area == QLatin1String("playlists"))
            return playlists(method, parts, request);
        if (area == QLatin1String("screens"))
            return screens(method, parts, request);
        // Without an AdminRealtime these two areas fall through to the 404, as if the paths did
        // not exist. The size checks do the same for longer paths such as "/admin/clock/x".
        if (area == QLatin1String("realtime") && parts.size() == 1 && m_realtime)
            return m_realtime->stats(method);
        if (area == QLatin1String("commands") && parts.size() == 1 && m_realtime)
            return m_realtime->broadcast(method, request);
        if (area == QLatin1String("faults") && parts.size() == 1)
            return faults(method, request);
        if (area == QLatin1String("clock") && parts.size() == 1)
            return clock(method, request);
        if (area == QLatin1String("documents"))
            return documents(method, parts, request);
        if ((area == QLatin1String("plays") || area == QLatin1String("plays.csv")) && parts.size() == 1)
            return plays(method, area, request);
        return HttpResponse::error(404, QStringLiteral("not found"));
    } catch (const std::invalid_argument& e) {
        // A badRequest from any of the calls above arrives here, as does another
        // std::invalid_argument thrown on the way. Other exceptions pass on to the caller.
        return HttpResponse::error(400, QString::fromUtf8(e.what()));
    }
}

HttpResponse AdminApi::playlists(const QByteArray& method, const QStringList& parts,
                                 const HttpRequest& request) {
    // One part asks for the list of names, two parts for a single playlist, and anything longer is
    // a 404.
    if (parts.size() == 1) {
        if (method != "GET")
            return methodNotAllowed("GET, HEAD");
        Json names = Json::array();
        for (const QString& name : m_store.playlistNames())
            names.push_back(name.toStdString());
        return HttpResponse::json(200, names);
    }
    if (parts.size() != 2)
        return HttpResponse::error(404, QStringLiteral("not found"));
    const QString name = parts[1];
    // The name is checked before the method, so a bad name gives a 400 even with a method that
    // would be refused.
    if (!isValidName(name))
        badRequest(QStringLiteral("playlist names are 1 to 64 of A-Z a-z 0-9 _ -"));
    if (method == "GET") {
        const auto body = m_store.playlist(name);
        if (!body)
            return HttpResponse::error(404, QStringLiteral("no playlist %1").arg(name));
        // The stored text is sent as it is, without parsing it again; PUT below stores what
        // dumpJson made of a parsed body.
        return HttpResponse::jsonText(200, *body);
    }
    if (method != "PUT")
        return methodNotAllowed("GET, HEAD, PUT");
    const Json reply = parseBody(request);
    // The order matters: reply[0] may be read only once the value is known to be an array with at
    // least one element.
    if (!reply.is_array() || reply.empty() || !reply[0].is_object())
        badRequest(QStringLiteral("a playlist is a JSON array: a header object, then slide objects"));
    // The header takes one element, so with kMaxSlides at 10000 an array of up to 10001 elements
    // passes.
    if (reply.size() > size_t(kMaxSlides) + 1)
        badRequest(QStringLiteral("at most %1 slides").arg(kMaxSlides));
    // Starts at 1 because the header was checked above, which also makes the number in the message
    // the slide's place counted from 1.
    for (size_t i = 1; i < reply.size(); ++i) {
        if (!reply[i].is_object())
            badRequest(QStringLiteral("slide %1 is not an object").arg(i));
    }
    // Reached only when the whole list has passed, so a refused PUT leaves the store untouched.
    m_store.putPlaylist(name, dumpJson(reply));
    qInfo().noquote()
        << QStringLiteral("📝 Playlist \"%1\" saved (%2 slides)").arg(name).arg(reply.size() - 1);
    Json result = Json::object();
    result["ok"] = true;
    result["name"] = name.toStdString();
    result["slides"] = reply.size() - 1;
    return HttpResponse::json(200, result);
}

// The depth of the path decides the case: one part lists the screens, two show one of them, and a
// third is an action on it. An action not handled here is offered to the AdminRealtime before the
// 404.
HttpResponse AdminApi::screens(const QByteArray& method, const QStringList& parts,
                               const HttpRequest& request) {
    if (parts.size() == 1) {
        if (method != "GET")
            return methodNotAllowed("GET, HEAD");
        Json list = Json::array();
        for (const QString& code : m_store.codes()) {
            const std::optional<Screen> screen = m_store.screen(code);
            // Codes and screens are read in separate calls, so a code that yields no screen is
            // left out instead of being dereferenced.
            if (!screen)
                continue;
            Json entry = Json::object();
            entry["code"] = code.toStdString();
            entry["claimed"] = screen->claimed;
            // An empty name means that no playlist is assigned and is shown as null, as in
            // screenView.
            entry["playlist"] = screen->playlist.isEmpty() ? Json() : Json(screen->playlist.toStdString());
            entry["created_at"] = screen->createdAt.toStdString();
            list.push_back(std::move(entry));
        }
        return HttpResponse::json(200, list);
    }
    const QString code = parts[1];
    if (!isValidCode(code))
        badRequest(QStringLiteral("codes are 1 to 64 of A-Z a-z 0-9 _ -"));
    // A trailing slash, as in "screens/ABC/", makes three parts with an empty action, which
    // matches none of the actions in this method.
    const QString action = parts.size() == 3 ? parts[2] : QString();
    if (parts.size() > 3)
        return HttpResponse::error(404, QStringLiteral("not found"));

    if (parts.size() == 2) {
        if (method != "GET")
            return methodNotAllowed("GET, HEAD");
        const std::optional<Screen> screen = m_store.screen(code);
        if (!screen)
            return HttpResponse::error(404, QStringLiteral("unknown code %1").arg(code));
        return HttpResponse::json(200, screenView(*screen));
    }
    if (action == QLatin1String("pair")) {
        if (method != "POST")
            return methodNotAllowed("POST");
        const Json body = parseBody(request);
        // The key has to be present even when its value is null: leaving "playlist" out is an
        // error, whereas null claims the screen without a playlist.
        if (!body.is_object() || !body.contains("playlist"))
            badRequest(QStringLiteral("body must be {\"playlist\": NAME} or {\"playlist\": null}"));
        QString playlist;
        if (!body["playlist"].is_null()) {
            playlist = fromJsonString(body["playlist"]);
            if (!body["playlist"].is_string() || !isValidName(playlist))
                badRequest(QStringLiteral("playlist must be a playlist name or null"));
            // Looked up before pairing, so a screen is not tied to a name the store does not hold.
            if (!m_store.playlist(playlist))
                return HttpResponse::error(404, QStringLiteral("no playlist %1").arg(playlist));
        }
        m_store.pair(code, playlist);
        qInfo().noquote() << (playlist.isEmpty()
                                  ? QStringLiteral("🔗 %1 claimed without a playlist").arg(code)
                                  : QStringLiteral("🔗 %1 paired with \"%2\"").arg(code, playlist));
        // pair must leave a screen stored under this code, because the result is dereferenced
        // without a check. It is read again so that the answer shows the new state.
        return HttpResponse::json(200, screenView(*m_store.screen(code)));
    }
    if (action == QLatin1String("unpair")) {
        if (method != "POST")
            return methodNotAllowed("POST");
        if (!m_store.unpair(code))
            return HttpResponse::error(404, QStringLiteral("unknown code %1").arg(code));
        qInfo().noquote() << QStringLiteral("✂️ %1 unpaired").arg(code);
        return HttpResponse::json(200, screenView(*m_store.screen(code)));
    }
    if (action == QLatin1String("plays")) {
        if (method != "GET")
            return methodNotAllowed("GET, HEAD");
        // Tells a screen without plays, which gets an empty list, from an unknown code, which gets
        // a 404.
        if (!m_store.exists(code))
            return HttpResponse::error(404, QStringLiteral("unknown code %1").arg(code));
        return HttpResponse::json(200, playsJson(m_store.plays().plays(code)));
    }
    if (action == QLatin1String("schedules")) {
        // Checked ahead of the method, so that GET and PUT share the one test.
        if (!m_store.exists(code))
            return HttpResponse::error(404, QStringLiteral("unknown code %1").arg(code));
        if (method == "GET")
            return HttpResponse::json(200, schedulesJson(code));
        if (method != "PUT")
            return methodNotAllowed("GET, HEAD, PUT");
        // parseSchedules throws at the first bad window, before setSchedules is reached, so a
        // refused PUT leaves the old windows in place. An empty array is valid and hands over an
        // empty list.
        const QList<ScheduleEntry> entries = parseSchedules(request.body);
        m_store.setSchedules(code, entries);
        qInfo().noquote() << QStringLiteral("📅 %1 has %2 schedule window(s)").arg(code).arg(entries.size());
        return HttpResponse::json(200, schedulesJson(code));
    }
    if (m_realtime) {
        // An empty optional means that the action was not taken up, and leads to the 404 below.
        if (std::optional<HttpResponse> answer = m_realtime->screenAction(method, code, action, request))
            return *answer;
    }
    return HttpResponse::error(404, QStringLiteral("not found"));
}

// Takes the raw text instead of a request and reports the first bad window by its position,
// counted from 0. It reads the store to look up the playlists but changes nothing.
QList<ScheduleEntry> AdminApi::parseSchedules(const QByteArray& text) const {
    QString error;
    const std::optional<Json> body = parseJson(text, "schedule list", &error);
    if (!body)
        badRequest(QStringLiteral("body: ") + error);
    if (!body->is_array())
        badRequest(QStringLiteral("body must be a list of {\"start\", \"end\", \"playlist\"}"));
    if (body->size() > size_t(kMaxSchedules))
        badRequest(QStringLiteral("at most %1 schedule windows").arg(kMaxSchedules));
    QList<ScheduleEntry> entries;
    int index = 0;
    for (const Json& item : *body) {
        if (!item.is_object() || !item.contains("start") || !item.contains("end") ||
            !item.contains("playlist"))
            badRequest(QStringLiteral("schedule %1 needs start, end and playlist").arg(index));
        ScheduleEntry entry;
        entry.start = parseScheduleTime(item["start"], "start", index);
        entry.end = parseScheduleTime(item["end"], "end", index);
        entry.playlist = fromJsonString(item["playlist"]);
        // A window needs a length, so equal times are refused too: 08:00:00 to 08:00:00 fails,
        // 08:00:00 to 08:00:01 passes.
        if (entry.end <= entry.start)
            badRequest(QStringLiteral("schedule %1 ends before it starts").arg(index));
        if (!isValidName(entry.playlist))
            badRequest(QStringLiteral("schedule %1: playlist must be a playlist name").arg(index));
        // Playlists therefore have to be stored before the schedules that name them.
        if (!m_store.playlist(entry.playlist))
            badRequest(QStringLiteral("schedule %1: no playlist %2").arg(index).arg(entry.playlist));
        entries.append(entry);
        ++index;
    }
    return entries;
}

// Each successful branch answers with the rules as they stand after the change, so the operator
// sees the outcome without a second call.
HttpResponse AdminApi::faults(const QByteArray& method, const HttpRequest& request) {
    if (method == "GET")
        return HttpResponse::json(200, faultsJson());
    if (method == "DELETE") {
        m_faults.clear();
        qInfo().noquote() << QStringLiteral("🧯 Faults cleared");
        return HttpResponse::json(200, faultsJson());
    }
    if (method != "POST")
        return methodNotAllowed("GET, HEAD, POST, DELETE");
    const Json body = parseBody(request);
    // body is const, so [] cannot add a missing key; contains has to come before each use of it.
    if (!body.is_object() || !body.contains("path") || !body["path"].is_string() || !body.contains("mode") ||
        !body["mode"].is_string()) {
        badRequest(QStringLiteral("body must be {\"path\": PATH, \"mode\": MODE, \"count\": N}"));
    }
    QString error;
    const std::optional<FaultMode> mode = FaultMode::parse(fromJsonString(body["mode"]), &error);
    if (!mode)
        badRequest(error);
    FaultRule rule;
    rule.path = fromJsonString(body["path"]);
    rule.mode = *mode;
    // A count that is missing or null leaves rule.remaining unset, which faultsJson shows as null.
    if (body.contains("count") && !body["count"].is_null()) {
        // The range is tested on the 64-bit value, before the cast to int: 4294967297 would turn
        // into 1 if it were narrowed first.
        if (!body["count"].is_number_integer() || body["count"].get<qint64>() < 1 ||
            body["count"].get<qint64>() > 1000000) {
            badRequest(QStringLiteral("count must be a whole number from 1 to 1000000"));
        }
        rule.remaining = int(body["count"].get<qint64>());
    }
    // Faults has its own say on the rule; when it refuses, its reason becomes the message of the
    // 400.
    if (!m_faults.add(rule, &error))
        badRequest(error);
    qInfo().noquote() << QStringLiteral("🧨 Fault on %1: %2").arg(rule.path, mode->text());
    return HttpResponse::json(200, faultsJson());
}

HttpResponse AdminApi::clock(const QByteArray& method, const HttpRequest& request) {
    if (method == "GET")
        return HttpResponse::json(200, clockJson());
    if (method != "POST")
        return methodNotAllowed("GET, HEAD, POST");
    const Json body = parseBody(request);
    if (!body.is_object() || !body.contains("offset_seconds") || !body["offset_seconds"].is_number_integer())
        badRequest(QStringLiteral("body must be {\"offset_seconds\": N}"));
    const qint64 offset = body["offset_seconds"].get<qint64>();
    // The bound is 10 × 366 × 24 × 3600 = 316224000 seconds, about ten years either way, and is
    // itself allowed.
    if (offset < -kMaxClockOffsetSecs || offset > kMaxClockOffsetSecs)
        badRequest(QStringLiteral("offset_seconds out of range"));
    m_clock.setOffsetSeconds(offset);
    qInfo().noquote() << QStringLiteral("🕒 Service clock offset %1 s").arg(offset);
    return HttpResponse::json(200, clockJson());
}

HttpResponse AdminApi::documents(const QByteArray& method, const QStringList& parts,
                                 const HttpRequest& request) {
    // The set of names is fixed by DefaultDocuments, so the 404 can list the valid ones. A path
    // with a part too many or too few gets the same answer.
    if (parts.size() != 2 || !DefaultDocuments::isKnown(parts[1]))
        return HttpResponse::error(
            404, QStringLiteral("documents are %1").arg(DefaultDocuments::names().join(u", ")));
    const QString name = parts[1];
    if (method == "GET") {
        const auto stored = m_store.document(name);
        // A document that was never stored, or whose stored text does not parse, gives way to the
        // built-in default, so GET answers 200 in both cases.
        const std::optional<Json> parsed = stored ? parseJson(*stored, "stored document") : std::nullopt;
        return HttpResponse::json(200, parsed ? *parsed : DefaultDocuments::fallback(name));
    }
    if (method != "PUT")
        return methodNotAllowed("GET, HEAD, PUT");
    const Json body = parseBody(request);
    if (!body.is_object())
        badRequest(QStringLiteral("a document is a JSON object"));
    m_store.putDocument(name, dumpJson(body));
    return HttpResponse::json(200, body);
}

HttpResponse AdminApi::plays(const QByteArray& method, const QString& area, const HttpRequest& request) {
    if (method != "GET")
        return methodNotAllowed("GET, HEAD");
    const QString code = request.query.value(QStringLiteral("code"));
    // contains tells "?code=" from no code at all: the first is checked as a code, the second
    // leaves code empty, which asks for the plays of the screens together.
    if (request.query.contains(QStringLiteral("code"))) {
        if (!isValidCode(code))
            badRequest(QStringLiteral("codes are 1 to 64 of A-Z a-z 0-9 _ -"));
        if (!m_store.exists(code))
            return HttpResponse::error(404, QStringLiteral("unknown code %1").arg(code));
    }
    if (area == QLatin1String("plays.csv")) {
        HttpResponse csv = HttpResponse::text(200, playsCsv(m_store.plays().plays(code)));
        // Replaces the type that HttpResponse::text gave the reply. The header on the next line
        // makes browsers save it as plays.csv.
        csv.contentType = "text/csv; charset=utf-8";
        return csv.withHeader("Content-Disposition", "attachment; filename=\"plays.csv\"");
    }
    const PlayCounts counts = m_store.plays().counts(code);
    Json body = Json::object();
    // null marks figures taken over the screens together.
    body["code"] = code.isEmpty() ? Json() : Json(code.toStdString());
    body["total"] = counts.total;
    body["screens"] = countsJson(counts.screens, "code");
    body["media"] = countsJson(counts.media, "medianame");
    body["days"] = countsJson(counts.days, "day");
    body["destinations"] = countsJson(counts.destinations, "destination");
    return HttpResponse::json(200, body);
}

// Gathers what the store holds on one screen into a single object. Values that may be unset, such
// as the playlist or the time zone offset, become null, so their keys are present for each screen.
Json AdminApi::screenView(const Screen& screen) const {
    const QString& code = screen.code;
    Json token = Json::object();
    token["issued"] = screen.hasToken;
    token["issued_at"] = screen.tokenIssuedAt.isEmpty() ? Json() : Json(screen.tokenIssuedAt.toStdString());
    token["last_state"] =
        screen.lastTokenState.isEmpty() ? Json() : Json(screen.lastTokenState.toStdString());
    token["absent"] = screen.tokenAbsent;
    token["valid"] = screen.tokenValid;
    token["invalid"] = screen.tokenInvalid;
    token["successor_waiting"] = screen.hasSuccessorToken;
    token["open_until"] = screen.tokenOpenUntil.isEmpty() ? Json() : Json(screen.tokenOpenUntil.toStdString());

    Json view = Json::object();
    view["code"] = code.toStdString();
    view["hardware_id"] = screen.hardwareId.toStdString();
    view["device_address"] = screen.devicePeer.isEmpty() ? Json() : Json(screen.devicePeer.toStdString());
    view["created_at"] = screen.createdAt.toStdString();
    view["claimed"] = screen.claimed;
    view["playlist"] = screen.playlist.isEmpty() ? Json() : Json(screen.playlist.toStdString());
    view["tz_offset_minutes"] = screen.tzOffsetMinutes ? Json(*screen.tzOffsetMinutes) : Json();
    view["token"] = token;
    view["schedules"] = schedulesJson(code);
    // Each kind of record is fetched separately under its Store constant, so a new kind needs its
    // own line here to show up.
    view["logs"] = recordsJson(m_store.records(code, QLatin1String(Store::kLog)));
    view["health"] = recordsJson(m_store.records(code, QLatin1String(Store::kHealth)));
    view["power"] = recordsJson(m_store.records(code, QLatin1String(Store::kPower)));
    view["locations"] = recordsJson(m_store.records(code, QLatin1String(Store::kLocation)));
    view["updates"] = recordsJson(m_store.records(code, QLatin1String(Store::kUpdate)));
    // Plays come from their own part of the store and go through playsJson, which adds the
    // destination.
    view["counter"] = playsJson(m_store.plays().plays(code));
    view["requests"] = recordsJson(m_store.records(code, QLatin1String(Store::kRequest)));
    return view;
}

// Writes the windows with the same keys and time pattern that parseSchedules reads, so a list from
// GET can be edited and PUT back.
Json AdminApi::schedulesJson(const QString& code) const {
    Json list = Json::array();
    for (const ScheduleEntry& entry : m_store.schedules(code)) {
        Json item = Json::object();
        item["start"] = entry.start.toString(kSchedulePattern).toStdString();
        item["end"] = entry.end.toString(kSchedulePattern).toStdString();
        item["playlist"] = entry.playlist.toStdString();
        list.push_back(std::move(item));
    }
    return list;
}

Json AdminApi::faultsJson() const {
    Json list = Json::array();
    for (const FaultRule& rule : m_faults.rules()) {
        Json item = Json::object();
        item["path"] = rule.path.toStdString();
        item["mode"] = rule.mode.text().toStdString();
        // The optional itself is tested, not the number in it: an unset count gives null, while a
        // count of 0 would be shown as 0.
        item["count"] = rule.remaining ? Json(*rule.remaining) : Json();
        list.push_back(std::move(item));
    }
    return list;
}

// A POST sets the offset before it calls this, so "now" already shows the shifted time.
Json AdminApi::clockJson() const {
    Json body = Json::object();
    body["offset_seconds"] = m_clock.offsetSeconds();
    body["now"] = m_clock.stamp().toStdString();
    return body;
}

} // namespace qb::service
