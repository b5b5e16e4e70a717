/*
 * Picks the way to keep the display awake by platform and answers an error text, empty when there
 * is nothing to report. On Linux the request goes over the session bus without blocking the event
 * loop.
 */
#include "wake_lock.h"

#include "core/platform_info.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>

#include <memory>

namespace qb {

namespace {
QCoro::Task<QString> inhibitScreenSaver()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return QStringLiteral("no D-Bus session bus");
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    msg << QStringLiteral("Quillbeam") << QStringLiteral("Playing signage");
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(msg));
    // The call may already have finished, for instance with an immediate error, and then there is
    // nothing to wait for.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    // The number in the reply is the inhibition's cookie. It is not kept, so the inhibition lasts
    // until the player's bus connection ends.
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError())
        co_return reply.error().message();
    co_return QString();
}
} // namespace

QCoro::Task<QString> enableWakeLock(const PlatformInfo& platform)
{
    if (platform.isWindows())
        co_return QString(); // the start-up's native keep-awake call does it and reports whether it ran
    if (platform.isLinux())
        co_return co_await inhibitScreenSaver();
    co_return QStringLiteral("no wake lock service here");
}

} // namespace qb
