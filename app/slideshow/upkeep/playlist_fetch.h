#pragma once

#include "core/clock.h"
#include "playlist/playlist_reading.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qb {

class Endpoints;
class HttpAccess;

// The one way a screen's playlist upkeep asks the server for its playlist, the normal one or the
// one in effect at a given time: the request within its limit, the stale checks between the
// steps, the reply's status, and the body read through the bounded playlist reader. It answers
// the reply as read, or the reason there is none; what to log and do about it is the asker's.
class PlaylistFetch {
public:
    static constexpr Duration kLimit = std::chrono::seconds(30);

    enum class Reason {
        Fetched,  // a 200 reply that is a JSON list: `reply` holds its header, slides and signature
        Stale,    // the asker is gone, or no longer wants the answer
        NoAnswer, // nothing within kLimit (fault says so)
        Failed,   // the request failed (fault: its error)
        Status,   // a reply other than 200 (status and body)
        NotAList, // a 200 reply that is not a JSON list, refused or of another type (reply.typeName)
    };

    struct Request {
        // The playlist in effect at this time (the time-stamped fetch); none: the normal playlist.
        std::optional<QDateTime> at;
        // A body already at hand (a playlist fetched ahead, the saved one): read as a 200 reply.
        std::optional<QByteArray> inHand;
        // Names the reader in the log line of a refused body.
        const char* reader = "playlist reply";
        bool withSignature = true;
        // The answer is stale once the asker is gone (checked after every wait).
        const QObject* asker = nullptr;
        // The body is read, and its reading answered, only while this holds (empty: always).
        std::function<bool()> wanted;
    };

    struct Result {
        Reason reason = Reason::Stale;
        int status = 0;
        QByteArray body;
        QString fault;
        PlaylistReading::Reply reply;

        bool fetched() const { return reason == Reason::Fetched; }
        // No reply to act on came: the request failed, or nothing came in time.
        bool failed() const { return reason == Reason::NoAnswer || reason == Reason::Failed; }
    };

    PlaylistFetch(Clock& clock, HttpAccess& http, const Endpoints& endpoints, QString pairingCode);

    // The object may end while a fetch runs: a fetch only reads it before its first wait.
    QCoro::Task<Result> fetch(Request request) const;

private:
    Clock& m_clock;
    HttpAccess& m_http;
    const Endpoints& m_endpoints;
    QString m_pairingCode;
};

} // namespace qb
