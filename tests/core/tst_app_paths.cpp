// The folders the player writes to, per platform, with and without QUILLBEAM_HOME.

#include "core/app_paths.h"
#include "core/platform_info.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace qb;

namespace {

// Sets an environment variable for the life of the object and puts the old value back after.
class EnvOverride {
public:
    // Saves the old value in the initialiser list, before the body changes the variable; in the
    // other order the destructor would put back the test's own value. Only the pointer to the name
    // is kept, so the name must outlive the object, as a string literal does.
    EnvOverride(const char* name, const std::optional<QString>& value)
        : m_name(name)
        , m_old(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt)
    {
        // An empty optional removes the variable, so a value from the surrounding shell cannot
        // reach the test.
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ~EnvOverride()
    {
        // A variable that was unset before is removed again and not left behind as an empty one.
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would put the old value back a second time, at the end of its own life.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

} // namespace

class TstAppPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mediaStoreFolderFollowsThePlatform_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<bool>("withHome");
        QTest::addColumn<bool>("inCache"); // else in the temporary folder
        // Ten rows: five systems, each without and with the home variable. Linux alone expects the
        // cache folder.
        for (const bool home : {false, true}) {
            const char* suffix = home ? " with QUILLBEAM_HOME" : "";
            QTest::addRow("linux%s", suffix) << "linux" << home << true;
            QTest::addRow("windows%s", suffix) << "windows" << home << false;
            QTest::addRow("macos%s", suffix) << "macos" << home << false;
            QTest::addRow("android%s", suffix) << "android" << home << false; // Qt's Linux, not a PC
            QTest::addRow("tizen%s", suffix) << "tizen" << home << false;
        }
    }
    void mediaStoreFolderFollowsThePlatform()
    {
        QFETCH(QString, os);
        QFETCH(bool, withHome);
        QFETCH(bool, inCache);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = dir.path() + QStringLiteral("/home");
        const QString xdgCache = dir.path() + QStringLiteral("/xdg-cache");
        // Both overrides must stand before fromEnvironment() runs. Declared after dir, they are
        // undone before the folder is removed.
        const EnvOverride homeVar("QUILLBEAM_HOME", withHome ? std::optional<QString>(home) : std::nullopt);
        const EnvOverride cacheVar("XDG_CACHE_HOME", xdgCache);
        const PlatformInfo platform(PlatformProbe::pretend(os));

        const AppPaths paths = AppPaths::fromEnvironment();

        QString expected;
        // QUILLBEAM_HOME wins over XDG_CACHE_HOME, which is set in every row: linux with home
        // gives home/cache, windows with home gives home/tmp.
        if (withHome)
            expected = home + (inCache ? QStringLiteral("/cache") : QStringLiteral("/tmp"));
        else if (inCache)
            expected = xdgCache + QStringLiteral("/Quillbeam");
        else
            expected = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        QCOMPARE(paths.mediaDir(platform), expected);
        // The temporary folder stays what it was: the old stores are looked for there.
        QCOMPARE(paths.tempDir, withHome ? home + QStringLiteral("/tmp")
                                         : QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    }
};

QTEST_GUILESS_MAIN(TstAppPaths)
#include "tst_app_paths.moc"
