#include "core/app_log.h"
#include "core/platform_info.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_http_transport.h"
#include "log_capture.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/log_upload.h"
#include "task_probe.h"

#include <QUrlQuery>
#include <QtTest>

using namespace qb;
using namespace std::chrono_literals;

namespace {
const QString kLogPath = QStringLiteral("/tv_log.php");

DeploymentSettings testSettings()
{
    DeploymentSettings s;
    s.appServerBase = QStringLiteral("https://app.example.test");
    s.serviceDomain = QStringLiteral("example.test");
    return s;
}

QString formField(const QByteArray& body, const QString& name)
{
    QByteArray text = body;
    text.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(text)).queryItemValue(name, QUrl::FullyDecoded);
}
} // namespace

struct UploadWorld {
    VirtualClock clock{QDateTime(QDate(2026, 5, 4), QTime(10, 0), QTimeZone(-3 * 3600))};
    qbtest::FakeHttpTransport transport{clock};
    qbtest::FakeConnectivity connectivity;
    DeploymentSettings settings = testSettings();
    Endpoints endpoints{settings};
    HttpAccess http{clock, transport, settings, connectivity};
    PlatformInfo platform{PlatformProbe::pretend(QStringLiteral("windows"))};
    AppLog log{clock};
    LogUpload upload{log, http, endpoints, platform, clock};
    UploadWorld() { clock.setTimeZone(QTimeZone(-3 * 3600)); }
};

class TstLogUpload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sendsHeaderAndEveryLine()
    {
        UploadWorld w;
        w.log.add("first line");
        w.clock.advance(90s);
        w.log.add("second line");
        w.transport.answer(kLogPath, 200, "ok");
        qbtest::LogCapture printed;
        qbtest::TaskProbe<bool> probe(w.upload.upload("12 34"));
        w.clock.advance(1ms);
        QVERIFY(probe.isDone() && probe.value());

        const auto sent = w.transport.requestsTo(kLogPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().request.method, QByteArray("POST"));
        QCOMPARE(sent.first().request.url.query(QUrl::FullyEncoded), QStringLiteral("code=12+34"));
        const QString text = formField(sent.first().request.body, "log");
        const QStringList lines = text.split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("Quillbeam %1 · windows · code 12 34 · app started 2026-05-04T10:00:00 · "
                                             "sent 2026-05-04T10:01:30 (TV clock, UTC-03:00)")
                                  .arg(LogUpload::versionText()));
        QCOMPARE(lines.at(1), QStringLiteral("10:00:00 first line"));
        QCOMPARE(lines.at(2), QStringLiteral("10:01:30 second line"));
        QCOMPARE(formField(sent.first().request.body, "v"), LogUpload::versionText());
        QCOMPARE(formField(sent.first().request.body, "p"), QStringLiteral("windows"));
        QCOMPARE(printed.lines, QStringList{"📤 Log bheja (2 lines): 200"});
        QCOMPARE(w.log.lineCount(), 2); // an upload does not clear the log
    }

    void failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("line");
        QTest::newRow("server error") << "status" << "📤 Log bheja (0 lines): 500";
        QTest::newRow("transport error") << "fail" << "📤 Log nahi gaya: connection refused";
    }
    void failures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, line);
        UploadWorld w;
        if (mode == QLatin1String("status"))
            w.transport.answer(kLogPath, 500, "boom");
        else
            w.transport.fail(kLogPath, "connection refused");
        qbtest::LogCapture printed;
        qbtest::TaskProbe<bool> probe(w.upload.upload("1234"));
        w.clock.advance(1ms);
        QVERIFY(probe.isDone());
        QVERIFY(!probe.value());
        QCOMPARE(printed.lines.size(), 1);
        QVERIFY2(printed.lines.first().startsWith(line), qPrintable(printed.lines.first()));
    }

    void oneUploadAtATimeAndNoneWithoutCode()
    {
        UploadWorld w;
        w.transport.answer(kLogPath, 200, "ok", {}, 10s);
        qbtest::TaskProbe<bool> first(w.upload.upload("1234"));
        qbtest::TaskProbe<bool> second(w.upload.upload("1234"));
        QVERIFY(second.isDone() && !second.value());
        qbtest::TaskProbe<bool> noCode(w.upload.upload(QString()));
        QVERIFY(noCode.isDone() && !noCode.value());
        w.clock.advance(10s);
        QVERIFY(first.isDone() && first.value());
        QCOMPARE(w.transport.requestsTo(kLogPath).size(), 1);

        w.transport.hang(kLogPath);
        qbtest::TaskProbe<bool> hung(w.upload.upload("1234"));
        w.clock.advance(40s);
        QVERIFY(hung.isDone() && !hung.value());
        QVERIFY(!w.upload.isUploading());
    }
};

QTEST_GUILESS_MAIN(TstLogUpload)
#include "tst_log_upload.moc"
