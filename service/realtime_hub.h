#pragma once

#include "json_body.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>

namespace qb::service {

class RealtimeSession;

// The channels of the real-time service: for each, its position (a random epoch and the offset of
// its last publication), the last publications within a count and an age, and the sessions
// subscribed to it. Publishing hands one ready frame to every subscriber; a subscriber that comes
// back with the epoch and offset it last saw gets what it missed, when that is still kept.
class RealtimeHub {
public:
    using MsNow = std::function<qint64()>; // a monotonic clock in milliseconds

    struct Options {
        int historySize = 20;
        qint64 historyTtlMs = 300000;
    };
    struct Publication {
        quint64 offset = 0;
        Json data;
        qint64 atMs = 0;
    };
    struct Position {
        QString epoch;
        quint64 offset = 0;
    };
    struct Recovery {
        bool recovered = false;
        QList<Publication> publications; // in order, only when recovered
    };

    RealtimeHub(Options options, MsNow now);

    Position position(const QString& channel);
    // What a subscriber that last saw (epoch, offset) missed; not recovered when the epoch differs
    // or a publication after offset is no longer kept.
    Recovery recover(const QString& channel, const QString& epoch, quint64 offset);

    void subscribe(const QString& channel, RealtimeSession* session);
    void unsubscribe(const QString& channel, RealtimeSession* session);
    QList<RealtimeSession*> subscribers(const QString& channel) const;

    // Keeps data in the channel's history and sends it to its subscribers; the new offset.
    quint64 publish(const QString& channel, const Json& data, int* delivered = nullptr);

    // Forgets publications past their age and channels with neither history nor subscribers.
    void sweep();
    int channelCount() const { return int(m_channels.size()); }

    // {"push":{"channel":…,"pub":{"data":…,"offset":…}}}
    static QByteArray publicationPush(const QString& channel, const Publication& publication);
    static Json publicationJson(const Publication& publication);

private:
    struct Channel {
        QString epoch;
        quint64 offset = 0;
        std::deque<Publication> history;
        QSet<RealtimeSession*> subscribers;
    };
    Channel& channel(const QString& name);
    void trim(Channel& channel) const;

    Options m_options;
    MsNow m_now;
    QHash<QString, Channel> m_channels;
};

} // namespace qb::service
