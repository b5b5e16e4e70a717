/*
 * Keeps the channels in memory and fans publications out to the subscribed sessions. Channels come
 * into being on first use through channel(), which also trims their history, so callers see no
 * publication past its age. publish numbers the data, stores it and sends one serialized frame to
 * all subscribers; recover compares a returning subscriber's position with what is stored.
 * Sessions are held as plain pointers that the hub does not own, so a session has to unsubscribe
 * before it is destroyed.
 */
#include "realtime_hub.h"

#include "realtime_session.h"
#include "secrets.h"

namespace qb::service {

RealtimeHub::RealtimeHub(Options options, MsNow now)
    : m_options(options)
    , m_now(std::move(now)) {}

// The returned reference points into the hash table, so it must not be used after another channel
// is inserted or erased.
RealtimeHub::Channel& RealtimeHub::channel(const QString& name) {
    auto it = m_channels.find(name);
    if (it == m_channels.end()) {
        it = m_channels.insert(name, Channel{});
        // A channel made anew (first use, a service restart, forgotten when idle) never matches
        // a position from before: a subscriber learns that it may have missed publications.
        it->epoch = QString::fromLatin1(randomToken(6));
    }
    trim(*it);
    return *it;
}

// Publications are appended in time order, so removing from the front until one fits both limits
// is enough. The channel's offset is untouched: numbering goes on even when the history is empty.
void RealtimeHub::trim(Channel& channel) const {
    const qint64 oldest = m_now() - m_options.historyTtlMs;
    while (!channel.history.empty() &&
           (channel.history.size() > size_t(m_options.historySize) || channel.history.front().atMs < oldest))
        channel.history.pop_front();
}

RealtimeHub::Position RealtimeHub::position(const QString& name) {
    const Channel& ch = channel(name);
    return Position{ch.epoch, ch.offset};
}

RealtimeHub::Recovery RealtimeHub::recover(const QString& name, const QString& epoch, quint64 offset) {
    const Channel& ch = channel(name);
    Recovery recovery;
    if (epoch != ch.epoch || offset > ch.offset)
        return recovery;
    // With offsets 5 to 8 kept, a subscriber that last saw 4 gets all four, but one that last saw
    // 3 has lost number 4 and is not recovered. With nothing kept and the channel at 8, firstKept
    // is 9, so only a subscriber already at 8 counts as recovered, with an empty list.
    const quint64 firstKept = ch.history.empty() ? ch.offset + 1 : ch.history.front().offset;
    if (offset + 1 < firstKept)
        return recovery;
    recovery.recovered = true;
    for (const Publication& publication : ch.history) {
        if (publication.offset > offset)
            recovery.publications.append(publication);
    }
    return recovery;
}

void RealtimeHub::subscribe(const QString& name, RealtimeSession* session) {
    channel(name).subscribers.insert(session);
}

// Looks the name up without channel(), so leaving a forgotten channel does not create it again.
void RealtimeHub::unsubscribe(const QString& name, RealtimeSession* session) {
    const auto it = m_channels.find(name);
    if (it != m_channels.end())
        it->subscribers.remove(session);
}

QList<RealtimeSession*> RealtimeHub::subscribers(const QString& name) const {
    const auto it = m_channels.constFind(name);
    return it == m_channels.cend() ? QList<RealtimeSession*>() : it->subscribers.values();
}

quint64 RealtimeHub::publish(const QString& name, const Json& data, int* delivered) {
    Channel& ch = channel(name);
    // The offset is raised before use, so the first publication is number 1 and 0 means that
    // nothing has been published yet.
    Publication publication{++ch.offset, data, m_now()};
    ch.history.push_back(publication);
    trim(ch);
    const QByteArray frame = publicationPush(name, publication);
    // A session may close itself while it is sent to (a full send queue): send to a copy.
    const QList<RealtimeSession*> targets = ch.subscribers.values();
    for (RealtimeSession* session : targets)
        session->sendFrame(frame);
    if (delivered)
        *delivered = int(targets.size());
    return publication.offset;
}

void RealtimeHub::sweep() {
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        trim(*it);
        // Erasing also drops the epoch and the offset. A channel with subscribers stays, since its
        // entry holds the only list of whom to send to.
        if (it->subscribers.isEmpty() && it->history.empty())
            it = m_channels.erase(it);
        else
            ++it;
    }
}

Json RealtimeHub::publicationJson(const Publication& publication) {
    Json pub = Json::object();
    pub["data"] = publication.data;
    pub["offset"] = publication.offset;
    return pub;
}

QByteArray RealtimeHub::publicationPush(const QString& channel, const Publication& publication) {
    Json push = Json::object();
    push["channel"] = channel.toStdString();
    push["pub"] = publicationJson(publication);
    Json frame = Json::object();
    frame["push"] = std::move(push);
    return dumpJson(frame);
}

} // namespace qb::service
