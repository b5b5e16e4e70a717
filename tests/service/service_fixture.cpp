/*
 * Runs a service inside the test's own thread and talks to it over HTTP. Most requests go through
 * send() and finish(): the first hands the request to the network manager, the second runs the
 * event loop until the answer is in and copies it into a Reply. from() instead writes the request
 * by hand on a socket, to choose the source address. start() must have succeeded before a request
 * is made, since both the service and the network manager are created there. The set-up shortcuts
 * are built on admin().
 */
#include "service_fixture.h"

#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

namespace qbtest {

Json Reply::json() const {
    return qb::service::parseJson(body).value_or(Json());
}

ServiceFixture::ServiceFixture(qb::service::ServiceOptions options)
    : m_options(std::move(options)) {
    // Only empty options are filled in, so a test can pass its own folder or key. The options are
    // kept for the life of the fixture, which is why restart() finds the same data.
    if (m_options.dataDir.isEmpty())
        m_options.dataDir = m_dir.path() + QStringLiteral("/data");
    if (m_options.adminKey.isEmpty())
        m_options.adminKey = kAdminKey;
}

ServiceFixture::~ServiceFixture() {
    stop();
}

bool ServiceFixture::start() {
    m_network = std::make_unique<QNetworkAccessManager>();
    m_service = std::make_unique<qb::service::Service>(m_options);
    QString error;
    if (!m_service->start(&error)) {
        qWarning().noquote() << "service did not start:" << error;
        return false;
    }
    return true;
}

void ServiceFixture::stop() {
    // The client goes first: replies still owned by the manager are destroyed with it, before the
    // service they talk to.
    m_network.reset();
    m_service.reset();
}

bool ServiceFixture::restart() {
    stop();
    return start();
}

QString ServiceFixture::url(const QString& pathAndQuery) const {
    return m_service->baseUrl() + pathAndQuery;
}

QNetworkReply* ServiceFixture::send(const QByteArray& method, const QString& pathAndQuery,
                                    const QByteArray& body,
                                    const QList<QPair<QByteArray, QByteArray>>& headers,
                                    int transferTimeoutMs) {
    QNetworkRequest request{QUrl(url(pathAndQuery))};
    for (const auto& header : headers)
        request.setRawHeader(header.first, header.second);
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    // An answer to HEAD has no body even if it states a length, and head() lets Qt know that. The
    // body argument is not sent in this case.
    return method == "HEAD" ? m_network->head(request) : m_network->sendCustomRequest(request, method, body);
}

Reply ServiceFixture::finish(QNetworkReply* reply) {
    Reply result;
    result.finished = reply->isFinished();
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // use up all of kWaitMs.
    if (!result.finished) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        result.finished = finished.wait(kWaitMs);
    }
    // Without an HTTP answer the attribute is an invalid QVariant, which toInt() turns into 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    for (const auto& pair : reply->rawHeaderPairs())
        result.headers.insert(pair.first.toLower(), pair.second);
    // Aborts only after everything has been copied, because abort() sets an error of its own and
    // closes the reply. A timeout therefore shows as finished == false, with whatever had arrived
    // by then.
    if (!result.finished)
        reply->abort();
    reply->deleteLater();
    return result;
}

Reply ServiceFixture::request(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body,
                              const QList<QPair<QByteArray, QByteArray>>& headers, int transferTimeoutMs) {
    return finish(send(method, pathAndQuery, body, headers, transferTimeoutMs));
}

Reply ServiceFixture::get(const QString& pathAndQuery, const QList<QPair<QByteArray, QByteArray>>& headers) {
    return request("GET", pathAndQuery, {}, headers);
}

Reply ServiceFixture::postForm(const QString& path, const QList<QPair<QString, QString>>& fields,
                               const QList<QPair<QByteArray, QByteArray>>& headers) {
    QUrlQuery form;
    // Encoded before it enters the query because QUrlQuery leaves a plus sign as it is, and a form
    // decoder reads that as a space: "a+b" has to travel as "a%2Bb".
    for (const auto& field : fields)
        form.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(field.first)),
                          QString::fromUtf8(QUrl::toPercentEncoding(field.second)));
    auto allHeaders = headers;
    // Appended last, so it replaces a Content-Type given by the caller when send() sets the
    // headers in order.
    allHeaders.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    return request("POST", path, form.toString(QUrl::FullyEncoded).toUtf8(), allHeaders);
}

Reply ServiceFixture::postJson(const QString& path, const Json& body) {
    return request("POST", path, qb::service::dumpJson(body), {{"Content-Type", "application/json"}});
}

Reply ServiceFixture::from(const QHostAddress& source, const QByteArray& method, const QString& pathAndQuery,
                           const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers) {
    Reply result;
    QTcpSocket socket;
    if (!socket.bind(source)) {
        qWarning() << "cannot bind to" << source;
        return result;
    }
    socket.connectToHost(QHostAddress::LocalHost, m_service->port());
    // The service runs on this thread: wait through the event loop, never blocking it.
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    // The state is checked as well, since the spy is set up after connectToHost() and cannot see
    // an earlier signal.
    if (socket.state() != QAbstractSocket::ConnectedState && !connected.wait(kWaitMs))
        return result;
    QByteArray head = method + ' ' + pathAndQuery.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    for (const auto& header : headers)
        head += header.first + ": " + header.second + "\r\n";
    // An empty POST still states its length, as "Content-Length: 0"; other methods without a body
    // send no length.
    if (!body.isEmpty() || method == "POST")
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    socket.write(head + "\r\n" + body);
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    if (socket.state() == QAbstractSocket::ConnectedState)
        closed.wait(kWaitMs);
    const QByteArray answer = socket.readAll();
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    // Without a complete head the result keeps its defaults: status 0 and finished false.
    if (headEnd < 0)
        return result;
    result.finished = true;
    const QList<QByteArray> lines = answer.left(headEnd).split('\n');
    // "HTTP/1.1 200 OK" gives 200; value() returns an empty array for a missing part, so a
    // malformed line gives 0.
    result.status = lines.value(0).split(' ').value(1).toInt();
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. For a repeated name
    // the last value stays.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            result.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Taken as it came over the wire; a chunked body would still contain its chunk sizes.
    result.body = answer.mid(headEnd + 4);
    return result;
}

Reply ServiceFixture::admin(const QByteArray& method, const QString& path, const QByteArray& body) {
    return request(method, path, body,
                   {{"Authorization", QByteArray("Bearer ") + m_options.adminKey},
                    {"Content-Type", "application/json"}});
}

Reply ServiceFixture::admin(const QByteArray& method, const QString& path, const Json& body) {
    return admin(method, path, qb::service::dumpJson(body));
}

QString ServiceFixture::newCode() {
    const Reply reply = get(QStringLiteral("/pair_id.php?ip=fixture-hardware-id"));
    // QCOMPARE returns from the enclosing function on failure, without a value, so it needs a void
    // lambda here. The failure is recorded, but this function and its caller carry on.
    [&] { QCOMPARE(reply.status, 200); }();
    return QString::fromUtf8(reply.body);
}

void ServiceFixture::putPlaylist(const QString& name, const Json& reply) {
    const Reply answer = admin("PUT", QStringLiteral("/admin/playlists/") + name, reply);
    [&] { QCOMPARE(answer.status, 200); }();
}

void ServiceFixture::pair(const QString& code, const QString& playlist) {
    Json body = Json::object();
    // An empty name is sent as an explicit null, because the service refuses a body that lacks the
    // playlist key.
    body["playlist"] = playlist.isEmpty() ? Json() : Json(playlist.toStdString());
    const Reply answer = admin("POST", QStringLiteral("/admin/screens/%1/pair").arg(code), body);
    [&] { QCOMPARE(answer.status, 200); }();
}

void ServiceFixture::putSchedules(const QString& code, const Json& schedules) {
    const Reply answer = admin("PUT", QStringLiteral("/admin/screens/%1/schedules").arg(code), schedules);
    [&] { QCOMPARE(answer.status, 200); }();
}

Json ServiceFixture::screen(const QString& code) {
    const Reply answer = admin("GET", QStringLiteral("/admin/screens/") + code);
    [&] { QCOMPARE(answer.status, 200); }();
    return answer.json();
}

Json ServiceFixture::playlistReply(const QString& tag, int slides) {
    Json header = Json::object();
    header["orientation"] = "H";
    header["counter"] = "yes";
    header["counter_url"] = ("http://counter.example/" + tag).toStdString();
    // Element 0 is the header and the slides follow: tag "p" with 2 slides gives three elements,
    // the last two with p-1.jpg and p-2.jpg in their URLs. With 0 slides only the header remains.
    Json reply = Json::array({header});
    for (int i = 1; i <= slides; ++i) {
        Json slide = Json::object();
        slide["url"] = QStringLiteral("http://media.example/%1-%2.jpg").arg(tag).arg(i).toStdString();
        slide["type"] = "image/jpeg";
        slide["data_timing"] = "7";
        reply.push_back(slide);
    }
    return reply;
}

} // namespace qbtest
