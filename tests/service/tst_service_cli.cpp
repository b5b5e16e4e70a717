/*
 * Runs the real service executable as a separate process and checks what a user of its command
 * line sees: exit codes, stdout, stderr and the HTTP answers. Server keeps a "serve" process
 * running on a port chosen by the system, run() carries out one command to its end, and fetch()
 * and postJson() act as a screen or other HTTP client. A typical test starts a Server on a
 * temporary data folder, builds the leading arguments with adminArgs() and appends a command. Keys
 * travel through files made by keyFile(). The helpers report trouble through values such as -1, 0
 * or false, so the tests have to compare them.
 */
#include "json_body.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using qb::service::Json;

namespace {

// QB_SERVICE_EXE has to be a string literal supplied by the build, holding the path of the
// executable under test.
const QString kExecutable = QStringLiteral(QB_SERVICE_EXE);
const QString kAdminKey = QStringLiteral("cli-test-key-0123456789");
// Upper limit for each single wait on a process or a reply; a test that waits several times can
// take longer.
constexpr int kWaitMs = 15000;

struct Run {
    // Stays -1 when the process did not start, ran out of time or crashed, so it can't be mistaken
    // for the expected codes 0, 1 and 2.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the process ends. After a timeout the process is killed and its output dropped, so
// the caller gets -1 with empty out and err.
Run run(const QStringList& args) {
    QProcess process;
    process.start(kExecutable, args);
    Run result;
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        // Waits for the killed process to be gone, because destroying a QProcess that still runs
        // would block and warn.
        process.waitForFinished();
        return result;
    }
    // exitCode() has a meaning only after a normal exit, hence the check of exitStatus() first.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A file holding `key`, as the service and its admin command read keys (never from the command line).
QString keyFile(const QString& key) {
    // Static, so the folder and its files last until the test program ends; a local one would be
    // removed before the path could be used. The same key gives the same path, and its file is
    // simply written again.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QString::number(qHash(key)) + QStringLiteral(".key"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(key.toUtf8() + '\n');
    return path;
}

// The start of an "admin" command against the service at `url`.
QStringList adminArgs(const QString& url, const QString& key) {
    // The options come first, and callers append the command and its arguments after them.
    return {QStringLiteral("admin"), QStringLiteral("--server"), url, QStringLiteral("--key-file"), keyFile(key)};
}

// A running "serve" process and the address it printed.
class Server {
public:
    // Serves `dataDir` on a free loopback port, with `moreArgs` after the required options.
    bool start(const QString& dataDir, const QStringList& moreArgs = {}) {
        // Port 0 lets the system pick a free port, so servers don't collide. The real port is then
        // known only from the line the process prints.
        const QStringList args{QStringLiteral("serve"), QStringLiteral("--listen"),
                               QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), dataDir};
        m_process.start(kExecutable, args + moreArgs);
        if (!m_process.waitForStarted(kWaitMs))
            return false;
        // Output may come in pieces, so it is gathered until a line end is there. If the process
        // exits or stays silent too long, waitForReadyRead fails and start() returns false.
        while (!m_output.contains('\n')) {
            if (!m_process.waitForReadyRead(kWaitMs))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        // The pattern is anchored at the start, so anything printed before the address makes
        // start() fail. Capture 1 is the base URL, capture 2 the port.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:(\\d+))\n$"))
                .match(QString::fromUtf8(m_output));
        if (!match.hasMatch())
            return false;
        m_url = match.captured(1);
        // The line has to name the port really in use; a printed 0 would repeat the request and be
        // useless to clients.
        return match.captured(2).toInt() > 0;
    }
    // Asks the process to end and kills it only if it has not done so within kWaitMs. It is
    // harmless after a failed start, since these calls do nothing to a process that is not
    // running. The destructor calls it, so a test that returns early on a failed check leaves no
    // server behind.
    void stop() {
        m_process.terminate();
        if (!m_process.waitForFinished(kWaitMs))
            m_process.kill();
        m_process.waitForFinished();
    }
    ~Server() { stop(); }

    QString url() const { return m_url; }
    QByteArray output() const { return m_output; }
    // Gives what came after the part that start() put in m_output, and empties the buffer: a
    // second call returns only newer output.
    QByteArray moreOutput() { return m_process.readAllStandardOutput(); }

private:
    QProcess m_process;
    QByteArray m_output;
    QString m_url;
};

struct Answer {
    // Remains 0 when no HTTP answer came, for example after a timeout or a refused connection.
    int status = 0;
    QByteArray body;
    QByteArray date;
};

// Sends one request and waits for its end. An empty key leaves out the Authorization header, and
// an empty postBody means GET, so a POST without a body can't be made with this function.
Answer fetch(const QString& url, const QByteArray& key = {}, const QByteArray& postBody = {},
             const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key);
    for (const auto& header : headers)
        request.setRawHeader(header.first, header.second);
    // The spy can be attached after the request is sent, because the reply finishes in the event
    // loop, which runs only in the wait below.
    QNetworkReply* reply = postBody.isEmpty() ? network.get(request) : network.post(request, postBody);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The result of the wait is not checked: after a timeout the status is 0 and the caller's
    // comparison fails.
    finished.wait(kWaitMs);
    // Status, body and header are copied out here, as the reply is deleted right after.
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                  reply->rawHeader("Date")};
    delete reply;
    return answer;
}

// Like fetch() with a POST, but it labels the body as JSON and hands back just the status, 0 if no
// answer came.
int postJson(const QString& url, const QByteArray& body) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = network.post(request, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(kWaitMs);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

} // namespace

class TestServiceCli : public QObject {
    Q_OBJECT

private slots:
    // Runs two servers in turn on one data folder. The inner block ends the first before the
    // second starts, and what the second knows can then only come from the files.
    void servePrintsOneLineAndKeepsItsKey() {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        QByteArray key;
        {
            Server server;
            QVERIFY(server.start(data));
            // Asking for a pairing code also registers a screen, which the restarted server is
            // expected to list at the end.
            QCOMPARE(fetch(server.url() + QStringLiteral("/pair_id.php?ip=x")).status, 200);
            QVERIFY2(server.moreOutput().isEmpty(), "stdout carries the one listening line only");

            QFile keyFile(data + QStringLiteral("/admin.key"));
            QVERIFY(keyFile.open(QIODevice::ReadOnly));
            key = keyFile.readAll().trimmed();
            QVERIFY(key.size() >= 32);
            // Qt reports the current user's rights next to the owner's, so the User bits are
            // masked out. What is left must be read and write for the owner, with nothing for
            // group or others.
            QCOMPARE(keyFile.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QCOMPARE(fetch(server.url() + QStringLiteral("/admin/screens"), key).status, 200);
            QCOMPARE(fetch(server.url() + QStringLiteral("/admin/screens"), "not-the-key").status, 401);
        }
        Server again;
        QVERIFY(again.start(data));
        QFile keyFile(data + QStringLiteral("/admin.key"));
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        // A restart has to reuse the stored key; a newly made one would lock out those who hold
        // the old one.
        QCOMPARE(keyFile.readAll().trimmed(), key);
        const Answer screens = fetch(again.url() + QStringLiteral("/admin/screens"), key);
        QCOMPARE(screens.status, 200);
        // Exactly the one screen from the first run: it was saved, and the restart added none.
        QVERIFY(qb::service::parseJson(screens.body)->size() == 1);
    }

    // Follows one screen through its life: it gets a code, is paired with an uploaded playlist, is
    // inspected and is unpaired again. The steps build on each other, so their order matters.
    void adminCommandsDriveTheService() {
        QTemporaryDir dir;
        Server server;
        QVERIFY(
            server.start(dir.filePath(QStringLiteral("data")), {QStringLiteral("--admin-key-file"), keyFile(kAdminKey)}));
        const QStringList admin = adminArgs(server.url(), kAdminKey);
        // The answer's body is the bare code, which the commands below use to name the screen.
        const QString code =
            QString::fromUtf8(fetch(server.url() + QStringLiteral("/pair_id.php?ip=x")).body);

        const QString playlistFile = dir.filePath(QStringLiteral("main.json"));
        QFile file(playlistFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "[{\"counter\":\"yes\"},{\"url\":\"http://media.example/a.jpg\",\"type\":\"image/jpeg\"}]");
        // Closed before the command runs, so that the buffered text is on disk when the other
        // process reads it.
        file.close();

        Run result =
            run(admin + QStringList{QStringLiteral("playlist"), QStringLiteral("main"), playlistFile});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(qb::service::parseJson(result.out)->value("ok", false));

        result = run(admin + QStringList{QStringLiteral("pair"), code, QStringLiteral("main")});
        QCOMPARE(result.exitCode, 0);
        // The screen must get the same bytes that were in the file, so this compares text and not
        // parsed JSON.
        QCOMPARE(
            fetch(server.url() + QStringLiteral("/function_slider.php?code=") + code).body,
            QByteArray(
                "[{\"counter\":\"yes\"},{\"url\":\"http://media.example/a.jpg\",\"type\":\"image/jpeg\"}]"));

        result = run(admin + QStringList{QStringLiteral("screen"), code});
        QCOMPARE(result.exitCode, 0);
        const Json view = *qb::service::parseJson(result.out);
        QVERIFY(view["claimed"].get<bool>());
        QCOMPARE(view["playlist"].get<std::string>(), std::string("main"));

        // The last argument is how many requests the fault applies to: with 1, the first fetch
        // below gets 503 and the second is back to 200.
        result = run(admin + QStringList{QStringLiteral("fault"), QStringLiteral("/version.json"),
                                         QStringLiteral("status:503"), QStringLiteral("1")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(fetch(server.url() + QStringLiteral("/version.json")).status, 503);
        QCOMPARE(fetch(server.url() + QStringLiteral("/version.json")).status, 200);
        // No count is given here, so the fault would still be in force for the fetch of /x after
        // clear-faults.
        QCOMPARE(
            run(admin + QStringList{QStringLiteral("fault"), QStringLiteral("/x"), QStringLiteral("hang")})
                .exitCode,
            0);
        QCOMPARE(run(admin + QStringList{QStringLiteral("clear-faults")}).exitCode, 0);
        // An ordinary 404 proves the fault is gone. Were it still hanging, fetch() would give up
        // after kWaitMs with status 0.
        QCOMPARE(fetch(server.url() + QStringLiteral("/x")).status, 404);

        QCOMPARE(run(admin + QStringList{QStringLiteral("unpair"), code}).exitCode, 0);
        // An unpaired screen is told to wait, where it got the playlist before.
        QCOMPARE(fetch(server.url() + QStringLiteral("/function_slider.php?code=") + code).body,
                 QByteArray("wait"));
    }

    // The real-time and screenshot commands: a command published, subscriptions and connections
    // removed, the newest screenshot saved to a file.
    void realtimeAndScreenshotCommands() {
        QTemporaryDir dir;
        Server server;
        QVERIFY(
            server.start(dir.filePath(QStringLiteral("data")), {QStringLiteral("--admin-key-file"), keyFile(kAdminKey)}));
        const QStringList admin = adminArgs(server.url(), kAdminKey);
        const QString code = QString::fromUtf8(fetch(server.url() + QStringLiteral("/pair_id.php?ip=x")).body);
        // The screen trades its code for a token, which it needs further down to upload a
        // screenshot. The code goes in a form body, so the content type has to be set to match.
        const Answer issued = fetch(server.url() + QStringLiteral("/tv_token.php"), {}, "code=" + code.toUtf8(),
                                    {{"Content-Type", "application/x-www-form-urlencoded"}});
        const QByteArray token = QByteArray::fromStdString((*qb::service::parseJson(issued.body))["token"].get<std::string>());

        Run result = run(admin + QStringList{"command", code, "refresh", "--why", "cli", "--delay", "30"});
        QCOMPARE(result.exitCode, 0);
        const Json published = *qb::service::parseJson(result.out);
        // The first command published for this screen gets offset 1, and the "realtime" view below
        // must report the same number.
        QCOMPARE(published["offset"].get<int>(), 1);
        QCOMPARE(published["data"]["why"].get<std::string>(), std::string("cli"));
        // The delay was typed as the text 30 but has to arrive as a JSON number; get<double>()
        // would throw on a string.
        QCOMPARE(published["data"]["delay"].get<double>(), 30.0);
        result = run(admin + QStringList{"realtime", code});
        QCOMPARE((*qb::service::parseJson(result.out))["offset"].get<int>(), 1);
        QCOMPARE(run(admin + QStringList{"unsubscribe", code, "2500"}).exitCode, 0);
        QCOMPARE(run(admin + QStringList{"disconnect", code}).exitCode, 0);
        // A missing command name and a delay that is no number are both usage errors, with exit
        // code 2.
        QCOMPARE(run(admin + QStringList{"command", code}).exitCode, 2);
        QCOMPARE(run(admin + QStringList{"command", code, "x", "--delay", "soon"}).exitCode, 2);

        const QString saved = dir.filePath(QStringLiteral("shot.jpg"));
        result = run(admin + QStringList{"screenshot", code, saved});
        // Without a screenshot the service answers 404, which the command turns into exit code 1
        // and a message on stderr.
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.err.contains("HTTP 404"));
        // The length 4 is passed explicitly so that exactly these bytes are taken; with the filler
        // the body is 5004 bytes.
        const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(5000, 'j');
        const Answer posted = fetch(server.url() + QStringLiteral("/tv_screenshot.php?code=") + code, {}, jpeg,
                                    {{"X-TV-Token", token}, {"Content-Type", "image/jpeg"}});
        QCOMPARE(posted.status, 200);
        result = run(admin + QStringList{"screenshot", code, saved});
        QCOMPARE(result.exitCode, 0);
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The image must survive upload, storage and download unchanged, byte for byte.
        QCOMPARE(file.readAll(), jpeg);
    }

    // Reports two plays to each of two addresses and then reads the four results back as totals,
    // as a list and as CSV.
    void playCommandsCountListAndExport() {
        QTemporaryDir dir;
        Server server;
        QVERIFY(server.start(dir.filePath(QStringLiteral("data")),
                             {QStringLiteral("--admin-key-file"), keyFile(kAdminKey)}));
        const QStringList admin = adminArgs(server.url(), kAdminKey);
        const QString code =
            QString::fromUtf8(fetch(server.url() + QStringLiteral("/pair_id.php?ip=x")).body);
        // Both %1 marks are replaced by the one arg(code) call below. The records lie on two
        // different days, and the second name starts with "=" for the CSV check.
        const QString batch = QStringLiteral(
            R"([{"uniqueid":"%1","medianame":"a.jpg","startdate":"2026-12-01-10:00:00","record_id":"r1"},)"
            R"({"uniqueid":"%1","medianame":"=b.jpg","startdate":"2026-12-02-10:00:00","record_id":"r2"}])");
        QCOMPARE(postJson(server.url() + QStringLiteral("/counter.php"), batch.arg(code).toUtf8()), 200);
        // The same record ids are sent again to another destination and must count as plays of
        // their own: 2 + 2 gives the 4 expected below.
        QCOMPARE(postJson(server.url() + QStringLiteral("/counter/ads"), batch.arg(code).toUtf8()), 200);

        // With one screen in the service, the totals over all screens and those for this code have
        // to agree.
        for (const QStringList& command : {QStringList{"plays"}, QStringList{"plays", code}}) {
            const Run counts = run(admin + command);
            QCOMPARE(counts.exitCode, 0);
            const Json body = *qb::service::parseJson(counts.out);
            QCOMPARE(body["total"].get<int>(), 4);
            QCOMPARE(body["days"].size(), size_t(2));
            QCOMPARE(body["destinations"].size(), size_t(2));
        }
        const Run listed = run(admin + QStringList{QStringLiteral("screen-plays"), code});
        QCOMPARE(listed.exitCode, 0);
        QCOMPARE(qb::service::parseJson(listed.out)->size(), size_t(4));
        const Run view = run(admin + QStringList{QStringLiteral("screen"), code});
        // The screen view carries the same four plays under "counter".
        QCOMPARE(qb::service::parseJson(view.out)->at("counter").size(), size_t(4));

        const Run csv = run(admin + QStringList{QStringLiteral("plays-csv"), code});
        QCOMPARE(csv.exitCode, 0);
        const QList<QByteArray> rows = csv.out.split('\n');
        QCOMPARE(rows.size(), 6); // a header, four plays, nothing after the last line end
        QVERIFY(rows[0].startsWith("\"code\",\"destination\",\"received_at\""));
        // Row 0 is the header, so row 2 is the second play. Its name gets a leading apostrophe,
        // which keeps a spreadsheet from reading "=b.jpg" as a formula.
        QVERIFY(rows[2].contains(",\"'=b.jpg\","));
        QVERIFY(csv.err.isEmpty());

        const Run refused = run(admin + QStringList{QStringLiteral("plays-csv"), QStringLiteral("999999")});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("HTTP 404"), refused.err);
        // A code with a slash is refused as a bad argument with 2, unlike the unknown but
        // well-formed code above, which ends in 1.
        QCOMPARE(run(admin + QStringList{QStringLiteral("plays"), QStringLiteral("a/b")}).exitCode, 2);
    }

    // The rows show the two kinds of failure: exit code 1 when the service answers with an HTTP
    // error, 2 when the command line itself is wrong.
    void adminErrorsAreReported_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("rightKey");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("wrong key") << QStringList{"screens"} << false << 1 << "HTTP 401";
        QTest::newRow("unknown screen") << QStringList{"screen", "999999"} << true << 1 << "HTTP 404";
        QTest::newRow("bad fault mode") << QStringList{"fault", "/x", "explode"} << true << 1 << "HTTP 400";
        QTest::newRow("missing argument") << QStringList{"pair"} << true << 2 << "wrong number";
        // Such a code would lead the request to another admin address, so it has to fail as an
        // argument and not as an HTTP error.
        QTest::newRow("code that is a path")
            << QStringList{"screen", "../faults"} << true << 2 << "not a valid";
        QTest::newRow("unknown command") << QStringList{"launch"} << true << 2 << "unknown command";
    }
    void adminErrorsAreReported() {
        QFETCH(QStringList, command);
        QFETCH(bool, rightKey);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrHas);
        QTemporaryDir dir;
        Server server;
        QVERIFY(
            server.start(dir.filePath(QStringLiteral("data")), {QStringLiteral("--admin-key-file"), keyFile(kAdminKey)}));
        // The wrong key is passed in a file like the right one, so the rows differ in the key's
        // content and not in how it is given.
        const Run result =
            run(adminArgs(server.url(), rightKey ? kAdminKey : QStringLiteral("wrong-key-wrong-key")) +
                command);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.err.contains(stderrHas.toUtf8()), result.err);
        // Errors belong on stderr alone, so a script reading stdout never takes a message for a
        // result.
        QVERIFY(result.out.isEmpty());
    }

    // "DATA" is a placeholder, since the temporary folder exists only once the test function runs.
    // Exit code 2 marks a wrong command line, 1 a correct one whose key file holds an unusable
    // key.
    void serveRefusesBadArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no data folder") << QStringList{"serve", "--listen", "127.0.0.1:0"} << 2;
        QTest::newRow("listen without port")
            << QStringList{"serve", "--listen", "127.0.0.1", "--data", "DATA"} << 2;
        QTest::newRow("listen on a name")
            << QStringList{"serve", "--listen", "example.org:80", "--data", "DATA"} << 2;
        // The option and its file are fine, but the key inside is too short, hence 1 and not 2.
        QTest::newRow("short admin key")
            << QStringList{"serve", "--listen", "127.0.0.1:0", "--data", "DATA", "--admin-key-file", keyFile("short")}
            << 1;
        // A key given as an argument could be seen in the process list, so the option must be
        // refused even with a good key.
        QTest::newRow("admin key on the command line")
            << QStringList{"serve", "--listen", "127.0.0.1:0", "--data", "DATA", "--admin-key", QString(kAdminKey)}
            << 2;
        QTest::newRow("admin command with the key on the command line")
            << QStringList{"admin", "--server", "http://127.0.0.1:1", "--key", QString(kAdminKey), "screens"} << 2;
        QTest::newRow("unknown option")
            << QStringList{"serve", "--listen", "127.0.0.1:0", "--data", "DATA", "--fast"} << 2;
        QTest::newRow("unknown real-time option")
            << QStringList{"serve", "--listen", "127.0.0.1:0", "--data", "DATA", "--realtime-fast", "1"} << 2;
        QTest::newRow("real-time ping of 0")
            << QStringList{"serve", "--listen", "127.0.0.1:0", "--data", "DATA", "--realtime-ping", "0"} << 2;
        QTest::newRow("real-time port beyond 65535")
            << QStringList{"serve", "--listen", "127.0.0.1:0", "--data", "DATA", "--realtime-port", "70000"} << 2;
        QTest::newRow("short real-time key")
            << QStringList{"serve", "--listen", "127.0.0.1:0", "--data", "DATA", "--realtime-key-file", keyFile("short")}
            << 1;
        QTest::newRow("no command") << QStringList{} << 2;
    }
    void serveRefusesBadArguments() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        // The replacement is case-sensitive, so the option "--data" stays as it is while "DATA"
        // becomes a path inside the temporary folder.
        args.replaceInStrings(QStringLiteral("DATA"), dir.filePath(QStringLiteral("data")));
        // Should the service accept the arguments and keep running, run() kills it after kWaitMs
        // and reports -1, which matches no row.
        const Run result = run(args);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY(!result.err.isEmpty());
        // In particular, the listening line must not appear.
        QVERIFY(result.out.isEmpty());
    }

    void clockOffsetShiftsTheDateHeader() {
        QTemporaryDir dir;
        Server server;
        QVERIFY(server.start(dir.filePath(QStringLiteral("data")),
                             {QStringLiteral("--clock-offset-seconds"), QStringLiteral("-3600")}));
        // The C locale supplies the English day and month names of an HTTP date. The quoted 'GMT'
        // is matched as plain text and sets no zone, so the result is first taken as local time.
        QDateTime date =
            QLocale::c().toDateTime(QString::fromLatin1(fetch(server.url() + QStringLiteral("/")).date),
                                    QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        // Keeps the clock digits and declares them to be UTC; without it the difference would be
        // off by the machine's own offset.
        date.setTimeZone(QTimeZone::utc());
        // With an offset of -3600 the header lies an hour behind, so secsTo gives about 3600.
        // Three seconds are allowed for the request and for rounding to whole seconds.
        QVERIFY(qAbs(date.secsTo(QDateTime::currentDateTimeUtc()) - 3600) <= 3);
    }
};

QTEST_GUILESS_MAIN(TestServiceCli)
#include "tst_service_cli.moc"
