#include "stall_safe_file_service.h"

#include "core/async_wait.h"

#include <optional>

namespace qb {

namespace {

QString seconds(Duration d)
{
    const auto ms = d.count();
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

class StallSafeResponse final : public FileServiceResponse {
public:
    StallSafeResponse(std::shared_ptr<FileServiceResponse> inner, Clock& clock, StallSafeFileService::Limits limits)
        : m_state(std::make_shared<State>(std::move(inner), clock, limits))
    {
    }

    QCoro::Task<> ready() override { return waitHead(m_state); }
    int statusCode() const override { return m_state->inner->statusCode(); }
    std::optional<qint64> contentLength() const override { return m_state->inner->contentLength(); }
    qint64 validTillMs() const override { return m_state->inner->validTillMs(); }
    QString eTag() const override { return m_state->inner->eTag(); }
    QString fileExtension() const override { return m_state->inner->fileExtension(); }
    QCoro::Task<QByteArray> read() override { return readPiece(m_state); }
    void abort() override
    {
        m_state->rateCheck.stop();
        const std::shared_ptr<FileServiceResponse> response = m_state->inner;
        response->abort();
    }

private:
    // The watchdog measures how long a read has waited. It keeps one timer at most: when it fires
    // early (a piece came in meanwhile and a new read began) it re-arms for the rest of the time.
    struct State {
        State(std::shared_ptr<FileServiceResponse> in, Clock& c, StallSafeFileService::Limits l)
            : inner(std::move(in))
            , clock(c)
            , limits(l)
            , watchdog(c)
            , rateCheck(c)
        {
        }

        std::shared_ptr<FileServiceResponse> inner;
        Clock& clock;
        StallSafeFileService::Limits limits;
        ClockTimer watchdog;
        qint64 waitingSinceMs = -1; // monotonic; -1 while no read waits
        bool stalled = false;
        // The body's pace: bytes of the current window, checked at its end.
        ClockTimer rateCheck;
        qint64 windowBytes = 0;
        bool tooSlow = false;

        qint64 minWindowBytes() const
        {
            return limits.minBytesPerSecond * limits.rateWindow.count() / 1000;
        }

        void startRateWatch()
        {
            if (limits.minBytesPerSecond <= 0 || limits.rateWindow <= Duration::zero())
                return;
            windowBytes = 0;
            // The timer goes with this state, so the callback never outlives it.
            rateCheck.startPeriodic(limits.rateWindow, [this] { checkRate(); });
        }

        void checkRate()
        {
            if (windowBytes >= minWindowBytes()) {
                windowBytes = 0;
                return;
            }
            tooSlow = true;
            rateCheck.stop();
            // Fails the waiting read; its reader may release this state meanwhile.
            const std::shared_ptr<FileServiceResponse> response = inner;
            response->abort();
        }

        HttpError slowError() const
        {
            return HttpError(HttpError::Kind::Timeout, QStringLiteral("download too slow: %1 bytes in %2")
                                                           .arg(windowBytes)
                                                           .arg(seconds(limits.rateWindow)));
        }

        // The error a read ends with once a watchdog gave the download up.
        std::optional<HttpError> givenUp() const
        {
            if (stalled)
                return stallError();
            if (tooSlow)
                return slowError();
            return std::nullopt;
        }

        void startWaiting()
        {
            waitingSinceMs = clock.monotonicMs();
            if (!watchdog.isActive())
                arm(limits.idleTimeout);
        }

        void arm(Duration d)
        {
            // The callback runs only while this state lives: the timer goes with it.
            watchdog.start(d, [this] { check(); });
        }

        void check()
        {
            if (waitingSinceMs < 0)
                return;
            const qint64 waited = clock.monotonicMs() - waitingSinceMs;
            if (waited < limits.idleTimeout.count()) {
                arm(Duration(limits.idleTimeout.count() - waited));
                return;
            }
            stalled = true;
            // Fails the waiting read; its reader may release this state meanwhile.
            const std::shared_ptr<FileServiceResponse> response = inner;
            response->abort();
        }

        HttpError stallError() const
        {
            return HttpError(HttpError::Kind::Timeout, QStringLiteral("download stalled"));
        }
    };

    static QCoro::Task<> waitHead(std::shared_ptr<State> state)
    {
        Clock& clock = state->clock;
        const bool answered = co_await withTimeout(clock, state->inner->ready(), state->limits.headTimeout);
        if (!answered) {
            const std::shared_ptr<FileServiceResponse> response = state->inner;
            response->abort(); // releases the request; a head that comes later is dropped
            throw HttpError(HttpError::Kind::Timeout,
                            QStringLiteral("no response within %1").arg(seconds(state->limits.headTimeout)));
        }
        state->startRateWatch();
    }

    static QCoro::Task<QByteArray> readPiece(std::shared_ptr<State> state)
    {
        if (const std::optional<HttpError> error = state->givenUp())
            throw *error;
        state->startWaiting();
        try {
            QByteArray piece = co_await state->inner->read();
            state->waitingSinceMs = -1;
            if (const std::optional<HttpError> error = state->givenUp())
                throw *error;
            state->windowBytes += piece.size();
            if (piece.isEmpty()) {
                state->watchdog.stop();
                state->rateCheck.stop();
            }
            co_return piece;
        } catch (...) {
            state->waitingSinceMs = -1;
            state->watchdog.stop();
            state->rateCheck.stop();
            if (const std::optional<HttpError> error = state->givenUp())
                throw *error;
            throw;
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace

StallSafeFileService::StallSafeFileService(FileService& inner, Clock& clock, Limits limits)
    : m_inner(inner)
    , m_clock(clock)
    , m_limits(limits)
{
}

std::shared_ptr<FileServiceResponse> StallSafeFileService::open(QString url, HttpHeaders headers)
{
    return std::make_shared<StallSafeResponse>(m_inner.open(std::move(url), std::move(headers)), m_clock, m_limits);
}

} // namespace qb
