/*
 * Keeps screens, playlists, schedules, documents and records in SQLite. A screen's row is made by
 * issueCode or by pair, and then carries its pairing, its token hashes and its counts of token
 * states. Device tokens are stored only as hashes: issueDeviceToken writes one, checkDeviceToken
 * compares, and useDeviceToken makes a waiting successor the current token when it is first
 * presented. Time stamps are text of fixed width with the year first, so they sort and compare as
 * strings. addRecord trims old records as it inserts, which bounds what one screen can fill.
 */
#include "store.h"

#include "rate_limiter.h"
#include "secrets.h"
#include "service_clock.h"

namespace qb::service {

namespace {

const QString kDateTimeFormat = QString::fromLatin1(ServiceClock::kStampFormat);

// Empty text is stored as NULL, not as ''. The unique index on dedupe keys depends on this,
// because NULLs do not collide there while two empty strings would.
QVariant nullableText(const QString& text) {
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

} // namespace

// These names are also stored in last_token_state, so a renamed one would no longer agree with
// rows already written.
QString tokenStateName(TokenState state) {
    switch (state) {
    case TokenState::Absent:
        return QStringLiteral("absent");
    case TokenState::Valid:
        return QStringLiteral("valid");
    case TokenState::Invalid:
        return QStringLiteral("invalid");
    }
    // Reached only with a value outside the enumeration.
    return {};
}

Store::Store(Database& db, const ServiceClock& clock)
    : m_db(db)
    , m_clock(clock)
    , m_plays(db, clock) {}

// The steps build on each other: step 2 adds issued_peer and step 3 copies it into device_peer, so
// their order is fixed. The added columns allow NULL, which screen() reads as empty text or as no
// token for rows that existed before.
QList<Migration> Store::migrations() {
    return {
        {1,
         {
             QStringLiteral("CREATE TABLE screens ("
                            " code TEXT PRIMARY KEY,"
                            " hardware_id TEXT NOT NULL DEFAULT '',"
                            " created_at TEXT NOT NULL,"
                            " claimed INTEGER NOT NULL DEFAULT 0,"
                            " playlist TEXT,"
                            " tz_offset_min INTEGER,"
                            " token_hash TEXT,"
                            " token_issued_at TEXT,"
                            " last_token_state TEXT,"
                            " token_absent INTEGER NOT NULL DEFAULT 0,"
                            " token_valid INTEGER NOT NULL DEFAULT 0,"
                            " token_invalid INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE TABLE playlists ("
                            " name TEXT PRIMARY KEY, body TEXT NOT NULL, updated_at TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE schedules ("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL,"
                            " start_at TEXT NOT NULL, end_at TEXT NOT NULL, playlist TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX schedules_by_code ON schedules(code, id)"),
             // No longer written: real-time connection tokens are signed (RealtimeTokens).
             QStringLiteral("CREATE TABLE realtime_tokens ("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL,"
                            " token_hash TEXT NOT NULL, issued_at TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX realtime_tokens_by_code ON realtime_tokens(code, id)"),
             QStringLiteral("CREATE TABLE documents ("
                            " name TEXT PRIMARY KEY, body TEXT NOT NULL, updated_at TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE records ("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL, kind TEXT NOT NULL,"
                            " received_at TEXT NOT NULL, dedupe_key TEXT, data TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX records_by_code ON records(code, kind, id)"),
             QStringLiteral("CREATE UNIQUE INDEX records_dedupe ON records(code, kind, dedupe_key)"),
         }},
        {2,
         {
             QStringLiteral("ALTER TABLE screens ADD COLUMN issued_peer TEXT"),
             QStringLiteral("ALTER TABLE screens ADD COLUMN token_open_until TEXT"),
         }},
        {3,
         {
             QStringLiteral("ALTER TABLE screens ADD COLUMN device_peer TEXT"),
             QStringLiteral("ALTER TABLE screens ADD COLUMN successor_token_hash TEXT"),
             QStringLiteral("ALTER TABLE screens ADD COLUMN successor_issued_at TEXT"),
             QStringLiteral("UPDATE screens SET device_peer = issued_peer"),
         }},
        {4, PlayStore::migration()},
    };
}

// The number of records kept for one screen and one kind; addRecord removes the oldest beyond it.
// Kinds not named here get 200.
int Store::recordCap(const QString& kind) {
    if (kind == QLatin1String(kLog))
        return 20;
    if (kind == QLatin1String(kLocation))
        return 100;
    if (kind == QLatin1String(kCounter))
        return 20000;
    if (kind == QLatin1String(kPower))
        return 500;
    return 200;
}

// The largest size of a single record as JSON text. addRecord refuses a larger one before it
// writes anything.
qint64 Store::recordByteLimit(const QString& kind) {
    if (kind == QLatin1String(kLog))
        return 2 * 1024 * 1024; // a whole application log
    if (kind == QLatin1String(kCounter))
        return 4 * 1024;
    return 64 * 1024;
}

// The total size kept for one screen and kind. Each total is above the limit for one record of
// that kind (8 MiB against 2 MiB for logs), so the newest record always survives the trimming.
// Counters averaging more than about 209 bytes reach 4 MiB before they reach 20000 records.
qint64 Store::recordByteCap(const QString& kind) {
    if (kind == QLatin1String(kLog))
        return 8 * 1024 * 1024;
    if (kind == QLatin1String(kCounter))
        return 4 * 1024 * 1024;
    return 1024 * 1024;
}

QString Store::issueCode(const QString& hardwareId, const QString& peer) {
    // Six digits while they last; a run of collisions moves on to longer codes.
    for (int attempt = 0; attempt < 60; ++attempt) {
        // Attempts 0 to 9 use six digits, 10 to 19 seven, and so on up to eleven digits for 50 to
        // 59.
        const QString code = randomDigits(6 + attempt / 10);
        // The primary key decides whether the code is free, so there is no gap between asking and
        // taking it. A code in use changes no row, and the loop tries another. Both peer columns
        // start with the address that asked.
        const QSqlQuery query = m_db.exec(
            QStringLiteral("INSERT OR IGNORE INTO screens (code, hardware_id, created_at, issued_peer, device_peer)"
                           " VALUES (?, ?, ?, ?, ?)"),
            {code, hardwareId, m_clock.stamp(), nullableText(peer), nullableText(peer)});
        if (query.numRowsAffected() == 1)
            return code;
    }
    throw DbError("no free pairing code found");
}

std::optional<Screen> Store::screen(const QString& code) const {
    // The values below are read by position, so a new column belongs at the end of this list or
    // all later indexes shift.
    QSqlQuery query = m_db.exec(
        QStringLiteral("SELECT code, hardware_id, created_at, claimed, playlist, tz_offset_min, token_hash,"
                       " token_issued_at, last_token_state, token_absent, token_valid, token_invalid,"
                       " issued_peer, token_open_until, device_peer, successor_token_hash"
                       " FROM screens WHERE code = ?"),
        {code});
    if (!query.next())
        return std::nullopt;
    Screen screen;
    screen.code = query.value(0).toString();
    screen.hardwareId = query.value(1).toString();
    screen.createdAt = query.value(2).toString();
    screen.claimed = query.value(3).toInt() != 0;
    screen.playlist = query.value(4).toString();
    // NULL means the offset is not known, which differs from a stored 0, a screen on UTC.
    if (!query.value(5).isNull())
        screen.tzOffsetMinutes = query.value(5).toInt();
    // Only the presence of a hash is passed on, not the hash itself. A NULL column reads as empty
    // text, so it counts as no token.
    screen.hasToken = !query.value(6).toString().isEmpty();
    screen.tokenIssuedAt = query.value(7).toString();
    screen.lastTokenState = query.value(8).toString();
    screen.tokenAbsent = query.value(9).toLongLong();
    screen.tokenValid = query.value(10).toLongLong();
    screen.tokenInvalid = query.value(11).toLongLong();
    screen.issuedPeer = query.value(12).toString();
    screen.tokenOpenUntil = query.value(13).toString();
    screen.devicePeer = query.value(14).toString();
    screen.hasSuccessorToken = !query.value(15).toString().isEmpty();
    return screen;
}

bool Store::exists(const QString& code) const {
    QSqlQuery query = m_db.exec(QStringLiteral("SELECT 1 FROM screens WHERE code = ?"), {code});
    return query.next();
}

QStringList Store::codes() const {
    // Stamps have whole seconds, so the code settles the order of screens created in the same
    // second.
    QSqlQuery query = m_db.exec(QStringLiteral("SELECT code FROM screens ORDER BY created_at, code"));
    QStringList result;
    while (query.next())
        result.append(query.value(0).toString());
    return result;
}

int Store::screenCount() const {
    QSqlQuery query = m_db.exec(QStringLiteral("SELECT COUNT(*) FROM screens"));
    return query.next() ? query.value(0).toInt() : 0;
}

// Also creates the row when the code was never issued. Such a row has no device_peer, so until a
// token is used mayIssueWithoutToken has only the time window to go by. For an existing row the
// creation time, the peers and the token hashes stay as they are; pairing again replaces the
// playlist and starts the window anew.
void Store::pair(const QString& code, const QString& playlist) {
    const QString openUntil = m_clock.now().addSecs(kReissueSecs).toString(kDateTimeFormat);
    m_db.exec(QStringLiteral("INSERT INTO screens (code, created_at, claimed, playlist, token_open_until)"
                             " VALUES (?, ?, 1, ?, ?)"
                             " ON CONFLICT(code) DO UPDATE SET claimed = 1, playlist = excluded.playlist,"
                             " token_open_until = excluded.token_open_until"),
              {code, m_clock.stamp(), nullableText(playlist), openUntil});
}

// The row stays, with its token hashes and counts, so the same code can be paired again. False
// means that the code is unknown; a screen that was not paired still gives true, since SQLite
// counts matched rows even when their values do not change.
bool Store::unpair(const QString& code) {
    const QSqlQuery query =
        m_db.exec(QStringLiteral("UPDATE screens SET claimed = 0, playlist = NULL WHERE code = ?"), {code});
    return query.numRowsAffected() > 0;
}

// An unknown code matches no row, and nothing is stored.
void Store::setTzOffset(const QString& code, int minutes) {
    m_db.exec(QStringLiteral("UPDATE screens SET tz_offset_min = ? WHERE code = ?"), {minutes, code});
}

// Replaces the body of an existing name, so there is one row for each name. The body passes
// through QString and has to be UTF-8: bytes that are not would come back from playlist() as
// replacement characters.
void Store::putPlaylist(const QString& name, const QByteArray& body) {
    m_db.exec(QStringLiteral(
                  "INSERT INTO playlists (name, body, updated_at) VALUES (?, ?, ?)"
                  " ON CONFLICT(name) DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at"),
              {name, QString::fromUtf8(body), m_clock.stamp()});
}

std::optional<QByteArray> Store::playlist(const QString& name) const {
    QSqlQuery query = m_db.exec(QStringLiteral("SELECT body FROM playlists WHERE name = ?"), {name});
    // A missing playlist gives nullopt, while one stored with an empty body gives an empty array.
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString().toUtf8();
}

QStringList Store::playlistNames() const {
    QSqlQuery query = m_db.exec(QStringLiteral("SELECT name FROM playlists ORDER BY name"));
    QStringList result;
    while (query.next())
        result.append(query.value(0).toString());
    return result;
}

// Replaces the whole list of the screen; an empty list clears it.
void Store::setSchedules(const QString& code, const QList<ScheduleEntry>& entries) {
    // The delete and the inserts belong together: without the transaction a failure halfway would
    // leave the screen with part of its schedule.
    m_db.transaction([&] {
        m_db.exec(QStringLiteral("DELETE FROM schedules WHERE code = ?"), {code});
        for (const ScheduleEntry& entry : entries) {
            // The format has whole seconds and no zone, so milliseconds are dropped and the wall
            // time is stored as it stands.
            m_db.exec(QStringLiteral(
                          "INSERT INTO schedules (code, start_at, end_at, playlist) VALUES (?, ?, ?, ?)"),
                      {code, entry.start.toString(kDateTimeFormat), entry.end.toString(kDateTimeFormat),
                       entry.playlist});
        }
    });
}

QList<ScheduleEntry> Store::schedules(const QString& code) const {
    // Ids grow in the order of insertion, so this returns the order given to setSchedules.
    // ScheduleBook relies on it when two windows start at the same time.
    QSqlQuery query = m_db.exec(
        QStringLiteral("SELECT start_at, end_at, playlist FROM schedules WHERE code = ? ORDER BY id"),
        {code});
    QList<ScheduleEntry> result;
    while (query.next()) {
        ScheduleEntry entry;
        // The text names no zone, so it is read as local time.
        entry.start = QDateTime::fromString(query.value(0).toString(), kDateTimeFormat);
        entry.end = QDateTime::fromString(query.value(1).toString(), kDateTimeFormat);
        entry.playlist = query.value(2).toString();
        // An entry with an unreadable time is left out, because ScheduleBook calculates with both
        // ends.
        if (entry.start.isValid() && entry.end.isValid())
            result.append(entry);
    }
    return result;
}

// Returns the token itself, which cannot be read back later because only its hash is kept. A
// screen without a token gets this one as current. Otherwise it waits as successor while the old
// one stays valid, and issuing again before it is used replaces the waiting one.
QByteArray Store::issueDeviceToken(const QString& code) {
    const QByteArray token = randomToken();
    const QString hash = QString::fromLatin1(sha256Hex(token));
    const QString now = m_clock.stamp();
    // SQL evaluates the right-hand sides against the row as it was, so each test sees the old
    // token_hash although the same statement sets it. With no hash stored, a new hash B becomes
    // token_hash and the successor stays NULL; with A stored, A stays and B becomes the successor.
    // Either way the window opened by pair is closed, so it serves for one token.
    m_db.exec(QStringLiteral("UPDATE screens SET"
                             " successor_token_hash = CASE WHEN token_hash IS NULL THEN NULL ELSE ? END,"
                             " successor_issued_at = CASE WHEN token_hash IS NULL THEN NULL ELSE ? END,"
                             " token_issued_at = CASE WHEN token_hash IS NULL THEN ? ELSE token_issued_at END,"
                             " token_hash = COALESCE(token_hash, ?), token_open_until = NULL"
                             " WHERE code = ?"),
              {hash, now, now, hash, code});
    return token;
}

// Decides whether a screen that presents no token may be given one. It only reads;
// issueDeviceToken is what closes the window.
bool Store::mayIssueWithoutToken(const Screen& screen, const QString& peer) const {
    // Compared as text: "2030-01-01 09:59:59" sorts before "2030-01-01 10:00:00". At the closing
    // second itself the window is already shut.
    const bool windowOpen = !screen.tokenOpenUntil.isEmpty() && m_clock.stamp() < screen.tokenOpenUntil;
    // No address is known to compare with, so the window alone decides.
    if (screen.devicePeer.isEmpty())
        return windowOpen;
    // Addresses are compared by the key that the rate limiter derives from them, not as text.
    if (RateLimiter::clientKey(QHostAddress(screen.devicePeer)) != RateLimiter::clientKey(QHostAddress(peer)))
        return false;
    // From the known client, a first token needs no window; a replacement for an existing token
    // does.
    return !screen.hasToken || windowOpen;
}

// Changes nothing, unlike useDeviceToken. An unknown code gives the same answer as a wrong token.
TokenState Store::checkDeviceToken(const QString& code, const QByteArray& presented) const {
    if (presented.isEmpty())
        return TokenState::Absent;
    QSqlQuery query = m_db.exec(
        QStringLiteral("SELECT token_hash, successor_token_hash FROM screens WHERE code = ?"), {code});
    if (!query.next())
        return TokenState::Invalid;
    // The columns hold hex hashes, so the presented token is hashed the same way before it is
    // compared.
    const QByteArray hash = sha256Hex(presented);
    const QByteArray current = query.value(0).toString().toLatin1();
    const QByteArray successor = query.value(1).toString().toLatin1();
    // Both are compared, so that the time taken does not tell which one matched.
    const bool isCurrent = !current.isEmpty() && constantTimeEquals(hash, current);
    const bool isSuccessor = !successor.isEmpty() && constantTimeEquals(hash, successor);
    return isCurrent || isSuccessor ? TokenState::Valid : TokenState::Invalid;
}

// Checks like checkDeviceToken, and on success also records the use: it promotes a successor and
// remembers the address. A missing or wrong token leaves the row untouched.
TokenState Store::useDeviceToken(const QString& code, const QByteArray& presented, const QString& peer) {
    if (presented.isEmpty())
        return TokenState::Absent;
    QSqlQuery query = m_db.exec(
        QStringLiteral("SELECT successor_token_hash FROM screens WHERE code = ?"), {code});
    const QByteArray successor = query.next() ? query.value(0).toString().toLatin1() : QByteArray();
    if (checkDeviceToken(code, presented) != TokenState::Valid)
        return TokenState::Invalid;
    // Presenting the successor shows that the screen has received it, so it becomes current and
    // the old token stops working. With A current and B waiting, A is accepted until B is first
    // used; a screen that never got the reply carrying B can therefore go on with A.
    if (!successor.isEmpty() && constantTimeEquals(sha256Hex(presented), successor)) {
        m_db.exec(QStringLiteral("UPDATE screens SET token_hash = successor_token_hash,"
                                 " token_issued_at = successor_issued_at, successor_token_hash = NULL,"
                                 " successor_issued_at = NULL WHERE code = ?"),
                  {code});
    }
    // IS NOT also holds when device_peer is NULL, where <> would give NULL and skip the row. An
    // unchanged address matches nothing, which saves a write.
    m_db.exec(QStringLiteral("UPDATE screens SET device_peer = ? WHERE code = ? AND device_peer IS NOT ?"),
              {peer, code, peer});
    return TokenState::Valid;
}

// Counts in SQL instead of reading, adding and writing back, so the count and the last state
// change together in one statement.
void Store::noteTokenState(const QString& code, TokenState state) {
    QString sql;
    switch (state) {
    case TokenState::Absent:
        sql = QStringLiteral(
            "UPDATE screens SET last_token_state = ?, token_absent = token_absent + 1 WHERE code = ?");
        break;
    case TokenState::Valid:
        sql = QStringLiteral(
            "UPDATE screens SET last_token_state = ?, token_valid = token_valid + 1 WHERE code = ?");
        break;
    case TokenState::Invalid:
        sql = QStringLiteral(
            "UPDATE screens SET last_token_state = ?, token_invalid = token_invalid + 1 WHERE code = ?");
        break;
    }
    // All three statements take the state and then the code, so they can share this call.
    m_db.exec(sql, {tokenStateName(state), code});
}

// Works like putPlaylist on a table of its own, so a document and a playlist may have the same
// name. The body has to be UTF-8 here too.
void Store::putDocument(const QString& name, const QByteArray& body) {
    m_db.exec(QStringLiteral(
                  "INSERT INTO documents (name, body, updated_at) VALUES (?, ?, ?)"
                  " ON CONFLICT(name) DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at"),
              {name, QString::fromUtf8(body), m_clock.stamp()});
}

std::optional<QByteArray> Store::document(const QString& name) const {
    QSqlQuery query = m_db.exec(QStringLiteral("SELECT body FROM documents WHERE name = ?"), {name});
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString().toUtf8();
}

// Returns false when the dedupe key was already stored for this code and kind, and throws
// RecordTooLarge before anything is written. The size is measured on the JSON text, the same text
// that is stored.
bool Store::addRecord(const QString& code, const QString& kind, const Json& data, const QString& dedupeKey) {
    const QByteArray text = dumpJson(data);
    if (text.size() > recordByteLimit(kind))
        throw RecordTooLarge(QStringLiteral("a %1 record may take at most %2 bytes")
                                 .arg(kind)
                                 .arg(recordByteLimit(kind))
                                 .toStdString());
    // The unique index on code, kind and dedupe_key makes a repeat change no row. A record without
    // a key is stored with NULL and always goes in. Once a record has been trimmed away its key is
    // free again, so a very late repeat is stored as new.
    const QSqlQuery insert =
        m_db.exec(QStringLiteral("INSERT OR IGNORE INTO records (code, kind, received_at, dedupe_key, data)"
                                 " VALUES (?, ?, ?, ?, ?)"),
                  {code, kind, m_clock.stamp(), nullableText(dedupeKey), QString::fromUtf8(text)});
    if (insert.numRowsAffected() != 1)
        return false;
    // Keeps the newest by id: the 21st log record of a screen pushes out the first.
    m_db.exec(
        QStringLiteral("DELETE FROM records WHERE code = ? AND kind = ? AND id NOT IN"
                       " (SELECT id FROM records WHERE code = ? AND kind = ? ORDER BY id DESC LIMIT ?)"),
        {code, kind, code, kind, recordCap(kind)});
    // Adds up sizes from the newest record back and deletes those where the sum passes the cap.
    // Five logs of 2 MiB give 2, 4, 6, 8 and 10 MiB, so only the oldest goes. The cast to BLOB
    // makes length count bytes; on text it would count characters.
    m_db.exec(QStringLiteral("DELETE FROM records WHERE id IN (SELECT id FROM (SELECT id, SUM(length(CAST(data AS BLOB)))"
                             " OVER (ORDER BY id DESC) AS kept FROM records WHERE code = ? AND kind = ?)"
                             " WHERE kept > ?)"),
              {code, kind, recordByteCap(kind)});
    return true;
}

QList<StoredRecord> Store::records(const QString& code, const QString& kind) const {
    // Oldest first, in the order of arrival.
    QSqlQuery query = m_db.exec(
        QStringLiteral("SELECT id, received_at, data FROM records WHERE code = ? AND kind = ? ORDER BY id"),
        {code, kind});
    QList<StoredRecord> result;
    while (query.next()) {
        StoredRecord record;
        record.id = query.value(0).toLongLong();
        record.receivedAt = query.value(1).toString();
        // Data that does not parse gives a default Json, so the record still appears with its id
        // and time.
        record.data = parseJson(query.value(2).toString().toUtf8(), "stored record").value_or(Json());
        result.append(std::move(record));
    }
    return result;
}

} // namespace qb::service
