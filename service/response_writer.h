#pragma once

#include "http_response.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

namespace qb::service {

// Writes one response to a socket: the head at once, the body in pieces as the connection takes
// them, optionally after a delay, at a limited rate, or stopping after some bytes of the body (the
// connection then stays open without the rest). The writer is a child of the socket and goes with it.
class ResponseWriter : public QObject {
public:
    struct Options {
        bool headOnly = false;      // a HEAD request: the head with the body's length, no body
        bool closeAfter = false;    // close the connection once everything is written
        int delayMs = 0;            // wait before the first byte
        qint64 bytesPerSecond = 0;  // 0 = as fast as the connection takes it
        qint64 stopAfterBytes = -1; // < 0 = the whole body
    };
    using DateSource = std::function<QByteArray()>;

    // Starts writing response to socket (synchronously when there is no delay).
    static void send(QTcpSocket* socket, HttpResponse response, const Options& options, DateSource date);

    static constexpr qint64 kChunkBytes = 64 * 1024;
    static constexpr int kPaceTickMs = 100;

private:
    ResponseWriter(QTcpSocket* socket, HttpResponse response, const Options& options, DateSource date);

    void start();
    void pump();
    QByteArray readBody(qint64 maxBytes);
    void finish();

    QPointer<QTcpSocket> m_socket;
    HttpResponse m_response;
    Options m_options;
    DateSource m_date;
    std::unique_ptr<QFile> m_file;
    qint64 m_bodyLength = 0;
    qint64 m_bodyWritten = 0;
    qint64 m_allowance = 0;
    QTimer m_paceTimer;
    bool m_started = false;
    bool m_done = false;
};

} // namespace qb::service
