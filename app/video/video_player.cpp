#include "video_player.h"

#include "core/async_wait.h"
#include "core/completion.h"

namespace qb {

QString playerKindName(PlayerKind kind)
{
    return kind == PlayerKind::Mk ? QStringLiteral("mk") : QStringLiteral("exo");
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
    QObject context;
    QObject::connect(&player, &VideoPlayer::opened, &context, [result]() mutable { result.complete(QString()); });
    QObject::connect(&player, &VideoPlayer::failed, &context, [result](const QString& error) mutable {
        result.complete(error.isEmpty() ? QStringLiteral("unknown error") : error);
    });
    const std::optional<QString> answer = co_await withTimeout(clock, awaitOpenResult(result), limit);
    co_return answer ? *answer : QStringLiteral("not playing after ")
        + QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + QStringLiteral(" s");
}

} // namespace qb
