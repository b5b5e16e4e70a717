#pragma once

#include "core/json_reader.h"
#include "realtime/random_source.h"
#include "realtime/realtime_socket.h"

#include <QList>
#include <QPair>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <memory>
#include <random>

namespace qbtest {

using Json = nlohmann::ordered_json;

// What the client did with one socket; kept after the client has let the socket go.
struct SocketRecord {
    QUrl url;
    bool opened = false;       // open() called
    QList<QByteArray> sent;    // each send(), one message each
    std::optional<int> closedWithCode; // close() called by the client
};

// A socket whose server side the test plays: accept() opens it, serverSends() delivers a message,
// serverCloses() ends it as the peer or the network would.
class FakeRealtimeSocket final : public qb::RealtimeSocket {
    Q_OBJECT

public:
    explicit FakeRealtimeSocket(std::shared_ptr<SocketRecord> record) : m_record(std::move(record)) {}

    void open(const QUrl& url) override
    {
        m_record->url = url;
        m_record->opened = true;
    }
    void send(const QByteArray& text) override { m_record->sent << text; }
    void close(int code, const QString&) override { m_record->closedWithCode = code; }

    void accept() { Q_EMIT opened(); }
    void serverSends(const QByteArray& text) { Q_EMIT message(text); }
    void serverCloses(int code, const QString& reason) { Q_EMIT closed(code, reason); }

    SocketRecord& record() { return *m_record; }

private:
    std::shared_ptr<SocketRecord> m_record;
};

// Makes the fake sockets and keeps what each was asked to do.
class FakeSockets {
public:
    qb::RealtimeSocketFactory factory()
    {
        return [this] {
            auto record = std::make_shared<SocketRecord>();
            auto socket = std::make_unique<FakeRealtimeSocket>(record);
            records << record;
            live << QPointer<FakeRealtimeSocket>(socket.get());
            return std::unique_ptr<qb::RealtimeSocket>(std::move(socket));
        };
    }
    int count() const { return static_cast<int>(records.size()); }
    FakeRealtimeSocket* last() const { return live.isEmpty() ? nullptr : live.last().data(); }
    SocketRecord& lastRecord() const { return *records.last(); }

    QList<std::shared_ptr<SocketRecord>> records;
    QList<QPointer<FakeRealtimeSocket>> live;
};

// Randomness the test chooses: always the low end, always the high end, or seeded; every range
// asked for is recorded.
class TestRandom final : public qb::RandomSource {
public:
    enum class Pick { Low, High, Seeded };

    qint64 between(qint64 low, qint64 high) override
    {
        asked << qMakePair(low, high);
        given << choose(low, high);
        return given.last();
    }

    Pick pick = Pick::Low;
    std::mt19937_64 engine{20261218};
    QList<QPair<qint64, qint64>> asked;
    QList<qint64> given;

private:
    qint64 choose(qint64 low, qint64 high)
    {
        if (high <= low)
            return low;
        switch (pick) {
        case Pick::Low:
            return low;
        case Pick::High:
            return high;
        case Pick::Seeded:
            break;
        }
        return std::uniform_int_distribution<qint64>(low, high)(engine);
    }
};

inline QString jsonText(const Json& value)
{
    return QString::fromStdString(value.dump());
}

// The commands of one message the client sent, each parsed.
inline QList<Json> commandsIn(const QByteArray& message)
{
    QList<Json> commands;
    for (const QByteArray& part : message.split('\n'))
        commands << qb::JsonReader::parse(part, "test");
    return commands;
}

// The last command with `method` the client sent on this socket, or a discarded value.
inline Json lastCommand(const SocketRecord& record, const char* method)
{
    for (qsizetype i = record.sent.size() - 1; i >= 0; --i) {
        const QList<Json> commands = commandsIn(record.sent[i]);
        for (qsizetype j = commands.size() - 1; j >= 0; --j) {
            if (commands[j].is_object() && commands[j].contains(method))
                return commands[j];
        }
    }
    return Json(Json::value_t::discarded);
}

inline QByteArray replyTo(const Json& command, const char* method, const Json& result)
{
    Json reply = Json::object();
    reply["id"] = command["id"];
    reply[method] = result;
    return QByteArray::fromStdString(reply.dump());
}

inline QByteArray errorTo(const Json& command, int code, const char* message, bool temporary = false)
{
    Json error = {{"code", code}, {"message", message}};
    if (temporary)
        error["temporary"] = true;
    Json reply = Json::object();
    reply["id"] = command["id"];
    reply["error"] = error;
    return QByteArray::fromStdString(reply.dump());
}

inline QByteArray publication(const QString& channel, const Json& data, quint64 offset)
{
    const Json push = {{"push", {{"channel", channel.toStdString()}, {"pub", {{"data", data}, {"offset", offset}}}}}};
    return QByteArray::fromStdString(push.dump());
}

inline QByteArray unsubscribePush(const QString& channel, int code, const char* reason)
{
    const Json push = {{"push", {{"channel", channel.toStdString()}, {"unsubscribe", {{"code", code}, {"reason", reason}}}}}};
    return QByteArray::fromStdString(push.dump());
}

} // namespace qbtest
