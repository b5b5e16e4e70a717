#include "socket_handler.h"

#include "core/print.h"
#include "net/tv_auth.h"

namespace qb {

SocketHandler::SocketHandler(TvAuth& tvAuth, QObject* parent)
    : QObject(parent)
    , m_tvAuth(tvAuth)
{
}

void SocketHandler::setPairingId(const QString& code)
{
    if (code == m_uniqueId)
        return;
    m_uniqueId = code;
    appPrint(QStringLiteral("SocketHandler pairingId set to: ") + code);
    ensureToken(&m_tvAuth, code);
}

void SocketHandler::connect()
{
    if (m_uniqueId.isEmpty())
        return;
    ensureToken(&m_tvAuth, m_uniqueId);
}

QCoro::Task<> SocketHandler::ensureToken(TvAuth* tvAuth, QString code)
{
    // ensure() never fails; the guard keeps a surprise from escaping a detached task.
    try {
        co_await tvAuth->ensure(code);
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("⚠️ Device token for %1 failed: %2").arg(code, QString::fromUtf8(e.what())));
    }
}

} // namespace qb
