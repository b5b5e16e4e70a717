#pragma once

#include "database.h"
#include "json_body.h"
#include "play_store.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace qb::service {

class ServiceClock;

// A record larger than its kind allows.
class RecordTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a request presented its device token ("X-TV-Token").
enum class TokenState { Absent, Valid, Invalid };
QString tokenStateName(TokenState state);

struct Screen {
    QString code;
    QString hardwareId;
    QString createdAt;
    bool claimed = false;
    QString playlist; // "" when claimed without a playlist, or not claimed
    std::optional<int> tzOffsetMinutes;
    bool hasToken = false;
    QString tokenIssuedAt;
    QString lastTokenState;
    qint64 tokenAbsent = 0;
    qint64 tokenValid = 0;
    qint64 tokenInvalid = 0;
    // The address that asked "/pair_id.php" for the code ("" for codes made on the dashboard).
    QString issuedPeer;
    // Where the screen's device is: the address that asked for the code, then the address of the
    // latest request that presented the screen's device token ("" while neither is known).
    QString devicePeer;
    // Until when the device may fetch a new token without the current one (set by a pairing on the
    // dashboard); "" when closed.
    QString tokenOpenUntil;
    // A newer token has been issued but not used yet; the current one stays valid until it is.
    bool hasSuccessorToken = false;
};

// A schedule window in the service's local time.
struct ScheduleEntry {
    QDateTime start;
    QDateTime end;
    QString playlist;
};

struct StoredRecord {
    qint64 id = 0;
    QString receivedAt;
    Json data;
};

// Everything the service keeps: screens and their pairing, playlists, schedules, token hashes,
// documents (menu, version, location) and what the screens sent. Throws DbError when SQLite fails.
class Store {
public:
    Store(Database& db, const ServiceClock& clock);

    static QList<Migration> migrations();

    // Record kinds, and how many of each one code keeps (the oldest are dropped).
    static constexpr const char* kLog = "log";
    static constexpr const char* kHealth = "health";
    static constexpr const char* kPower = "power";
    static constexpr const char* kLocation = "location";
    static constexpr const char* kUpdate = "update";
    static constexpr const char* kCounter = "counter"; // play counts: kept by plays(), with these caps
    static constexpr const char* kRequest = "request";
    static int recordCap(const QString& kind);
    // How many bytes (of stored JSON) one record of a kind may take, and how many all records of
    // one code and kind may take together (the oldest are dropped first).
    static qint64 recordByteLimit(const QString& kind);
    static qint64 recordByteCap(const QString& kind);

    // Screens
    // peer: the address of the request that asked for the code; its first device token goes there.
    QString issueCode(const QString& hardwareId, const QString& peer = {});
    std::optional<Screen> screen(const QString& code) const;
    bool exists(const QString& code) const;
    QStringList codes() const;
    int screenCount() const;
    // Claims the code with a playlist ("" = claimed without one); an unknown code is created. The
    // screen's device may then fetch one new token without the current one, until kReissueSecs
    // have passed (see mayIssueWithoutToken): a screen that lost its token is brought back by
    // pairing it again.
    void pair(const QString& code, const QString& playlist);
    // Back to "not claimed"; false when the code is unknown.
    bool unpair(const QString& code);
    void setTzOffset(const QString& code, int minutes);

    // Playlists: the reply body as stored JSON text.
    void putPlaylist(const QString& name, const QByteArray& body);
    std::optional<QByteArray> playlist(const QString& name) const;
    QStringList playlistNames() const;

    // Schedules replace each other as a whole per code.
    void setSchedules(const QString& code, const QList<ScheduleEntry>& entries);
    QList<ScheduleEntry> schedules(const QString& code) const;

    // Device tokens: the token is returned once; only its SHA-256 is kept. The screen's first token
    // is current at once; a later one is its successor: the current token stays valid until the
    // successor is presented for the first time (useDeviceToken), which ends the current one. A
    // newer successor replaces an unused one. Issuing a token closes the window that a pairing on
    // the dashboard opened.
    QByteArray issueDeviceToken(const QString& code);
    // Whether a request from peer that presents no valid token may act as the screen (and be given
    // its device token): only from where the screen's device is (Screen::devicePeer, the same
    // client as RateLimiter::clientKey counts them), before the screen's first token or while a
    // dashboard pairing keeps the window open. A code made on the dashboard, which no device asked
    // for, lets in the first device while that window is open.
    bool mayIssueWithoutToken(const Screen& screen, const QString& peer) const;
    // How a request presented the code's device token: the current one and an unused successor
    // are both valid. Changes nothing.
    TokenState checkDeviceToken(const QString& code, const QByteArray& presented) const;
    // The same for a request that acts as the screen: a successor presented for the first time
    // becomes the current token (the one before it stops working), and a valid token records
    // peer as where the screen's device is.
    TokenState useDeviceToken(const QString& code, const QByteArray& presented, const QString& peer);
    void noteTokenState(const QString& code, TokenState state);

    // Documents by name.
    void putDocument(const QString& name, const QByteArray& body);
    std::optional<QByteArray> document(const QString& name) const;

    // Adds a record; with a dedupe key, a second record of the same code, kind and key is ignored
    // (false). Older records beyond the kind's caps (count and bytes) are dropped. Throws
    // RecordTooLarge for a record above recordByteLimit().
    bool addRecord(const QString& code, const QString& kind, const Json& data, const QString& dedupeKey = {});
    QList<StoredRecord> records(const QString& code, const QString& kind) const;

    // The play counts the screens posted.
    PlayStore& plays() { return m_plays; }
    const PlayStore& plays() const { return m_plays; }

    template <typename Fn> auto transaction(Fn&& fn) { return m_db.transaction(std::forward<Fn>(fn)); }

    // How long a dashboard pairing lets the device fetch a new token without the current one.
    static constexpr qint64 kReissueSecs = 24 * 3600;

private:
    Database& m_db;
    const ServiceClock& m_clock;
    PlayStore m_plays;
};

} // namespace qb::service
