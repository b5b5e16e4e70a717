#include "net/file_secret_store.h"
#include "net/memory_secret_store.h"
#include "net/secret_store.h"

#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

using namespace qb;

namespace {

// A file store that seals its values the way an encrypting store does: marked and scrambled,
// refusing to open anything it did not seal.
class ScrambledSecretStore final : public FileSecretStore {
public:
    using FileSecretStore::FileSecretStore;
    bool failSeal = false;

protected:
    std::optional<QByteArray> seal(const QByteArray& plain) const override
    {
        if (failSeal)
            return std::nullopt;
        return QByteArray("SEALED") + scramble(plain);
    }
    std::optional<QByteArray> unseal(const QByteArray& stored) const override
    {
        if (!stored.startsWith("SEALED"))
            return std::nullopt;
        return scramble(stored.mid(6));
    }

private:
    static QByteArray scramble(QByteArray bytes)
    {
        for (char& c : bytes)
            c = static_cast<char>(c ^ 0x5a);
        return bytes;
    }
};

const QString kKey = QStringLiteral("tv_token_ABC123");

#ifdef Q_OS_UNIX
int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}
#endif

bool writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readRaw(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

class TstSecretStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_folders = 0;

    // A folder of its own for each store, not created yet.
    QString freshFolder()
    {
        return m_dir.filePath(QStringLiteral("home%1/secrets").arg(++m_folders));
    }

    std::unique_ptr<SecretStore> make(const QString& backend, const QString& folder)
    {
        if (backend == u"memory")
            return std::make_unique<MemorySecretStore>();
        if (backend == u"file")
            return std::make_unique<FileSecretStore>(folder);
        if (backend == u"sealed")
            return std::make_unique<ScrambledSecretStore>(folder);
        return makePlatformSecretStore(folder);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("backend");
        for (const char* backend : {"memory", "file", "sealed", "platform"})
            QTest::newRow(backend) << QString::fromLatin1(backend);
    }
    void roundTrip()
    {
        QFETCH(QString, backend);
        const QString folder = freshFolder();
        auto store = make(backend, folder);
        QVERIFY(!store->read(kKey));

        const QString values[] = {
            QStringLiteral("eyJhbGciOiJIUzI1NiJ9.payload.sig"),
            QString(),
            QStringLiteral("héllo 🔑 ключ"),
            QStringLiteral("two\nlines\r\nand\ttab "),
            QString(u'\xfeff') + QStringLiteral("starts with a byte-order mark"),
            QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("inside"),
            QString(20000, u'x'),
            QStringLiteral("short"), // after a long one: nothing of the old value remains
        };
        for (const QString& value : values) {
            QVERIFY2(store->write(kKey, value), qPrintable(value.left(40)));
            QCOMPARE(store->read(kKey), std::optional<QString>(value));
        }
        if (backend != u"memory")
            QVERIFY(QFileInfo(folder + u'/' + kKey).isFile());

        // Keys are independent; the longest and the oddest allowed ones work.
        const QString longest(SecretStore::kMaxKeyLength, u'k');
        const QString odd = QStringLiteral("tv_token_Ab-9.x_");
        QVERIFY(store->write(longest, QStringLiteral("L")));
        QVERIFY(store->write(odd, QStringLiteral("O")));
        QVERIFY(store->remove(kKey));
        QVERIFY(!store->read(kKey));
        QCOMPARE(store->read(longest), std::optional<QString>(QStringLiteral("L")));
        QCOMPARE(store->read(odd), std::optional<QString>(QStringLiteral("O")));

        // Removing what is not there succeeds: it is gone afterwards.
        QVERIFY(store->remove(kKey));
        QVERIFY(store->remove(QStringLiteral("never_written")));
    }

    void badKeysAreRefused_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("key");
        const QList<QPair<const char*, QString>> keys = {
            {"parent", QStringLiteral("../outside")},
            {"dot-dot", QStringLiteral("..")},
            {"dot", QStringLiteral(".")},
            {"dots", QStringLiteral("...")},
            {"slash", QStringLiteral("a/b")},
            {"absolute", QStringLiteral("/outside")},
            {"backslash", QStringLiteral("..\\outside")},
            {"empty", QString()},
            {"too long", QString(SecretStore::kMaxKeyLength + 1, u'a')},
            {"nul", QStringLiteral("tv_token_A") + QChar(u'\0') + QStringLiteral("/../outside")},
            {"newline", QStringLiteral("tv_token_A\n")},
            {"space", QStringLiteral("tv token")},
            {"colon", QStringLiteral("C:outside")},
            {"non-ascii letter", QStringLiteral("tv_token_é")},
            {"temporary-name space", QStringLiteral("tv_token_A~1234")},
            {"leading dot", QStringLiteral(".hidden")},
            {"trailing dot", QStringLiteral("tv_token_A.")},
            {"device", QStringLiteral("NUL")},
            {"device with extension", QStringLiteral("com1.txt")},
        };
        for (const char* backend : {"memory", "file"}) {
            for (const auto& [name, key] : keys)
                QTest::addRow("%s: %s", backend, name) << QString::fromLatin1(backend) << key;
        }
    }
    void badKeysAreRefused()
    {
        QFETCH(QString, backend);
        QFETCH(QString, key);
        QVERIFY(!SecretStore::isValidKey(key));

        const QString folder = freshFolder();
        const QString parent = QFileInfo(folder).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        // What a refused key would name if it were taken as a path.
        QVERIFY(writeRaw(parent + QStringLiteral("/outside"), "keep"));

        auto store = make(backend, folder);
        QVERIFY(!store->write(key, QStringLiteral("secret")));
        QVERIFY(!store->read(key));
        QVERIFY(!store->remove(key));

        QCOMPARE(readRaw(parent + QStringLiteral("/outside")), QByteArray("keep"));
        QCOMPARE(entriesOf(parent), (QStringList{QStringLiteral("outside"), QStringLiteral("secrets")}));
        QCOMPARE(entriesOf(folder), QStringList());
    }

#ifdef Q_OS_UNIX
    void ownerOnlyModes_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 077") << 077;
        QTest::newRow("umask 277") << 0277;
    }
    void ownerOnlyModes()
    {
        QFETCH(int, mask);
        const QString folder = freshFolder();
        FileSecretStore store(folder);
        const mode_t old = ::umask(static_cast<mode_t>(mask));
        const bool first = store.write(kKey, QStringLiteral("one"));
        const int folderMode = modeOf(folder);
        const int firstMode = modeOf(folder + u'/' + kKey);
        const bool second = store.write(kKey, QStringLiteral("two"));
        const int secondMode = modeOf(folder + u'/' + kKey);
        ::umask(old);

        QVERIFY(first);
        QVERIFY(second);
        QCOMPARE(folderMode, 0700);
        QCOMPARE(firstMode, 0600);
        QCOMPARE(secondMode, 0600);
        QCOMPARE(QFile::permissions(folder + u'/' + kKey) & (QFile::ReadGroup | QFile::ReadOther),
                 QFileDevice::Permissions());
        QCOMPARE(store.read(kKey), std::optional<QString>(QStringLiteral("two")));
    }

    void widerModesAreTightened()
    {
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        const QString path = folder + u'/' + kKey;
        QVERIFY(writeRaw(path, "old"));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);

        FileSecretStore store(folder);
        QCOMPARE(store.read(kKey), std::optional<QString>(QStringLiteral("old")));
        QVERIFY(store.write(kKey, QStringLiteral("new")));
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(readRaw(path), QByteArray("new"));
    }
#endif

    void noTemporaryFileIsLeft()
    {
        const QString folder = freshFolder();
        FileSecretStore store(folder);
        QVERIFY(store.write(QStringLiteral("a"), QStringLiteral("1")));
        QVERIFY(store.write(QStringLiteral("b"), QStringLiteral("2")));
        QVERIFY(store.write(QStringLiteral("a"), QStringLiteral("3")));
        QVERIFY(store.write(QStringLiteral("c"), QStringLiteral("4")));
        QVERIFY(store.remove(QStringLiteral("c")));
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

        // A write that cannot replace its target fails and cleans up after itself.
        QVERIFY(QDir(folder).mkdir(QStringLiteral("taken")));
        QVERIFY(!store.write(QStringLiteral("taken"), QStringLiteral("5")));
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("taken")}));
        QVERIFY(!store.remove(QStringLiteral("taken")));
        QCOMPARE(store.read(QStringLiteral("a")), std::optional<QString>(QStringLiteral("3")));
    }

    void unreadableEntryReadsAsAbsent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaceable");
        QTest::newRow("invalid UTF-8") << QStringLiteral("utf8") << true;
        QTest::newRow("too large") << QStringLiteral("large") << true;
        QTest::newRow("folder") << QStringLiteral("folder") << false;
#ifdef Q_OS_UNIX
        QTest::newRow("pipe") << QStringLiteral("pipe") << true;
        QTest::newRow("dangling link") << QStringLiteral("link") << true;
#endif
    }
    void unreadableEntryReadsAsAbsent()
    {
        QFETCH(QString, kind);
        QFETCH(bool, replaceable);
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + u'/' + kKey;
        if (kind == u"utf8") {
            QVERIFY(writeRaw(path, QByteArray("tok\xff\xfe\xc3", 6)));
        } else if (kind == u"large") {
            QVERIFY(writeRaw(path, QByteArray(FileSecretStore::kMaxFileSize + 1, 'a')));
        } else if (kind == u"folder") {
            QVERIFY(QDir(folder).mkdir(kKey));
        }
#ifdef Q_OS_UNIX
        else if (kind == u"pipe") {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else if (kind == u"link") {
            QVERIFY(QFile::link(folder + QStringLiteral("/nowhere"), path));
        }
#endif

        FileSecretStore store(folder);
        QVERIFY(!store.read(kKey));
        QCOMPARE(store.write(kKey, QStringLiteral("fresh")), replaceable);
        if (replaceable)
            QCOMPARE(store.read(kKey), std::optional<QString>(QStringLiteral("fresh")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/nowhere")));
    }

    void sealedValuesNeverReachTheDiskInTheClear()
    {
        const QString folder = freshFolder();
        ScrambledSecretStore store(folder);
        const QString token = QStringLiteral("very-secret-token");
        QVERIFY(store.write(kKey, token));
        const QByteArray onDisk = readRaw(folder + u'/' + kKey);
        QVERIFY(onDisk.startsWith("SEALED"));
        QVERIFY(!onDisk.contains(token.toUtf8()));

        // A seal that fails stores nothing and keeps the old value.
        store.failSeal = true;
        QVERIFY(!store.write(kKey, QStringLiteral("other")));
        QVERIFY(!store.write(QStringLiteral("second"), QStringLiteral("other")));
        QCOMPARE(entriesOf(folder), QStringList{kKey});
        QCOMPARE(store.read(kKey), std::optional<QString>(token));

        // A file it did not seal (a plain copy, another user's blob) cannot be opened: absent.
        QVERIFY(writeRaw(folder + u'/' + kKey, token.toUtf8()));
        QVERIFY(!store.read(kKey));
    }

    void missingOrBlockedFolder()
    {
        const QString folder = freshFolder();
        FileSecretStore store(folder);
        QVERIFY(!store.read(kKey));
        QVERIFY(store.remove(kKey));
        QVERIFY(!QFileInfo::exists(folder)); // reading and removing create nothing

        // The folder cannot be made where a file is in the way.
        const QString parent = QFileInfo(freshFolder()).absolutePath();
        QVERIFY(QDir().mkpath(QFileInfo(parent).absolutePath()));
        QVERIFY(writeRaw(parent, "a file"));
        FileSecretStore blocked(parent + QStringLiteral("/secrets"));
        QVERIFY(!blocked.write(kKey, QStringLiteral("x")));
        QVERIFY(!blocked.read(kKey));
        QCOMPARE(readRaw(parent), QByteArray("a file"));
    }

    void brokenMemoryStoreRefusesEverything()
    {
        MemorySecretStore store;
        QVERIFY(store.write(kKey, QStringLiteral("t")));
        store.setFailing(true);
        QVERIFY(!store.read(kKey));
        QVERIFY(!store.write(kKey, QStringLiteral("u")));
        QVERIFY(!store.remove(kKey));
        store.setFailing(false);
        QCOMPARE(store.read(kKey), std::optional<QString>(QStringLiteral("t")));
        QCOMPARE(store.writeCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TstSecretStore)
#include "tst_secret_store.moc"
