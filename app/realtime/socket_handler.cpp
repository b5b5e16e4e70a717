/*
 * Ties a pairing code to its device token and real-time connection, and routes the commands that
 * come back. A new code and an explicit connect run the same coroutine, which waits for the token
 * before it starts the connection. Commands take the opposite path into dispatch, which handles
 * some words itself and gives the rest to the one registered handler.
 */
#include "socket_handler.h"

#include "core/detached_task.h"
#include "core/error_text.h"
#include "core/print.h"
#include "net/tv_auth.h"
#include "realtime_handler.h"

#include <QPointer>

#include <cstdlib>

namespace qb {

SocketHandler::SocketHandler(TvAuth& tvAuth, RealtimeHandler* realtime, QObject* parent)
    : QObject(parent)
    , m_tvAuth(tvAuth)
    , m_realtime(realtime)
{
    if (m_realtime)
        m_realtime->setDelivery([this](const QString& cmd) { dispatch(cmd); });
}

void SocketHandler::setPairingId(const QString& code)
{
    if (code == m_uniqueId)
        return;
    m_uniqueId = code;
    appPrint(QStringLiteral("SocketHandler pairingId set to: ") + code);
    detachTask(ensureTokenThenStart(code), QStringLiteral("Device token for ") + code);
}

void SocketHandler::connect()
{
    if (m_uniqueId.isEmpty())
        return;
    detachTask(ensureTokenThenStart(m_uniqueId), QStringLiteral("Device token for ") + m_uniqueId);
}

QCoro::Task<> SocketHandler::ensureTokenThenStart(QString code)
{
    // This object may be destroyed while the token request is pending, so the guard is tested
    // before any member is read.
    const QPointer<SocketHandler> self(this);
    co_await m_tvAuth.ensure(code); // never fails; a failed request is asked again at the next attempt
    if (self && m_realtime)
        m_realtime->start(code);
}

void SocketHandler::setCommandHandler(const void* owner, CommandHandler handler)
{
    m_handlerOwner = owner;
    m_handler = std::move(handler);
}

void SocketHandler::clearCommandHandler(const void* owner)
{
    // A late clear from a replaced screen must not remove its successor's handler.
    if (owner != m_handlerOwner)
        return;
    m_handlerOwner = nullptr;
    m_handler = nullptr;
}

void SocketHandler::dispatch(const QString& cmd)
{
    appPrint(QStringLiteral("Message for this receiver: ") + cmd);
    // Only the comparisons use this form; the handler receives the command as it arrived.
    const QString word = cmd.trimmed().toLower();
    if (word == QLatin1String("tvtoken")) {
        if (!m_uniqueId.isEmpty())
            detachTask(m_tvAuth.renew(m_uniqueId), QStringLiteral("Device token renewal"));
        return;
    }
    if (word == QLatin1String("refresh") && m_realtime) {
        // A dropped refresh does not move the mark: after one at 0 ms, one at 2000 is dropped and
        // one at 3100 runs.
        const qint64 nowMs = m_realtime->clock().epochMs();
        if (m_lastRefreshAtMs && std::llabs(nowMs - *m_lastRefreshAtMs) < kRefreshRepeatMs) {
            appPrint(QStringLiteral("🔁 refresh abhi abhi hua — dobara nahi"));
            return;
        }
        m_lastRefreshAtMs = nowMs;
    }
    if (!m_handler)
        return; // no slideshow screen: nobody to act
    // A copy: the handler may replace itself while it runs.
    const CommandHandler handler = m_handler;
    try {
        handler(cmd);
    } catch (...) {
        appPrint(QStringLiteral("Command handler error: ") + currentErrorText());
    }
}

} // namespace qb
