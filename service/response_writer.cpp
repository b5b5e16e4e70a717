/*
 * Writes one HTTP response to a socket, optionally delayed, slowed to a byte rate or stopped
 * partway. send() creates a writer that owns itself; start() sends the head once, then pump()
 * moves the body in chunks and is called again by bytesWritten or, for paced responses, by a
 * timer. finish() ends the response and schedules the deletion. As a child of its socket, the
 * writer also goes when the socket is destroyed.
 */
#include "response_writer.h"

#include <algorithm>

namespace qb::service {

namespace {

constexpr qint64 kHighWaterBytes = 256 * 1024;

} // namespace

void ResponseWriter::send(QTcpSocket* socket, HttpResponse response, const Options& options,
                          DateSource date) {
    auto* writer = new ResponseWriter(socket, std::move(response), options, std::move(date));
    // The writer is the timer's context object, so if it is destroyed during the delay, the call
    // is dropped.
    if (options.delayMs > 0)
        QTimer::singleShot(options.delayMs, writer, [writer] { writer->start(); });
    else
        writer->start();
}

ResponseWriter::ResponseWriter(QTcpSocket* socket, HttpResponse response, const Options& options,
                               DateSource date)
    : QObject(socket)
    , m_socket(socket)
    , m_response(std::move(response))
    , m_options(options)
    , m_date(std::move(date)) {
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        // Signals that arrive before start() belong to earlier writes and must not push body bytes
        // ahead of the head. Paced responses ignore the signal, or they would outrun their timer.
        if (m_started && m_options.bytesPerSecond <= 0)
            pump();
    });
    m_paceTimer.setInterval(kPaceTickMs);
    connect(&m_paceTimer, &QTimer::timeout, this, [this] {
        // The allowance is replaced, not added to, so unused bytes do not build up into a burst.
        // The minimum of 1 keeps very low rates moving when the division gives 0.
        m_allowance = std::max<qint64>(1, m_options.bytesPerSecond * kPaceTickMs / 1000);
        pump();
    });
}

void ResponseWriter::start() {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        deleteLater();
        return;
    }
    if (!m_response.filePath.isEmpty()) {
        m_file = std::make_unique<QFile>(m_response.filePath);
        const qint64 offset = m_response.fileOffset;
        if (m_file->open(QIODevice::ReadOnly) && offset >= 0 && m_file->seek(offset)) {
            // A range keeps the length it announced; a file cut short meanwhile ends the
            // connection in pump(), as for a whole file.
            m_bodyLength = m_response.fileLength >= 0 ? m_response.fileLength
                                                      : std::max<qint64>(0, m_file->size() - offset);
        } else {
            m_file.reset();
            m_response = HttpResponse::error(500, QStringLiteral("cannot read file"));
        }
    }
    // Also covers a file that could not be opened, where the error response now supplies the body.
    if (!m_file)
        m_bodyLength = m_response.body.size();

    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' +
                      reasonPhrase(m_response.status) + "\r\nDate: " + m_date() + "\r\n";
    if (!m_response.contentType.isEmpty())
        head += "Content-Type: " + m_response.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(m_bodyLength) + "\r\n";
    for (const auto& header : m_response.headers)
        head += header.first + ": " + header.second + "\r\n";
    if (m_options.closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);
    m_started = true;

    // The head still announces the full body length, though no body follows.
    if (m_options.headOnly) {
        finish();
        return;
    }
    if (m_options.bytesPerSecond > 0) {
        m_allowance = std::max<qint64>(1, m_options.bytesPerSecond * kPaceTickMs / 1000);
        m_paceTimer.start();
    }
    pump();
}

void ResponseWriter::pump() {
    if (m_done || !m_socket)
        return;
    const bool paced = m_options.bytesPerSecond > 0;
    while (true) {
        qint64 limit = m_bodyLength - m_bodyWritten;
        // Tested before the stop limit, so a body no longer than stopAfterBytes finishes normally.
        // With 1000 bytes and a stop at 300, the writer stalls after 300.
        if (limit <= 0) {
            finish();
            return;
        }
        if (m_options.stopAfterBytes >= 0) {
            limit = std::min(limit, m_options.stopAfterBytes - m_bodyWritten);
            if (limit <= 0) {
                // Stalled on purpose: nothing more is written, the connection stays as it is.
                m_paceTimer.stop();
                return;
            }
        }
        if (paced) {
            limit = std::min(limit, m_allowance);
            if (limit <= 0)
                return;
        } else if (m_socket->bytesToWrite() >= kHighWaterBytes) {
            // Enough is queued in the socket; the next bytesWritten resumes here, which keeps
            // large files from piling up in memory.
            return;
        }
        const QByteArray chunk = readBody(std::min(limit, kChunkBytes));
        if (chunk.isEmpty()) {
            // The file went away under us: the promised length cannot be kept.
            m_done = true;
            // Aborting lets the client see a broken transfer instead of waiting for the missing
            // bytes.
            m_socket->abort();
            return;
        }
        m_socket->write(chunk);
        m_bodyWritten += chunk.size();
        if (paced)
            m_allowance -= chunk.size();
    }
}

// A file continues from its own read position, set by the seek in start(); only the in-memory body
// is indexed by m_bodyWritten.
QByteArray ResponseWriter::readBody(qint64 maxBytes) {
    if (m_file)
        return m_file->read(maxBytes);
    return m_response.body.mid(m_bodyWritten, maxBytes);
}

void ResponseWriter::finish() {
    // Set first, so a signal that arrives before the deferred deletion finds pump() doing nothing.
    m_done = true;
    m_paceTimer.stop();
    m_file.reset();
    if (m_options.closeAfter && m_socket)
        m_socket->disconnectFromHost();
    deleteLater();
}

} // namespace qb::service
