/*
 * Checks how deployment settings are put together from built-in defaults, one ini file and
 * environment variables, in rising order of precedence. Tests write a small ini file into a shared
 * temporary folder, pass its path to load() with a lookup function in place of the environment,
 * and compare the loaded fields. Where messages matter, a LogCapture is created before load() so
 * that lines written during loading are collected. Table-driven slots take their rows from the
 * matching _data slot, and one test reads the real process environment.
 */
#include "core/deployment_settings.h"

#include "log_capture.h"

#include <QtTest>

#include <map>
#include <stdexcept>

using namespace qb;
using qbtest::LogCapture;

namespace {

using Env = std::map<QString, QString>;

// The map is captured by value, so the returned function stays valid after the temporary map in a
// call such as lookup({{...}}) is gone.
DeploymentSettings::EnvironmentLookup lookup(const Env& env)
{
    return [env](const QString& name) -> std::optional<QString> {
        const auto it = env.find(name);
        // A missing name gives nullopt while a name set to an empty string gives an empty value,
        // so load() can be shown both cases.
        if (it == env.end())
            return std::nullopt;
        return it->second;
    };
}

// An environment with no variables, so variables set on the machine running the tests cannot
// change the results.
const DeploymentSettings::EnvironmentLookup kNoEnv = lookup({});

} // namespace

class TstDeploymentSettings : public QObject {
    Q_OBJECT

    QString writeIni(const QByteArray& content, const QString& folder = QStringLiteral("a"))
    {
        QDir().mkpath(m_dir.filePath(folder));
        const QString path = m_dir.filePath(folder + QStringLiteral("/quillbeam.ini"));
        QFile f(path);
        // Old content has to go because folder a is reused by later tests and rows, whose shorter
        // text would otherwise keep the tail of the previous one. qFatal ends the run here since
        // QVERIFY contains a bare return and can't be used in a function that returns a path.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        f.write(content);
        // The QFile goes out of scope on return, which flushes and closes it before the caller
        // loads the path.
        return path;
    }

    // Shared by the whole test object and removed with it; tests that need several files at once
    // give each its own subfolder.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void defaultsWithoutFileOrEnvironment()
    {
        LogCapture log;
        const auto s = DeploymentSettings::load({m_dir.filePath(QStringLiteral("missing/quillbeam.ini"))}, kNoEnv);
        QCOMPARE(s.appServerBase, QStringLiteral("https://app.quillbeam.tv"));
        QCOMPARE(s.statusServerBase, QStringLiteral("https://status.quillbeam.tv"));
        QCOMPARE(s.serviceDomain, QStringLiteral("quillbeam.tv"));
        QCOMPARE(s.siteName, QStringLiteral("quillbeam.tv"));
        QCOMPARE(s.storeProductId, QString());
        QCOMPARE(s.storeLinkPlay, QString());
        QCOMPARE(s.storeLinkAmazon, QString());
        QCOMPARE(s.storeLinkMsStore, QString());
        QCOMPARE(s.diagnosisHost, QStringLiteral("www.google.com"));
        QCOMPARE(s.diagnosisIp, QStringLiteral("8.8.8.8"));
        QCOMPARE(log.lines, QStringList{});
    }

    void fileSetsEveryKey()
    {
        // One text covers the accepted forms: a byte order mark, CRLF and LF endings, a section
        // header, both comment signs, blanks around keys and values, quotes, and a last line with
        // no line end. The # right after \xBF also ends that hex escape, which would swallow a
        // following hex digit.
        const QString path = writeIni("\xEF\xBB\xBF# deployment of the lobby screens\r\n"
                                      "[player]\r\n"
                                      "app_server = http://127.0.0.1:8080/\r\n"
                                      "status_server=http://127.0.0.1:8081\r\n"
                                      "\r\n"
                                      "; names\r\n"
                                      "  service_domain   =   signs.example  \r\n"
                                      "site_name = \"Ünïcode signs 🎬\"\r\n"
                                      "store_product_id = 9NBLGGH4NNS1\n"
                                      "store_link_play = https://play.example/store?id=a=b\n"
                                      "store_link_amazon = \"\"\n"
                                      "store_link_msstore = ms-windows-store://pdp/?productid=9NBLGGH4NNS1\n"
                                      "diagnosis_host = example.org\n"
                                      "diagnosis_ip = 1.1.1.1");
        LogCapture log;
        const auto s = DeploymentSettings::load({path}, kNoEnv);
        QCOMPARE(log.lines, QStringList{});
        QCOMPARE(s.appServerBase, QStringLiteral("http://127.0.0.1:8080"));
        QCOMPARE(s.statusServerBase, QStringLiteral("http://127.0.0.1:8081"));
        QCOMPARE(s.serviceDomain, QStringLiteral("signs.example"));
        QCOMPARE(s.siteName, QStringLiteral("Ünïcode signs 🎬"));
        QCOMPARE(s.storeProductId, QStringLiteral("9NBLGGH4NNS1"));
        // The split is at the first = of the line, so the two later ones stay in the value.
        QCOMPARE(s.storeLinkPlay, QStringLiteral("https://play.example/store?id=a=b"));
        QCOMPARE(s.storeLinkAmazon, QString());
        QCOMPARE(s.storeLinkMsStore, QStringLiteral("ms-windows-store://pdp/?productid=9NBLGGH4NNS1"));
        QCOMPARE(s.diagnosisHost, QStringLiteral("example.org"));
        QCOMPARE(s.diagnosisIp, QStringLiteral("1.1.1.1"));
    }

    void firstExistingCandidateIsTheOnlyFileRead()
    {
        const QString second = writeIni("site_name = second\n", QStringLiteral("second"));
        const QString third = writeIni("site_name = third\nservice_domain = third.example\n", QStringLiteral("third"));
        // An empty path and a missing file are passed over, then second is read and the search
        // stops.
        const auto s = DeploymentSettings::load(
            {QString(), m_dir.filePath(QStringLiteral("nowhere/quillbeam.ini")), second, third}, kNoEnv);
        QCOMPARE(s.siteName, QStringLiteral("second"));
        // third sets this key, so the default here shows that files are not merged.
        QCOMPARE(s.serviceDomain, QStringLiteral("quillbeam.tv"));
    }

    void environmentWinsOverFile()
    {
        const QString path = writeIni("app_server = https://file.example\nsite_name = from file\n"
                                      "store_link_play = https://play.example/file\n");
        LogCapture log;
        const auto s = DeploymentSettings::load({path},
                                                lookup({{"QUILLBEAM_APP_SERVER", "https://env.example/base/"},
                                                        {"QUILLBEAM_STATUS_SERVER", "http://status.env:9000"},
                                                        {"QUILLBEAM_DIAGNOSIS_IP", " 9.9.9.9 "},
                                                        {"QUILLBEAM_STORE_LINK_MSSTORE", "ms-windows-store://x"},
                                                        // set but empty counts as not set
                                                        {"QUILLBEAM_STORE_LINK_PLAY", ""},
                                                        {"app_server", "https://wrong-name.example"}}));
        QCOMPARE(log.lines, QStringList{});
        QCOMPARE(s.appServerBase, QStringLiteral("https://env.example/base"));
        QCOMPARE(s.statusServerBase, QStringLiteral("http://status.env:9000"));
        QCOMPARE(s.siteName, QStringLiteral("from file"));
        QCOMPARE(s.diagnosisIp, QStringLiteral("9.9.9.9"));
        QCOMPARE(s.storeLinkMsStore, QStringLiteral("ms-windows-store://x"));
        QCOMPARE(s.storeLinkPlay, QStringLiteral("https://play.example/file"));
    }

    void unreadableEnvironmentKeepsFileValues()
    {
        const QString path = writeIni("site_name = from file\n");
        // The explicit return type is needed: a body that only throws would be deduced as void and
        // would not fit the lookup type.
        const auto s = DeploymentSettings::load({path}, [](const QString&) -> std::optional<QString> {
            throw std::runtime_error("environment not readable");
        });
        QCOMPARE(s.siteName, QStringLiteral("from file"));
    }

    void badLinesAreSkippedWithOneLogLine_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("not key = value")
            << QByteArray("site_name = kept\n\nthis is not a setting\nservice_domain = kept.example\n")
            << "⚠️ quillbeam.ini: ignored line 3: this is not a setting";
        QTest::newRow("unknown key")
            << QByteArray("site_name = kept\ncolour = red\nservice_domain = kept.example\n")
            << "⚠️ quillbeam.ini: ignored line 2: colour = red";
        QTest::newRow("key in upper case")
            << QByteArray("SITE_NAME = wrong\nsite_name = kept\nservice_domain = kept.example\n")
            << "⚠️ quillbeam.ini: ignored line 1: SITE_NAME = wrong";
        QTest::newRow("no key")
            << QByteArray("site_name = kept\nservice_domain = kept.example\n  = value\n")
            << "⚠️ quillbeam.ini: ignored line 3: = value";
        // The whole line is dropped, not just the bad byte, so the earlier site_name survives; the
        // log shows the byte as U+FFFD.
        QTest::newRow("not UTF-8")
            << QByteArray("site_name = kept\nservice_domain = kept.example\nsite_name = caf\xE9\n")
            << "⚠️ quillbeam.ini: ignored line 3: site_name = caf\uFFFD";
        QTest::newRow("several bad lines name the first")
            << QByteArray("site_name = kept\n[ok]\nfirst bad\nservice_domain = kept.example\nsecond bad\nx=y\n")
            << "⚠️ quillbeam.ini: ignored line 3: first bad (and 2 more)";
        QTest::newRow("long line is cut")
            << QByteArray("site_name = kept\nservice_domain = kept.example\n" + QByteArray(100, 'z') + "\n")
            << "⚠️ quillbeam.ini: ignored line 3: " + QString(80, QLatin1Char('z'));
    }
    void badLinesAreSkippedWithOneLogLine()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, logLine);
        const QString path = writeIni(content);
        LogCapture log;
        const auto s = DeploymentSettings::load({path}, kNoEnv);
        // Exactly one line per load, however many lines were bad, and the settings around them
        // still take effect.
        QCOMPARE(log.lines, QStringList{logLine});
        QCOMPARE(s.siteName, QStringLiteral("kept"));
        QCOMPARE(s.serviceDomain, QStringLiteral("kept.example"));
        QCOMPARE(s.appServerBase, QStringLiteral("https://app.quillbeam.tv"));
    }

    void quotedValues_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("quoted") << QByteArray("site_name = \"Lobby\"") << "Lobby";
        QTest::newRow("blanks inside quotes stay") << QByteArray("site_name = \"  Lobby \"") << "  Lobby ";
        QTest::newRow("only one pair") << QByteArray("site_name = \"\"Lobby\"\"") << "\"Lobby\"";
        QTest::newRow("quote inside") << QByteArray("site_name = \"say \"hi\"\"") << "say \"hi\"";
        QTest::newRow("unmatched") << QByteArray("site_name = \"Lobby") << "\"Lobby";
        // One character is both first and last here, so stripping a pair needs a length of at
        // least 2.
        QTest::newRow("single quote char") << QByteArray("site_name = \"") << "\"";
        QTest::newRow("single quotes stay") << QByteArray("site_name = 'Lobby'") << "'Lobby'";
        // An empty value in the file replaces the default, unlike an empty environment variable,
        // which counts as not set.
        QTest::newRow("empty") << QByteArray("site_name =") << "";
        QTest::newRow("comment sign in value") << QByteArray("site_name = Lobby # 2") << "Lobby # 2";
        QTest::newRow("equals in value") << QByteArray("site_name = a = b") << "a = b";
    }
    void quotedValues()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        const auto s = DeploymentSettings::load({writeIni(line + "\n")}, kNoEnv);
        QCOMPARE(s.siteName, expected);
    }

    void baseUrls_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected"); // empty: rejected
        QTest::newRow("trailing slash") << "https://srv.example/" << "https://srv.example";
        QTest::newRow("path and slash") << "https://srv.example/api/v2/" << "https://srv.example/api/v2";
        QTest::newRow("several slashes") << "http://127.0.0.1:8080//" << "http://127.0.0.1:8080";
        QTest::newRow("no slash") << "http://localhost:5000" << "http://localhost:5000";
        QTest::newRow("upper-case scheme") << "HTTPS://srv.example" << "HTTPS://srv.example";
        QTest::newRow("other scheme") << "ftp://srv.example" << "";
        QTest::newRow("no scheme") << "srv.example" << "";
        QTest::newRow("no host") << "https://" << "";
        // One slash makes /srv a path, which leaves the address without a host.
        QTest::newRow("only a path") << "https:/srv" << "";
        QTest::newRow("blank inside") << "https://srv example" << "";
        QTest::newRow("empty") << "" << "";
    }
    void baseUrls()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // No accepted address is empty, so an empty expectation can mark rejection.
        const bool rejected = expected.isEmpty();

        // From the file: a rejected address keeps the default.
        {
            // The same value goes in quoted for one key and bare for the other, so both forms meet
            // the address check.
            const QString path = writeIni("app_server = \"" + value.toUtf8() + "\"\nstatus_server = " + value.toUtf8() + "\n");
            LogCapture log;
            const auto s = DeploymentSettings::load({path}, kNoEnv);
            QCOMPARE(s.appServerBase, rejected ? QStringLiteral("https://app.quillbeam.tv") : expected);
            QCOMPARE(s.statusServerBase, rejected ? QStringLiteral("https://status.quillbeam.tv") : expected);
            // Each rejected address logs its own line, unlike bad lines, which share one.
            QCOMPARE(log.lines.size(), rejected ? 2 : 0);
            if (rejected) {
                QCOMPARE(log.lines.at(0), QStringLiteral("⚠️ quillbeam.ini: app_server is not an absolute http(s) "
                                                          "address, keeping https://app.quillbeam.tv: ")
                                                + value);
            }
        }
        // From the environment: a rejected address keeps the file's value.
        if (!value.isEmpty()) {
            // An empty variable counts as not set and would log nothing, so the empty row is left
            // out of this half.
            const QString path = writeIni("status_server = https://file.example\n");
            LogCapture log;
            const auto s = DeploymentSettings::load({path}, lookup({{"QUILLBEAM_STATUS_SERVER", value}}));
            QCOMPARE(s.statusServerBase, rejected ? QStringLiteral("https://file.example") : expected);
            QCOMPARE(log.lines.size(), rejected ? 1 : 0);
            if (rejected)
                QVERIFY(log.lines.at(0).startsWith(QStringLiteral("⚠️ QUILLBEAM_STATUS_SERVER: status_server is not")));
        }
    }

    void unreadableFileKeepsDefaults()
    {
        // A folder named quillbeam.ini exists but cannot be read as a file; the next candidate is
        // not looked at, the environment still applies.
        const QString folder = m_dir.filePath(QStringLiteral("unreadable/quillbeam.ini"));
        QVERIFY(QDir().mkpath(folder));
        const QString next = writeIni("site_name = next\n", QStringLiteral("next"));
        LogCapture log;
        const auto s = DeploymentSettings::load({folder, next}, lookup({{"QUILLBEAM_SERVICE_DOMAIN", "env.example"}}));
        QCOMPARE(s.siteName, QStringLiteral("quillbeam.tv"));
        QCOMPARE(s.appServerBase, QStringLiteral("https://app.quillbeam.tv"));
        QCOMPARE(s.serviceDomain, QStringLiteral("env.example"));
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.at(0).startsWith(QStringLiteral("⚠️ quillbeam.ini: cannot read ")), qPrintable(log.lines.at(0)));
    }

    void fromEnvironmentReadsThisProcess()
    {
        qputenv("QUILLBEAM_SITE_NAME", "process env");
        const auto s = DeploymentSettings::fromEnvironment({});
        // Unset before the comparison, because a failing QCOMPARE returns at once and would leave
        // the variable set for later tests.
        qunsetenv("QUILLBEAM_SITE_NAME");
        QCOMPARE(s.siteName, QStringLiteral("process env"));
    }

    void candidatePaths()
    {
        // The path beside the program comes first and so wins over the one in the config folder.
        QCOMPARE(DeploymentSettings::candidatePaths(QStringLiteral("/opt/qb/bin/quillbeam"), QStringLiteral("/home/u/.config/qb")),
                 (QStringList{"/opt/qb/bin/quillbeam.ini", "/home/u/.config/qb/quillbeam.ini"}));
        // An empty argument adds no candidate, rather than a path such as /quillbeam.ini at the
        // root.
        QCOMPARE(DeploymentSettings::candidatePaths(QString(), QStringLiteral("/cfg")), QStringList{"/cfg/quillbeam.ini"});
        QCOMPARE(DeploymentSettings::candidatePaths(QString(), QString()), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TstDeploymentSettings)
#include "tst_deployment_settings.moc"
