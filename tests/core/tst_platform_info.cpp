/*
 * Checks how PlatformInfo turns a few raw answers about the machine into a platform name and
 * yes-or-no questions, with most of the weight on recognising Tizen. Most tests describe a machine
 * as a FakeSystem, let fakeProbe turn it into a PlatformProbe of callbacks, and build a
 * PlatformInfo on that, so no real system is asked. Shared counters show when and how often the
 * callbacks run. The last tests use the pretended and the real probe, and set an environment
 * variable that must stay set until the first Tizen question has been answered, because detection
 * happens only then.
 */
#include "core/platform_info.h"

#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace qb;

namespace {

// How often the Tizen check touched the system.
struct ProbeCalls {
    int environment = 0;
    int versionText = 0;
    int fileExists = 0;
};

// The tests fill this by position, as in {osName, tizenEnvVar, environmentThrows, versionText,
// versionThrows, files}, so the order of the members must not change without changing those calls.
// A throw flag wins over the value beside it.
struct FakeSystem {
    QString osName;
    bool tizenEnvVar = false;
    bool environmentThrows = false;
    QString versionText;
    bool versionThrows = false;
    QStringList files;
};

// The callbacks hold their own copy of sys, so the probe stays usable after the temporary
// FakeSystem is gone. The counters are shared instead of copied, which lets a test read them while
// PlatformInfo owns the callbacks. A caller that does not care gets counters of its own by
// default.
PlatformProbe fakeProbe(const FakeSystem& sys, std::shared_ptr<ProbeCalls> calls = std::make_shared<ProbeCalls>())
{
    PlatformProbe p;
    p.osName = [sys] { return sys.osName; };
    p.environmentVariable = [sys, calls](const QString& name) -> std::optional<QString> {
        // Counted before a possible throw, so a failed attempt counts as a call too.
        ++calls->environment;
        if (sys.environmentThrows)
            throw std::runtime_error("environment not readable");
        // No other variable name is answered, so a check that asked for a different one would find
        // nothing.
        if (sys.tizenEnvVar && name == QLatin1String("TIZEN_API_VERSION"))
            return QStringLiteral("6.5");
        return std::nullopt;
    };
    p.osVersionText = [sys, calls] {
        ++calls->versionText;
        if (sys.versionThrows)
            throw std::runtime_error("no version");
        return sys.versionText;
    };
    p.fileExists = [sys, calls](const QString& path) {
        ++calls->fileExists;
        return sys.files.contains(path);
    };
    p.executablePath = [] { return QStringLiteral("/opt/quillbeam/quillbeam"); };
    return p;
}

// fileExists compares whole strings, so this has to be the very path that PlatformInfo asks for.
const QString kRelease = QStringLiteral("/etc/tizen-release");

} // namespace

class TstPlatformInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The variable is enough by itself under the OS names tried, even "windows", and so is the OS
    // name "tizen" in either case. The version text and the release file count only when the OS
    // name is "linux": the same "Tizen" text or release file on windows or android gives false.
    void tizenDetection_data()
    {
        QTest::addColumn<QString>("osName");
        QTest::addColumn<bool>("tizenEnvVar");
        QTest::addColumn<bool>("environmentThrows");
        QTest::addColumn<QString>("versionText");
        QTest::addColumn<bool>("versionThrows");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("expected");

        const QStringList none;
        const QStringList release{kRelease};
        QTest::newRow("plain linux") << "linux" << false << false << "Ubuntu 22.04 5.15.0" << false << none << false;
        QTest::newRow("env var on linux") << "linux" << true << false << "" << false << none << true;
        QTest::newRow("env var on windows") << "windows" << true << false << "" << false << none << true;
        QTest::newRow("os name tizen") << "tizen" << false << false << "" << false << none << true;
        QTest::newRow("os name TIZEN") << "TIZEN" << false << false << "" << false << none << true;
        QTest::newRow("version text") << "linux" << false << false << "Tizen 6.5 4.1.10" << false << none << true;
        QTest::newRow("version text upper case") << "linux" << false << false << "TIZEN" << false << none << true;
        QTest::newRow("release file on linux") << "linux" << false << false << "Linux 4.1" << false << release << true;
        QTest::newRow("release file on windows") << "windows" << false << false << "" << false << release << false;
        QTest::newRow("version text on windows") << "windows" << false << false << "Tizen" << false << none << false;
        QTest::newRow("release file on android") << "android" << false << false << "Tizen" << false << release << false;
        // An environment that cannot be read is treated like one without the variable, and the
        // check goes on to the other signs.
        QTest::newRow("env unreadable, os name tizen") << "tizen" << false << true << "" << false << none << true;
        QTest::newRow("env unreadable, release file") << "linux" << false << true << "" << false << release << true;
        QTest::newRow("env unreadable, plain linux") << "linux" << false << true << "" << false << none << false;
        // The release file is present, yet the answer is false: a failing version text ends the
        // check instead of passing on to the file. This is the opposite of what a failing
        // environment does.
        QTest::newRow("version error means not tizen") << "linux" << false << false << "" << true << release << false;
    }
    void tizenDetection()
    {
        QFETCH(QString, osName);
        QFETCH(bool, tizenEnvVar);
        QFETCH(bool, environmentThrows);
        QFETCH(QString, versionText);
        QFETCH(bool, versionThrows);
        QFETCH(QStringList, files);
        QFETCH(bool, expected);

        const PlatformInfo info(fakeProbe({osName, tizenEnvVar, environmentThrows, versionText, versionThrows, files}));
        QCOMPARE(info.isTizenOs(), expected);
        // A positive answer also has to change the name and take away isLinux, even in the rows
        // where the reported name is "linux".
        if (expected) {
            QCOMPARE(info.platformName(), QStringLiteral("tizen"));
            QVERIFY(!info.isLinux());
        }
    }

    void tizenDetectionRunsOnce_data()
    {
        QTest::addColumn<QString>("osName");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("expected");
        QTest::newRow("linux, not tizen") << "linux" << QStringList{} << false;
        QTest::newRow("linux, tizen") << "linux" << QStringList{kRelease} << true;
    }
    // The name "linux" and the text "Linux" settle nothing, so the check has to go through all
    // three sources. That makes each counter end at exactly one.
    void tizenDetectionRunsOnce()
    {
        QFETCH(QString, osName);
        QFETCH(QStringList, files);
        QFETCH(bool, expected);

        auto calls = std::make_shared<ProbeCalls>();
        const PlatformInfo info(fakeProbe({osName, false, false, "Linux", false, files}, calls));
        // Building the object must not ask for any of these signs; the work waits for the first
        // question.
        QCOMPARE(calls->environment + calls->versionText + calls->fileExists, 0); // nothing before first use
        // Three rounds of four questions make twelve that depend on the result, and they must
        // share a single detection.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(info.isTizenOs(), expected);
            QCOMPARE(info.isLinux(), !expected);
            QCOMPARE(info.isDesktop(), !expected);
            QCOMPARE(info.platformName(), expected ? QStringLiteral("tizen") : QStringLiteral("linux"));
        }
        QCOMPARE(calls->environment, 1);
        QCOMPARE(calls->versionText, 1);
        QCOMPARE(calls->fileExists, 1);
    }

    // "reported" is what the probe says and "osName" what PlatformInfo makes of it: " Windows " is
    // trimmed and lowered to "windows", and an empty text becomes "unknown". The platform name can
    // differ again, as "macos" becomes "mac".
    void facts_data()
    {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("osName");
        QTest::addColumn<QString>("platformName");
        QTest::addColumn<bool>("isDesktop");
        // Which one of windows / android / macos / ios / linux is true (empty: none).
        QTest::addColumn<QString>("family");

        const QStringList none;
        QTest::newRow("windows") << "windows" << none << "windows" << "windows" << true << "windows";
        QTest::newRow("android") << "android" << none << "android" << "android" << false << "android";
        QTest::newRow("ios") << "ios" << none << "ios" << "ios" << false << "ios";
        QTest::newRow("macos") << "macos" << none << "macos" << "mac" << true << "macos";
        QTest::newRow("linux") << "linux" << none << "linux" << "linux" << true << "linux";
        // The OS name stays "linux" while the platform name becomes "tizen", and isLinux and
        // isDesktop both turn false.
        QTest::newRow("linux with tizen release") << "linux" << QStringList{kRelease} << "linux" << "tizen" << false << "";
        QTest::newRow("tizen") << "tizen" << none << "tizen" << "tizen" << false << "";
        QTest::newRow("fuchsia passes through") << "fuchsia" << none << "fuchsia" << "fuchsia" << false << "";
        QTest::newRow("upper case is lowered") << " Windows " << none << "windows" << "windows" << true << "windows";
        QTest::newRow("nothing reported") << "" << none << "unknown" << "unknown" << false << "";
    }
    // Each of the five questions is compared with the one family word, so a row also proves that
    // the other four are false. An empty family expects five times false.
    void facts()
    {
        QFETCH(QString, reported);
        QFETCH(QStringList, files);
        QFETCH(QString, osName);
        QFETCH(QString, platformName);
        QFETCH(bool, isDesktop);
        QFETCH(QString, family);

        const PlatformInfo info(fakeProbe({reported, false, false, "", false, files}));
        QCOMPARE(info.osName(), osName);
        QCOMPARE(info.platformName(), platformName);
        QCOMPARE(info.isDesktop(), isDesktop);
        QCOMPARE(info.isWindows(), family == QLatin1String("windows"));
        QCOMPARE(info.isAndroid(), family == QLatin1String("android"));
        QCOMPARE(info.isMacOS(), family == QLatin1String("macos"));
        QCOMPARE(info.isIOS(), family == QLatin1String("ios"));
        QCOMPARE(info.isLinux(), family == QLatin1String("linux"));
        // The identifier is empty in every row, including the two that are recognised as Tizen.
        QCOMPARE(info.tizenDuid(), QString());
    }

    // Covers two ways a probe can fail, by throwing and by having no callback at all. Both must
    // end in "unknown" or an empty path, and no exception may reach the caller.
    void failingProbesFallBack()
    {
        PlatformProbe p;
        p.osName = []() -> QString { throw std::runtime_error("no runtime"); };
        p.executablePath = []() -> QString { throw std::runtime_error("no path"); };
        // environmentVariable, osVersionText and fileExists are left empty.
        const PlatformInfo info(p);
        QCOMPARE(info.osName(), QStringLiteral("unknown"));
        QCOMPARE(info.platformName(), QStringLiteral("unknown"));
        QVERIFY(!info.isTizenOs());
        QCOMPARE(info.resolvedExecutable(), QString());

        // Here not even the OS name and the executable path have a callback.
        const PlatformInfo empty{PlatformProbe{}};
        QCOMPARE(empty.osName(), QStringLiteral("unknown"));
        QVERIFY(!empty.isTizenOs());
        QCOMPARE(empty.resolvedExecutable(), QString());
    }

    void pretendIsSealedOffFromThisMachine_data()
    {
        QTest::addColumn<QString>("osName");
        QTest::addColumn<QString>("platformName");
        QTest::newRow("windows") << "windows" << "windows";
        QTest::newRow("android") << "android" << "android";
        QTest::newRow("tizen") << "tizen" << "tizen";
        QTest::newRow("linux") << "linux" << "linux";
        QTest::newRow("macos") << "macos" << "mac";
    }
    void pretendIsSealedOffFromThisMachine()
    {
        QFETCH(QString, osName);
        QFETCH(QString, platformName);
        // Even on a machine that looks like Tizen, a pretended platform answers for itself.
        qputenv("TIZEN_API_VERSION", "6.5");
        const PlatformInfo info(PlatformProbe::pretend(osName));
        // The name is fetched while the variable is still set. Asked after qunsetenv, the
        // detection would run in a clean environment and the test would prove nothing.
        const QString name = info.platformName();
        // Removed before the first comparison, since a failing QCOMPARE leaves the function and
        // later tests would see the variable.
        qunsetenv("TIZEN_API_VERSION");
        QCOMPARE(name, platformName);
        QCOMPARE(info.osName(), osName);
        // The executable path is the one thing a pretended platform still takes from the real
        // process.
        QCOMPARE(info.resolvedExecutable(), QCoreApplication::applicationFilePath());
    }

    void systemProbeReadsThisMachine()
    {
        const PlatformInfo plain;
#if defined(Q_OS_LINUX) && !defined(Q_OS_ANDROID)
        QCOMPARE(plain.osName(), QStringLiteral("linux"));
#endif
        QVERIFY(!plain.resolvedExecutable().isEmpty());
        QCOMPARE(plain.resolvedExecutable(), QCoreApplication::applicationFilePath());

        qputenv("TIZEN_API_VERSION", "6.5");
        // A second object is used so that its first Tizen question falls in the time the variable
        // is set.
        const PlatformInfo tizen;
        // Kept in a variable so that the environment can be cleaned before QVERIFY gets a chance
        // to return.
        const bool detected = tizen.isTizenOs();
        qunsetenv("TIZEN_API_VERSION");
        QVERIFY(detected);
    }
};

// This main creates a QCoreApplication without a GUI, which applicationFilePath needs in order to
// answer.
QTEST_GUILESS_MAIN(TstPlatformInfo)
#include "tst_platform_info.moc"
