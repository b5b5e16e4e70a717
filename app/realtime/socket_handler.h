#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qb {

class RealtimeHandler;
class TvAuth;

// The device's side of the real-time channel, known by the pairing code: makes sure the code's
// device token is in place, starts the real-time connection for the code, and passes each command
// that arrives on to the command handler of the slideshow screen that registered last.
//
// Without a real-time handler (tests of the pairing flow) it only ensures the device token.
class SocketHandler : public QObject {
    Q_OBJECT

public:
    using CommandHandler = std::function<void(const QString& cmd)>;

    static constexpr qint64 kRefreshRepeatMs = 3000;

    explicit SocketHandler(TvAuth& tvAuth, RealtimeHandler* realtime = nullptr, QObject* parent = nullptr);

    // A new code: remembered, logged, its device token ensured and then (whether a token came or
    // not) the real-time connection started for it. The same code again does nothing.
    void setPairingId(const QString& code);
    // With a known code: ensures its device token, then starts the connection. Without one: nothing.
    void connect();

    // The screen `owner` takes the commands from now on; a replacing screen registers before the
    // old one is disposed, so clearing only clears the handler the owner itself registered.
    void setCommandHandler(const void* owner, CommandHandler handler);
    void clearCommandHandler(const void* owner);
    bool hasCommandHandler() const { return bool(m_handler); }

    // A command from the channel: "tvtoken" renews the device token, a "refresh" less than
    // 3 seconds from the last one is dropped, every other goes to the command handler (none: dropped).
    void dispatch(const QString& cmd);

    QString uniqueId() const { return m_uniqueId; }

private:
    QCoro::Task<> ensureTokenThenStart(QString code);

    TvAuth& m_tvAuth;
    RealtimeHandler* m_realtime;
    QString m_uniqueId;
    const void* m_handlerOwner = nullptr;
    CommandHandler m_handler;
    std::optional<qint64> m_lastRefreshAtMs;
};

} // namespace qb
