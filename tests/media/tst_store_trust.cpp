// The media store is only used where nobody else can have put files into it: a store folder or index
// that another user made, that others may write to, or that is a link is refused, and a private store
// is used instead.

#include "log_capture.h"
#include "media/store_trust.h"
#include "media_world.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace qb;
using namespace qbtest;

namespace {

const QString kKey = QString::fromLatin1(MediaCache::kDesktopKey);

// What an attacker (or a careless earlier run) left where the store belongs.
enum class Planted { Nothing, OwnStore, OpenFolder, ForeignFolder, ForeignIndex, LinkedFolder, ForeignFallbackToo };

// lchown acts on a link itself, not on what it points to. Changing the owner needs root, so for
// other users this returns false.
bool giveAway(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

// False means that a step failed and the layout is not the one asked for, so the caller must stop.
bool plant(const QString& parent, Planted what, const QString& elsewhere)
{
    const QString store = parent + u'/' + kKey;
    const QString index = store + QStringLiteral(".index.sqlite");
    // The result of mkpath is not checked, but chmod fails if the folder is missing. chmod also
    // sets the exact mode whatever the umask is. The index is an empty file beside the folder, not
    // inside it.
    const auto makeStore = [&] {
        QDir().mkpath(store);
        QFile file(index);
        return file.open(QIODevice::WriteOnly) && ::chmod(QFile::encodeName(store).constData(), 0700) == 0;
    };
    switch (what) {
    case Planted::Nothing:
        return true;
    case Planted::OwnStore:
        return makeStore();
    case Planted::OpenFolder:
        return makeStore() && ::chmod(QFile::encodeName(store).constData(), 0777) == 0;
    case Planted::ForeignFolder:
        return makeStore() && giveAway(store);
    case Planted::ForeignIndex:
        // The folder stays ours with mode 0700, so only the owner of the index can cause the
        // refusal.
        return makeStore() && giveAway(index);
    case Planted::LinkedFolder:
        return QDir().mkpath(elsewhere) && QFile::link(elsewhere, store);
    case Planted::ForeignFallbackToo: {
        // Must match the name that storePlace builds; for root it ends in "-user-0".
        const QString fallback = store + QStringLiteral("-user-") + QString::number(::geteuid());
        return makeStore() && giveAway(store) && QDir().mkpath(fallback) && giveAway(fallback);
    }
    }
    return false;
}

bool needsRoot(Planted what)
{
    // Every case that calls giveAway has to be listed here; otherwise, without root, plant fails
    // where the row should be skipped.
    return what == Planted::ForeignFolder || what == Planted::ForeignIndex || what == Planted::ForeignFallbackToo;
}

int modeOf(const QString& path)
{
    struct stat st {};
    // lstat reports on a link itself. The mask drops the file type, so 040700 gives 0700, and -1
    // matches no real mode.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// Lets the test table hold Planted values. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Planted)

class TstStoreTrust : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storePlace_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<QString>("expected"); // "usual", "own fallback" or "fresh"
        QTest::newRow("nothing yet") << Planted::Nothing << "usual";
        QTest::newRow("our own store") << Planted::OwnStore << "usual";
        QTest::newRow("store folder open to others") << Planted::OpenFolder << "own fallback";
        QTest::newRow("store folder of another user") << Planted::ForeignFolder << "own fallback";
        QTest::newRow("index of another user") << Planted::ForeignIndex << "own fallback";
        QTest::newRow("store folder is a link") << Planted::LinkedFolder << "own fallback";
        QTest::newRow("fallback taken too") << Planted::ForeignFallbackToo << "fresh";
    }
    void storePlace()
    {
        QFETCH(Planted, planted);
        QFETCH(QString, expected);
        if (needsRoot(planted) && ::geteuid() != 0)
            QSKIP("giving files to another user needs root");
        QTemporaryDir dir;
        const QString parent = dir.path() + QStringLiteral("/shared");
        QDir().mkpath(parent);
        QVERIFY(plant(parent, planted, dir.path() + QStringLiteral("/elsewhere")));

        const StorePlace place = chooseStorePlace(parent, kKey);

        const QString fallback = parent + u'/' + kKey + QStringLiteral("-user-") + QString::number(::geteuid());
        if (expected == QLatin1String("usual")) {
            QCOMPARE(place.parent, parent);
            QVERIFY(place.refusal.isEmpty());
        } else if (expected == QLatin1String("own fallback")) {
            QCOMPARE(place.parent, fallback);
        } else {
            // Both known names are taken in this row, so only the beginning of the new folder's
            // name can be checked.
            QVERIFY(place.parent != parent && place.parent != fallback);
            QVERIFY(place.parent.startsWith(parent + u'/' + kKey + u'-'));
        }
        if (expected != QLatin1String("usual"))
            QVERIFY(place.refusal.startsWith(QStringLiteral("⚠️ Media cache: the store in %1 ").arg(parent)));
        // Holds for every row: a refusal must still end in a private store. In the fallback rows
        // that store is a folder named kKey inside the fallback folder.
        QCOMPARE(storeTrust(place.parent, kKey), PathTrust::Own);
        QCOMPARE(modeOf(place.parent + u'/' + kKey), 0700);
    }

    // A planted store is never served: its picture is fetched again into the private store.
    void aPlantedStoreIsNotServed()
    {
        if (::geteuid() != 0)
            QSKIP("giving files to another user needs root");
        MediaWorld w;
        const QString planted = w.fillStore(w.mediaDir(), kKey, {{QStringLiteral("/a.jpg"), "planted"}}).value(QStringLiteral("/a.jpg"));
        QVERIFY(!planted.isEmpty());
        QVERIFY(giveAway(w.mediaDir() + u'/' + kKey));
        w.makeCache();
        // Counted after the store is filled, so requests made until now do not matter and one more
        // proves a fresh fetch.
        const int before = int(w.transport.requestsTo(QStringLiteral("/a.jpg")).size());
        LogCapture log;

        const QString file = w.download(QStringLiteral("/a.jpg"), "real");

        QVERIFY(!file.isEmpty());
        QVERIFY(file != planted);
        QCOMPARE(QFileInfo(file).absolutePath(), w.storeDir());
        // The closing slash matters: a private folder beside the planted one may begin with the
        // same path followed by "-user-0", and only paths inside the planted folder may match.
        QVERIFY(!w.storeDir().startsWith(w.mediaDir() + u'/' + kKey + u'/'));
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/a.jpg")).size(), before + 1);
        QVERIFY(log.lines.join(u'\n').contains(QStringLiteral("belongs to another user")));
    }

    // An old store in the temporary folder that is not ours is not taken over into the cache folder.
    void aForeignOldStoreIsNotMoved()
    {
        if (::geteuid() != 0)
            QSKIP("giving files to another user needs root");
        MediaWorld w;
        w.fillStore(w.tempDir(), kKey, {{QStringLiteral("/a.jpg"), "planted"}});
        // Only the index changes owner; the folder itself is not given away.
        QVERIFY(giveAway(w.tempDir() + u'/' + kKey + QStringLiteral(".index.sqlite")));
        w.makeCache();
        LogCapture log;

        // Called for its effect alone. The log is captured only from just above, so the expected
        // message has to come from this call and not from makeCache.
        w.cache->fileCache();

        QVERIFY(QFileInfo::exists(w.tempDir() + u'/' + kKey));
        QVERIFY(w.storeFiles().isEmpty());
        QVERIFY(log.lines.join(u'\n').contains(QStringLiteral("it is not taken over")));
    }
};

QTEST_GUILESS_MAIN(TstStoreTrust)
#include "tst_store_trust.moc"
