// The player's own folders: where they lie, that only they are made private, and that files an
// earlier version left in the bare per-user folders come into them without taking anybody else's.

#include "core/app_paths.h"
#include "core/own_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace qb;

namespace {

// The XDG folders of a pretended user, pointed at by the environment while the object lives.
class PretendUser {
public:
    // The saved values are taken in full before the first variable is changed, so the destructor
    // can bring back exactly what was there. QUILLBEAM_HOME is removed and not replaced, so a
    // value inherited from the shell that starts the tests cannot reach the code under test.
    PretendUser()
    {
        m_names = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "QUILLBEAM_HOME"};
        // One entry is added per name in the same order, so m_old[i] belongs to m_names[i]. An
        // empty optional means the variable was not set, which differs from being set to an empty
        // text.
        for (const char* name : m_names)
            m_old.append(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        // The folders get their rights by chmod because those given by mkpath depend on the umask.
        // Tests later compare against exactly 0755.
        for (const QString& sub : {config(), data(), cache()}) {
            QDir().mkpath(sub);
            ::chmod(QFile::encodeName(sub).constData(), 0755);
        }
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache()));
        qunsetenv("QUILLBEAM_HOME");
    }
    // The body runs before the members are destroyed, so the environment no longer points into the
    // temporary folder when m_dir removes it.
    ~PretendUser()
    {
        for (int i = 0; i < m_names.size(); ++i) {
            if (m_old[i])
                qputenv(m_names[i], *m_old[i]);
            else
                qunsetenv(m_names[i]);
        }
    }
    // A copy would write the old values back a second time from its own destructor, so one object
    // alone owns the restoring.
    PretendUser(const PretendUser&) = delete;
    PretendUser& operator=(const PretendUser&) = delete;

    QString root() const { return m_dir.path(); }
    QString config() const { return root() + QStringLiteral("/config"); }
    QString data() const { return root() + QStringLiteral("/data"); }
    QString cache() const { return root() + QStringLiteral("/cache"); }
    // These are the bare folders, not the ones named Quillbeam inside them. Data comes first and
    // config second, and swapping them would make the tests look for old secrets and old
    // preferences in the wrong places.
    EarlierFolders earlier() const { return {data(), config()}; }

private:
    // The whole tree is deleted with this object, so paths taken from it are of use only while the
    // PretendUser lives.
    QTemporaryDir m_dir;
    QList<const char*> m_names;
    QList<std::optional<QByteArray>> m_old;
};

// Gives the permission bits alone: a folder with st_mode 040700 yields 0700 after the mask. The
// setuid, setgid and sticky bits are kept, so one that appears unexpectedly fails a comparison
// too. A link is not followed, and a missing path gives -1, which equals no real mode.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Makes the parent folders first, so a test can name a file deep in a tree that does not exist
// yet. The mode is set after closing and by chmod, which makes it exact whatever the umask is. A
// file that cannot be opened or a short write gives false, so callers wrap the call in QVERIFY.
bool writeFile(const QString& path, const QByteArray& body, int mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// A file that is absent reads as an empty array, which lets the rows of earlierFilesComeIn use an
// empty value for "no file there".
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The slash is added before comparing, so "/x/Quillbeam2" does not count as lying under
// "/x/Quillbeam", while the folder itself and "/x/Quillbeam/a" do.
bool under(const QString& path, const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (path == folder || path.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

// Each test creates its PretendUser before it asks for any AppPaths, since the paths follow the
// environment at that moment. A failed check returns from the test function, and the environment
// is still put back because the destructor runs on that way out as well.
class TstOwnFolders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every folder is "Quillbeam" of its own, whether or not the application's name is set yet.
    void standardFoldersAreThePlayersOwn_data()
    {
        QTest::addColumn<bool>("namesSet");
        QTest::newRow("names set") << true;
        QTest::newRow("names not set yet") << false;
    }
    void standardFoldersAreThePlayersOwn()
    {
        QFETCH(bool, namesSet);
        const PretendUser user;
        const QString oldName = QCoreApplication::applicationName();
        const QString oldOrg = QCoreApplication::organizationName();
        if (namesSet) {
            applyAppIdentity();
        } else {
            // Without a name of its own Qt falls back to the name of the executable, so this row
            // shows that the folder name does not depend on what Qt reports.
            QCoreApplication::setApplicationName(QString());
            QCoreApplication::setOrganizationName(QString());
        }
        const AppPaths paths = AppPaths::fromEnvironment();
        // The names are global to the process and are restored before the first comparison,
        // because a failing QCOMPARE returns at once and would leave them changed for later tests.
        QCoreApplication::setApplicationName(oldName);
        QCoreApplication::setOrganizationName(oldOrg);

        QCOMPARE(paths.configDir, user.config() + QStringLiteral("/Quillbeam"));
        QCOMPARE(paths.prefsFile, user.config() + QStringLiteral("/Quillbeam/preferences.ini"));
        // In the standard layout the support folder and the local data folder are one and the
        // same.
        QCOMPARE(paths.supportDir, user.data() + QStringLiteral("/Quillbeam"));
        QCOMPARE(paths.localDataDir, user.data() + QStringLiteral("/Quillbeam"));
        QCOMPARE(paths.cacheDir, user.cache() + QStringLiteral("/Quillbeam"));
    }

    // Only the player's folders are made, and only they become private; the user's folders keep
    // their rights.
    void onlyOwnFoldersAreMadeAndMadePrivate_data()
    {
        QTest::addColumn<bool>("withHome");
        QTest::newRow("standard") << false;
        QTest::newRow("QUILLBEAM_HOME") << true;
    }
    // Runs the preparation for both layouts, then checks the rights of the own folders, the rights
    // of the shared ones, and finally that nothing else has appeared in the tree.
    void onlyOwnFoldersAreMadeAndMadePrivate()
    {
        QFETCH(bool, withHome);
        const PretendUser user;
        const AppPaths paths = withHome ? AppPaths::underHome(user.root() + QStringLiteral("/home")) : AppPaths::standard();
        // An own folder an earlier run made with the default rights is tightened.
        QDir().mkpath(paths.supportDir);
        ::chmod(QFile::encodeName(paths.supportDir).constData(), 0755);

        // The returned lines are messages about what went wrong, so an empty list means success.
        const QStringList lines = prepareOwnFolders(paths, user.earlier());

        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
        for (const QString& folder : paths.ownFolders())
            QCOMPARE(modeOf(folder), 0700);
        for (const QString& shared : {user.config(), user.data(), user.cache()})
            QCOMPARE(modeOf(shared), 0755);
        // Hidden entries are included so that a stray dot file or dot folder is found as well.
        QDirIterator it(user.root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        // Besides the own folders, the three shared folders may exist, and with a home also the
        // home and its "local" and "prefs" parents. These are matched by exact path: "config"
        // passes, but a new "config/stray" does not.
        const QStringList allowed = paths.ownFolders() + QStringList{user.config(), user.data(), user.cache()}
                                    + (withHome ? QStringList{paths.home, paths.home + QStringLiteral("/local"),
                                                              paths.home + QStringLiteral("/prefs")}
                                                : QStringList{});
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(under(path, paths.ownFolders()) || allowed.contains(path), qPrintable(path));
        }
    }

    // A folder of another user where an own folder belongs is neither used nor changed.
    void aFolderOfAnotherUserIsLeftAlone()
    {
        // Only root may hand a folder to another user, so the test is skipped for ordinary
        // accounts.
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        const PretendUser user;
        const AppPaths paths = AppPaths::standard();
        QDir().mkpath(paths.cacheDir);
        const QByteArray cache = QFile::encodeName(paths.cacheDir);
        // 0775 is neither the private 0700 nor the usual 0755, so a change of rights in either
        // direction would show in the last check.
        QCOMPARE(::chmod(cache.constData(), 0775), 0);
        QCOMPARE(::chown(cache.constData(), 65534, 65534), 0);

        const QStringList lines = prepareOwnFolders(paths, user.earlier());

        // Exactly one line is expected, so the refusal of the cache folder must not make the other
        // folders fail.
        QCOMPARE(lines, QStringList{QStringLiteral("⚠️ Cannot make the private folder %1").arg(paths.cacheDir)});
        QCOMPARE(modeOf(paths.cacheDir), 0775);
    }

    // The "pairing_code" key decides whether old preferences are the player's. Without it the file
    // stays where it is and nothing is made in the new place. If new preferences exist already
    // they are kept, and the old file is not deleted either.
    void earlierFilesComeIn_data()
    {
        QTest::addColumn<QByteArray>("oldPrefs");   // empty: none
        QTest::addColumn<QByteArray>("newPrefs");   // empty: none
        QTest::addColumn<QByteArray>("prefsAfter"); // in the new place; empty: none
        QTest::addColumn<bool>("oldPrefsStays");
        const QByteArray ours = "[General]\npairing_code=123456\n";
        const QByteArray theirs = "[General]\ncolour=blue\n";
        const QByteArray current = "[General]\npairing_code=654321\n";
        QTest::newRow("prefs with a pairing code") << ours << QByteArray() << ours << false;
        QTest::newRow("another program's prefs") << theirs << QByteArray() << QByteArray() << true;
        QTest::newRow("the new prefs win") << ours << current << current << true;
        // The last flag is false here only because no old file was ever written.
        QTest::newRow("nothing earlier") << QByteArray() << QByteArray() << QByteArray() << false;
    }
    // The token and the queue file are laid out the same way in every row, so they must move
    // whatever happens to the preferences.
    void earlierFilesComeIn()
    {
        QFETCH(QByteArray, oldPrefs);
        QFETCH(QByteArray, newPrefs);
        QFETCH(QByteArray, prefsAfter);
        QFETCH(bool, oldPrefsStays);
        const PretendUser user;
        const AppPaths paths = AppPaths::standard();
        const QString oldPrefsFile = user.config() + QStringLiteral("/preferences.ini");
        if (!oldPrefs.isEmpty())
            QVERIFY(writeFile(oldPrefsFile, oldPrefs));
        if (!newPrefs.isEmpty())
            QVERIFY(writeFile(paths.prefsFile, newPrefs));
        const QString oldSecrets = user.data() + QStringLiteral("/secrets");
        // The token is written with 0600, and the same mode is expected after the move, so a
        // transfer that falls back to default rights would fail.
        QVERIFY(writeFile(oldSecrets + QStringLiteral("/tv_token_123456"), "token", 0600));
        QVERIFY(writeFile(user.data() + QStringLiteral("/counter_queue.ndjson"), "{\"a\":1}\n"));

        prepareOwnFolders(paths, user.earlier());

        QCOMPARE(readFile(paths.prefsFile), prefsAfter);
        QCOMPARE(QFileInfo::exists(oldPrefsFile), oldPrefsStays);
        const QString token = paths.supportDir + QStringLiteral("/secrets/tv_token_123456");
        QCOMPARE(readFile(token), QByteArray("token"));
        QCOMPARE(modeOf(token), 0600);
        QVERIFY(!QFileInfo::exists(oldSecrets)); // emptied, so gone
        QCOMPARE(readFile(paths.supportDir + QStringLiteral("/counter_queue.ndjson")), QByteArray("{\"a\":1}\n"));
        QVERIFY(!QFileInfo::exists(user.data() + QStringLiteral("/counter_queue.ndjson")));
    }

    // Only the tokens leave a secrets folder that holds other files too, and the folder stays.
    void aSharedSecretsFolderKeepsWhatIsNotOurs()
    {
        const PretendUser user;
        const AppPaths paths = AppPaths::standard();
        const QString oldSecrets = user.data() + QStringLiteral("/secrets");
        QVERIFY(writeFile(oldSecrets + QStringLiteral("/tv_token_1"), "one", 0600));
        // This file keeps the old folder from becoming empty, unlike in earlierFilesComeIn, where
        // the folder disappears once its token has left.
        QVERIFY(writeFile(oldSecrets + QStringLiteral("/mail_password"), "other", 0600));

        prepareOwnFolders(paths, user.earlier());

        QCOMPARE(readFile(paths.supportDir + QStringLiteral("/secrets/tv_token_1")), QByteArray("one"));
        QCOMPARE(readFile(oldSecrets + QStringLiteral("/mail_password")), QByteArray("other"));
        QVERIFY(!QFileInfo::exists(paths.supportDir + QStringLiteral("/secrets/mail_password")));
    }

    // A player with a home of its own never looks for earlier files elsewhere.
    void aHomeOfItsOwnTakesNothing()
    {
        const PretendUser user;
        const AppPaths paths = AppPaths::underHome(user.root() + QStringLiteral("/home"));
        // The file holds a pairing code, so in the standard layout it would be taken over. Here
        // only the layout keeps it in place.
        QVERIFY(writeFile(user.config() + QStringLiteral("/preferences.ini"), "[General]\npairing_code=1\n"));

        // The earlier folders are still passed in, so the refusal has to come from the paths
        // having a home, not from a lack of places to search.
        prepareOwnFolders(paths, user.earlier());

        QVERIFY(QFileInfo::exists(user.config() + QStringLiteral("/preferences.ini")));
        QVERIFY(!QFileInfo::exists(paths.prefsFile));
    }
};

QTEST_GUILESS_MAIN(TstOwnFolders)
#include "tst_own_folders.moc"
