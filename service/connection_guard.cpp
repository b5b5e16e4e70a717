/*
 * Watches a connection beside its HTTP parser and ends requests that are too slow or too large,
 * answering 408, 413, 431 or 503 itself. onReadyRead() peeks at the bytes, collects the head, then
 * counts the body; the parser still reads them. The guard must be installed before the parser
 * connects to readyRead, because Qt calls slots in connection order and the parser would otherwise
 * take the bytes first. requestDone() has to follow each request, or the next head would count as
 * body. Body bytes are also booked on the counter behind m_inFlight until release() gives them
 * back.
 */
#include "connection_guard.h"

#include "http_response.h"
#include "response_writer.h"


namespace qb::service {

namespace {

const char* const kGuardProperty = "quillbeamConnectionGuard";

} // namespace

void ConnectionGuard::install(QTcpSocket* socket, const Limits& limits, QObject* parser, DateSource date,
                              InFlight inFlight) {
    // The socket is the guard's parent and deletes it; the property lets of() find it again, and
    // of() returns null for a socket without a guard.
    auto* guard = new ConnectionGuard(socket, limits, parser, std::move(date), std::move(inFlight));
    socket->setProperty(kGuardProperty, QVariant::fromValue(static_cast<QObject*>(guard)));
}

ConnectionGuard* ConnectionGuard::of(QTcpSocket* socket) {
    return static_cast<ConnectionGuard*>(socket->property(kGuardProperty).value<QObject*>());
}

ConnectionGuard::ConnectionGuard(QTcpSocket* socket, const Limits& limits, QObject* parser, DateSource date,
                                 InFlight inFlight)
    : QObject(socket)
    , m_socket(socket)
    , m_limits(limits)
    , m_parser(parser)
    , m_date(std::move(date))
    , m_inFlight(std::move(inFlight)) {
    connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::onReadyRead);
    // Sent bytes count as activity too, so a client that is slowly reading a long answer is not
    // taken for idle.
    connect(socket, &QTcpSocket::bytesWritten, this, &ConnectionGuard::activity);
    const auto timer = [this](int ms, const QString& message) {
        auto* t = new QTimer(this);
        t->setSingleShot(true);
        t->setInterval(ms);
        connect(t, &QTimer::timeout, this, [this, message] { timeOut(message); });
        return t;
    };
    m_idleTimer = timer(m_limits.idleTimeoutMs, QStringLiteral("nothing arrived for %1 ms").arg(m_limits.idleTimeoutMs));
    m_headTimer = timer(m_limits.headTimeoutMs,
                        QStringLiteral("request head not complete within %1 ms").arg(m_limits.headTimeoutMs));
    m_requestTimer = timer(m_limits.requestTimeoutMs,
                           QStringLiteral("request not complete within %1 ms").arg(m_limits.requestTimeoutMs));
    // The other two timers wait for the first byte of a request; until then just the idle limit
    // applies.
    m_idleTimer->start();
}

ConnectionGuard::~ConnectionGuard() {
    release();
}

// Books just the growth since the last call: with 300 bytes seen and 100 booked, 200 are added.
// When that would pass the common limit, nothing is added and the caller refuses the request.
bool ConnectionGuard::account() {
    if (!m_inFlight)
        return true;
    const qint64 now = std::min(m_bodySeen, m_limits.maxBodyBytes);
    const qint64 more = now - m_accounted;
    if (more <= 0)
        return true;
    if (*m_inFlight + more > m_limits.maxBodyBytesInFlight)
        return false;
    *m_inFlight += more;
    m_accounted = now;
    return true;
}

// Clearing m_accounted makes a second call harmless, which matters because refuse(), requestDone()
// and the destructor can all run for one request.
void ConnectionGuard::release() {
    if (m_inFlight)
        *m_inFlight -= m_accounted;
    m_accounted = 0;
}

void ConnectionGuard::activity() {
    if (!m_refused)
        m_idleTimer->start();
}

void ConnectionGuard::timeOut(const QString& message) {
    if (!m_socket || m_refused)
        return;
    if (!m_requestStarted) { // idle between requests: nothing to answer
        m_socket->abort();
        return;
    }
    // Set before the answer is written: its bytesWritten signal calls activity(), which would
    // otherwise start the idle timer again.
    m_refused = true;
    m_idleTimer->stop();
    m_headTimer->stop();
    m_requestTimer->stop();
    if (m_parser)
        disconnect(m_socket, &QTcpSocket::readyRead, m_parser, nullptr);
    HttpResponse response = HttpResponse::error(408, message);
    response.withHeader("Connection", "close");
    ResponseWriter::send(m_socket, std::move(response), ResponseWriter::Options(), m_date);
    // Closes once the answer has been written out; the timer below aborts if the client does not
    // take it in time.
    m_socket->disconnectFromHost();
    QTimer::singleShot(kDrainTimeoutMs, this, [this] {
        if (m_socket)
            m_socket->abort();
    });
}

// Leaves the idle timer running, so a connection kept open without a further request still ends.
void ConnectionGuard::requestDone() {
    release();
    m_requestStarted = false;
    m_headTimer->stop();
    m_requestTimer->stop();
    m_head.clear();
    m_headDone = false;
    m_contentLength = -1;
    m_chunked = false;
    m_bodySeen = 0;
}

void ConnectionGuard::onReadyRead() {
    if (!m_socket)
        return;
    if (m_refused) {
        drain();
        return;
    }
    // The parser reads everything it is given inside a transaction, so what is available now is
    // exactly what arrived since it last looked.
    const QByteArray chunk = m_socket->peek(m_socket->bytesAvailable());
    activity();
    if (!m_requestStarted && !chunk.isEmpty()) {
        m_requestStarted = true;
        m_headTimer->start();
        m_requestTimer->start();
    }
    if (!m_headDone) {
        takeHead(chunk);
    } else {
        m_bodySeen += chunk.size();
    }
    if (m_refused)
        return;
    // The count of a chunked body includes its size lines, so an eighth more is allowed: with a
    // limit of 8000, up to 9000 raw bytes pass.
    const qint64 bodyLimit =
        m_chunked ? m_limits.maxBodyBytes + m_limits.maxBodyBytes / 8 : m_limits.maxBodyBytes;
    if (m_headDone && m_bodySeen > bodyLimit)
        refuse(413, QStringLiteral("request body larger than %1 bytes").arg(m_limits.maxBodyBytes));
    else if (m_headDone && !account())
        refuse(503, QStringLiteral("too many request bodies under way; try again later"));
}

void ConnectionGuard::takeHead(const QByteArray& chunk) {
    // The blank line may be split between two reads, with up to three of its four bytes already
    // held: with 10 bytes held, the search starts at 7.
    const qsizetype searchFrom = std::max<qsizetype>(0, m_head.size() - 3);
    m_head += chunk;
    const qsizetype end = m_head.indexOf("\r\n\r\n", searchFrom);
    if (end < 0) {
        if (m_head.size() > m_limits.maxHeaderBytes)
            refuse(431, QStringLiteral("request head larger than %1 bytes").arg(m_limits.maxHeaderBytes));
        return;
    }
    const qsizetype headLength = end + 4;
    if (headLength > m_limits.maxHeaderBytes) {
        refuse(431, QStringLiteral("request head larger than %1 bytes").arg(m_limits.maxHeaderBytes));
        return;
    }
    m_headDone = true;
    m_headTimer->stop();
    // Bytes behind the blank line are already body: 120 bytes held with a head of 100 make 20.
    m_bodySeen = m_head.size() - headLength;
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes from the value. Lines
    // without a colon are skipped.
    const QList<QByteArray> lines = m_head.left(end).split('\n');
    for (const QByteArray& rawLine : lines) {
        const qsizetype colon = rawLine.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = rawLine.left(colon).trimmed().toLower();
        const QByteArray value = rawLine.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (ok && length >= 0)
                m_contentLength = length;
        } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
            m_chunked = true;
        }
    }
    m_head.clear();
    // An announced length is enough to refuse, before the body has arrived.
    if (m_contentLength > m_limits.maxBodyBytes)
        refuse(413, QStringLiteral("request body larger than %1 bytes").arg(m_limits.maxBodyBytes));
}

void ConnectionGuard::refuse(int status, const QString& message) {
    m_refused = true;
    release();
    m_idleTimer->stop();
    m_headTimer->stop();
    m_requestTimer->stop();
    // The HTTP parser must not see this request at all.
    if (m_parser)
        disconnect(m_socket, &QTcpSocket::readyRead, m_parser, nullptr);

    ResponseWriter::Options options;
    HttpResponse response = HttpResponse::error(status, message);
    response.withHeader("Connection", "close");
    ResponseWriter::send(m_socket, std::move(response), options, m_date);

    // Read what the client still sends, so that closing does not reset the connection before it has
    // read the answer; give up after a while or when that would be too much.
    m_drainChunked = m_headDone && m_chunked;
    // How much to read and drop before closing: 5000 bytes announced and 1200 seen leave 3800. A
    // chunked body has no known length and gets the cap; an unfinished head, or a rest above the
    // cap, gets 0 and closes at once.
    if (m_drainChunked)
        m_drainLeft = kMaxDrainBytes;
    else if (m_headDone && m_contentLength >= 0)
        m_drainLeft = m_contentLength - m_bodySeen;
    else
        m_drainLeft = 0;
    if (m_drainLeft > kMaxDrainBytes)
        m_drainLeft = 0;
    // Ends the transaction the parser may have left open, since bytes read within it would be kept
    // for a rollback.
    if (m_socket->isTransactionStarted())
        m_socket->rollbackTransaction();
    // For a body with a length these bytes are already in m_bodySeen, so they are not subtracted
    // again; for a chunked one they must be searched for the end.
    const QByteArray buffered = m_socket->readAll();
    if (m_drainChunked)
        drainBytes(buffered);
    if (m_drainLeft <= 0) {
        m_socket->disconnectFromHost();
        return;
    }
    QTimer::singleShot(kDrainTimeoutMs, this, [this] {
        if (m_socket)
            m_socket->abort();
    });
}

void ConnectionGuard::drain() {
    const QByteArray bytes = m_socket->readAll();
    if (m_drainChunked)
        drainBytes(bytes);
    else
        m_drainLeft -= bytes.size();
    if (m_drainLeft <= 0)
        m_socket->disconnectFromHost();
}

void ConnectionGuard::drainBytes(const QByteArray& bytes) {
    // A chunked body ends with a chunk of size zero and an empty line.
    m_drainLeft -= bytes.size();
    // Keeping the last 64 bytes finds an end mark that is split between two reads.
    m_drainTail = (m_drainTail + bytes).right(64);
    if (m_drainTail.contains("\r\n0\r\n\r\n"))
        m_drainLeft = 0;
}

} // namespace qb::service
