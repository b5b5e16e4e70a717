/*
 * Checks what a source may be before an engine gets it, and turns a player's opened() and failed()
 * signals into one awaitable answer. An empty answer means success, so each failure path must
 * yield some text.
 */
#include "video_player.h"

#include "core/async_wait.h"
#include "core/completion.h"
#include "net/media_address.h"

#include <QDir>

namespace qb {

QString playerKindName(PlayerKind kind)
{
    return kind == PlayerKind::Mpv ? QStringLiteral("mk") : QStringLiteral("exo");
}

std::optional<OpenableSource> openableSource(const VideoSource& source)
{
    if (source.local) {
        // A path with "://" in it could read as an engine's source name.
        if (source.source.isEmpty() || !QDir::isAbsolutePath(source.source)
            || source.source.contains(QLatin1String("://")))
            return std::nullopt;
        // The path is normalised as text: /cache/a/../b.mp4 becomes /cache/b.mp4.
        return OpenableSource{QDir::cleanPath(source.source), true};
    }
    const std::optional<QString> address = webMediaAddressText(source.source);
    if (!address)
        return std::nullopt;
    return OpenableSource{*address, false};
}

namespace {

QCoro::Task<QString> awaitOpenResult(Completion<QString> result)
{
    co_return co_await result.wait();
}

} // namespace

QCoro::Task<QString> waitUntilOpened(Clock& clock, VideoPlayer& player, Duration limit)
{
    Completion<QString> result;
    // Lives in the coroutine's frame: when the wait ends it is destroyed and both connections go
    // with it, so a later signal does nothing here.
    QObject context;
    QObject::connect(&player, &VideoPlayer::opened, &context, [result]() mutable { result.complete(QString()); });
    QObject::connect(&player, &VideoPlayer::failed, &context, [result](const QString& error) mutable {
        result.complete(error.isEmpty() ? QStringLiteral("unknown error") : error);
    });
    const std::optional<QString> answer = co_await withTimeout(clock, awaitOpenResult(result), limit);
    // The cast drops fractions: a limit of 2500 ms reads "not playing after 2 s".
    co_return answer ? *answer : QStringLiteral("not playing after ")
        + QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + QStringLiteral(" s");
}

} // namespace qb
