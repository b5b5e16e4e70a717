/*
 * Downloads files over HTTP with a bounded number at a time. open() creates a response whose
 * constructor starts run(), a coroutine that takes a place, sends the request, follows redirects
 * and fills in the head fields before ready() completes. The place stays taken until the body is
 * read to its end, fails or is aborted, so a reader that stops half-way keeps others waiting.
 * Response and coroutines share one State, which lets a coroutine finish after the response is
 * gone.
 */
#include "http_file_service.h"

#include "core/completion.h"
#include "net/media_address.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <deque>
#include <limits>

namespace qb {

// The places for concurrent downloads. A place given back goes straight to the longest waiter; a
// waiter that gave up is passed over.
struct HttpFileService::Places {
    int max = kMaxConcurrent;
    int running = 0;
    std::deque<Completion<bool>> waiters;

    // With max 2, two running and one waiting, a returned place starts the waiter and `running`
    // stays 2; it drops to 1 only when nobody waits.
    void giveBack()
    {
        while (!waiters.empty()) {
            Completion<bool> next = waiters.front();
            waiters.pop_front();
            if (!next.isDone()) {
                next.complete(true); // the place passes on, `running` stays
                return;
            }
        }
        --running;
    }
};

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "public, max-age=3600" gives 3600. No usable value gives nullopt, which makes run() use the
// default validity, while 0 means stale at once. no-cache and no-store win over a max-age beside
// them.
std::optional<qint64> maxAgeSeconds(const std::optional<QByteArray>& cacheControl)
{
    if (!cacheControl)
        return std::nullopt;
    const QString text = QString::fromLatin1(*cacheControl).toLower();
    if (text.contains(QLatin1String("no-cache")) || text.contains(QLatin1String("no-store")))
        return 0;
    static const QRegularExpression maxAge(QStringLiteral("max-age\\s*=\\s*\"?(\\d+)"));
    const auto match = maxAge.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = match.captured(1).toLongLong(&ok);
    // Only digits matched: a number that does not fit is simply very large.
    return ok ? seconds : std::numeric_limits<qint64>::max();
}

// nowMs + seconds, held at the largest time instead of running over.
qint64 addSecondsSaturated(qint64 nowMs, qint64 seconds)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    if (seconds <= 0)
        return nowMs;
    // The limit is divided instead of the seconds multiplied, so the test itself cannot overflow;
    // a negative nowMs counts as 0 here for the same reason. With nowMs 1000, 5 seconds give 6000.
    if (seconds > (kMax - std::max<qint64>(0, nowMs)) / 1000)
        return kMax;
    return nowMs + seconds * 1000;
}

class HttpFileResponse final : public FileServiceResponse {
public:
    struct State {
        std::shared_ptr<HttpTransportClient> client;
        std::shared_ptr<HttpFileService::Places> places;
        // Not owned: the clock must outlive a running download, since run() reads it when the head
        // arrives.
        Clock* clock = nullptr;
        Completion<Done> head;
        std::shared_ptr<HttpBodyStream> stream;
        // Set while run() waits in line, so that abort() can end that wait.
        std::optional<Completion<bool>> placeWait;
        bool holdsPlace = false;
        bool aborted = false;
        bool ended = false;

        int status = 0;
        std::optional<qint64> contentLength;
        qint64 validTillMs = 0;
        QString eTag;
        QString extension;

        // Reached from several ends of a download; the flag makes sure that the place is given
        // back once.
        void release()
        {
            if (holdsPlace) {
                holdsPlace = false;
                places->giveBack();
            }
        }
    };

    HttpFileResponse(std::shared_ptr<HttpTransportClient> client, std::shared_ptr<HttpFileService::Places> places,
                     Clock& clock, QString url, HttpHeaders headers)
        : m_state(std::make_shared<State>())
    {
        m_state->client = std::move(client);
        m_state->places = std::move(places);
        m_state->clock = &clock;
        // The task is not kept: run() starts at once and goes on by itself, holding the state
        // through its own pointer.
        run(m_state, std::move(url), std::move(headers));
    }

    ~HttpFileResponse() override
    {
        // A response dropped before its end still has to give back its connection and its place.
        if (!m_state->ended)
            abort();
    }

    QCoro::Task<> ready() override { return detail::awaitCompletionVoid(m_state->head); }
    int statusCode() const override { return m_state->status; }
    std::optional<qint64> contentLength() const override { return m_state->contentLength; }
    qint64 validTillMs() const override { return m_state->validTillMs; }
    QString eTag() const override { return m_state->eTag; }
    QString fileExtension() const override { return m_state->extension; }

    QCoro::Task<QByteArray> read() override { return readFrom(m_state); }

    void abort() override
    {
        // The waiters resumed below may release this response before abort() returns.
        const std::shared_ptr<State> keep = m_state;
        State& s = *keep;
        if (s.aborted)
            return;
        // Set before anything is woken, because run() checks it after its waits and readFrom()
        // before a read.
        s.aborted = true;
        s.ended = true;
        if (s.placeWait)
            s.placeWait->complete(false); // still waiting for a place: leave the line
        if (const std::shared_ptr<HttpBodyStream> stream = s.stream)
            stream->abort();
        s.release();
        s.head.fail(std::make_exception_ptr(HttpError(HttpError::Kind::Transport, QStringLiteral("download aborted"))));
    }

private:
    // Takes the state by value, so that it lasts through the wait even if the response goes away.
    // The end of the body and a failed read both free the place at once, without waiting for the
    // destructor.
    static QCoro::Task<QByteArray> readFrom(std::shared_ptr<State> state)
    {
        if (state->aborted || !state->stream)
            throw HttpError(HttpError::Kind::Transport, QStringLiteral("download aborted"));
        std::shared_ptr<HttpBodyStream> stream = state->stream;
        try {
            QByteArray piece = co_await stream->read();
            if (piece.isEmpty()) {
                state->ended = true;
                state->release();
            }
            co_return piece;
        } catch (...) {
            state->ended = true;
            state->release();
            throw;
        }
    }

    // Takes a place, sends the request and follows redirects until a final head has arrived.
    static QCoro::Task<> run(std::shared_ptr<State> state, QString url, HttpHeaders headers)
    {
        try {
            // The rule of its redirects holds for the address itself: nothing but the web is asked.
            const std::optional<QUrl> address = webMediaAddress(url);
            if (!address)
                throw HttpError(HttpError::Kind::Transport,
                                QStringLiteral("not an http(s) address, not downloaded: %1").arg(url));
            if (state->places->running < state->places->max) {
                ++state->places->running;
            } else {
                // The copies in the line and in placeWait stand for the same wait: giveBack()
                // answers it with true, abort() with false.
                Completion<bool> turn;
                state->placeWait = turn;
                state->places->waiters.push_back(turn);
                const bool got = co_await turn.wait();
                state->placeWait.reset();
                if (!got)
                    co_return; // aborted while waiting
                // The place was handed over, but abort() came before this coroutine went on.
                // holdsPlace was still false then, so release() returned nothing and the place has
                // to go back here.
                if (state->aborted) {
                    state->places->giveBack();
                    co_return;
                }
            }
            state->holdsPlace = true;

            QUrl target = *address;
            for (int hop = 0;; ++hop) {
                HttpRequest request;
                request.method = "GET";
                request.url = target;
                request.headers = headers;
                state->stream = state->client->openStream(request);
                std::shared_ptr<HttpBodyStream> stream = state->stream;
                HttpResponse head = co_await stream->head();
                // abort() has already given back the place and failed the head.
                if (state->aborted)
                    co_return;
                const std::optional<QByteArray> location = head.header("Location");
                // Hops 0 to 4 can be followed, five in all. A sixth redirect, one without a
                // Location or one that leaves the web falls through and is reported as the final
                // answer, with its 3xx status.
                if (isRedirect(head.status) && location && hop < HttpFileService::kMaxRedirects) {
                    // Location may be relative: "/b.jpg" keeps the scheme and host of the current
                    // target.
                    const QUrl next = target.resolved(QUrl(QString::fromUtf8(location->trimmed())));
                    if (isWebMediaAddress(next)) {
                        // The body of the redirect is not wanted. The download keeps its place for
                        // the next hop.
                        stream->abort();
                        target = next;
                        continue;
                    }
                }
                state->status = head.status;
                if (const auto length = head.header("Content-Length")) {
                    bool ok = false;
                    const qint64 n = length->trimmed().toLongLong(&ok);
                    // A length that is negative or not a number stays unknown instead of becoming
                    // 0.
                    if (ok && n >= 0)
                        state->contentLength = n;
                }
                const qint64 nowMs = state->clock->now().toMSecsSinceEpoch();
                const std::optional<qint64> maxAge = maxAgeSeconds(head.header("Cache-Control"));
                // At nowMs 1,000,000 a max-age of 60 gives 1,060,000. Without one, seven days
                // (604,800,000 ms) are added.
                state->validTillMs = maxAge ? addSecondsSaturated(nowMs, *maxAge)
                                            : nowMs + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          HttpFileService::kDefaultValidity).count();
                state->eTag = QString::fromLatin1(head.header("ETag").value_or(QByteArray()));
                state->extension =
                    HttpFileService::extensionForContentType(head.header("Content-Type").value_or(QByteArray()));
                // Comes last, because whoever waits in ready() may read the fields above as soon
                // as it resumes.
                state->head.complete(Done{});
                co_return;
            }
        } catch (...) {
            // Nobody awaits run(), so its errors reach the caller through ready(). When no place
            // was taken yet, as for a refused address, release() does nothing.
            state->ended = true;
            state->release();
            state->head.fail(std::current_exception());
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace

HttpFileService::HttpFileService(std::shared_ptr<HttpTransportClient> client, Clock& clock, int maxConcurrent)
    : m_client(std::move(client))
    , m_clock(clock)
    , m_places(std::make_shared<Places>())
{
    // With no places at all, no download could start and none would end to wake the waiters.
    m_places->max = std::max(1, maxConcurrent);
}

// The places are shared with the responses, which can therefore still give theirs back after the
// service is gone.
HttpFileService::~HttpFileService()
{
    if (m_client)
        m_client->close();
}

std::shared_ptr<FileServiceResponse> HttpFileService::open(QString url, HttpHeaders headers)
{
    return std::make_shared<HttpFileResponse>(m_client, m_places, m_clock, std::move(url), std::move(headers));
}

int HttpFileService::runningCount() const
{
    return m_places->running;
}

int HttpFileService::waitingCount() const
{
    // Waiters that gave up stay in the line until giveBack() passes over them, so the size of the
    // line could be too high.
    int n = 0;
    for (const auto& w : m_places->waiters)
        n += w.isDone() ? 0 : 1;
    return n;
}

QString HttpFileService::extensionForContentType(const QByteArray& contentType)
{
    // Parameters and letter case do not count: "Image/JPEG; q=1" becomes "image/jpeg" and gives
    // "jpg".
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    struct Pair {
        const char* type;
        const char* extension;
    };
    static constexpr Pair kTypes[] = {
        {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},        {"image/png", "png"},
        {"image/webp", "webp"}, {"image/gif", "gif"},       {"image/bmp", "bmp"},
        {"video/mp4", "mp4"},   {"video/quicktime", "mov"}, {"video/x-matroska", "mkv"},
        {"video/webm", "webm"},
    };
    for (const Pair& p : kTypes) {
        if (type == p.type)
            return QString::fromLatin1(p.extension);
    }
    return {};
}

} // namespace qb
