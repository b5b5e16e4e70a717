#include "core/memory_prefs.h"
#include "core/settings_prefs.h"
#include "playlist/saved_playlist.h"

#include "log_capture.h"

#include <QtTest>

#include <stdexcept>

using namespace qb;
using qbtest::LogCapture;

namespace {

const QString kBodyKey = QStringLiteral("cached_playlist_json");
const QString kCodeKey = QStringLiteral("cached_playlist_code");
const QString kPairingKey = QStringLiteral("pairing_code");

const QString kBody = QString::fromUtf8(R"([{"orientation":"H"},{"url":"https://m.example/a.jpg","type":"image/jpeg"}])");
const QString kOtherBody = QString::fromUtf8(R"([{"orientation":"V"},{"url":"https://m.example/b.mp4","type":"video/mp4"}])");

// An in-memory store whose failures the test switches on: throwing reads, writes or removals, or a
// write that goes through but leaves the store reporting an error (as a settings file that cannot
// be saved does).
class FaultyPrefs final : public Prefs {
public:
    bool throwOnRead = false;
    bool throwOnWrite = false;
    bool throwOnRemove = false;
    QString throwOnRemoveOf;     // only this key's removal fails
    bool throwWithoutMessage = false; // failures throw something that is no std::exception
    QString errorOnWrite;
    int writes = 0;

    bool contains(const QString& key) const override
    {
        if (throwOnRead)
            fail("store unreadable");
        return m_values.contains(key);
    }
    void remove(const QString& key) override
    {
        if (throwOnRemove || key == throwOnRemoveOf)
            fail("store locked");
        m_values.remove(key);
    }
    QString errorText() const override { return m_error; }

protected:
    std::optional<QVariant> read(const QString& key) const override
    {
        if (throwOnRead)
            fail("store unreadable");
        const auto it = m_values.constFind(key);
        return it == m_values.constEnd() ? std::nullopt : std::optional<QVariant>(*it);
    }
    void write(const QString& key, const QVariant& value) override
    {
        if (throwOnWrite)
            fail("disk full");
        m_values.insert(key, value);
        m_error = errorOnWrite;
        ++writes;
    }

private:
    void fail(const char* what) const
    {
        if (throwWithoutMessage)
            throw 42;
        throw std::runtime_error(what);
    }

    QVariantMap m_values;
    QString m_error;
};

QString ignoredLine(const QString& savedCode)
{
    return QStringLiteral("🗑️ Saved playlist belongs to another code (") + savedCode + QStringLiteral(") — ignored");
}

// A playlist body long enough for a file of its own in the settings store.
QString longBody(const QString& name)
{
    QString body = QStringLiteral("[{\"orientation\":\"H\"}");
    for (int i = 0; body.size() <= SettingsPrefs::kLargeValueChars; ++i)
        body += QStringLiteral(",{\"url\":\"https://m.example/%1/%2.jpg\",\"type\":\"image/jpeg\"}").arg(name).arg(i);
    return body + QLatin1Char(']');
}

} // namespace

class TstSavedPlaylist : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void savesBodyUnderTrimmedCode()
    {
        MemoryPrefs prefs;
        prefs.setString(kPairingKey, QStringLiteral(" 48213 \n"));
        SavedPlaylist saved(prefs);
        LogCapture log;

        saved.save(kBody);

        QCOMPARE(prefs.getString(kBodyKey), std::optional<QString>(kBody));
        QCOMPARE(prefs.getString(kCodeKey), std::optional<QString>(QStringLiteral("48213")));
        QCOMPARE(saved.read(), std::optional<QString>(kBody));
        // What another run of the program finds in the store.
        SavedPlaylist nextRun(prefs);
        QCOMPARE(nextRun.read(), std::optional<QString>(kBody));
        QCOMPARE(log.lines, QStringList());
    }

    void read_data()
    {
        QTest::addColumn<QVariant>("savedBody");   // invalid = key absent
        QTest::addColumn<QVariant>("savedCode");   // invalid = key absent
        QTest::addColumn<QVariant>("currentCode"); // invalid = key absent
        QTest::addColumn<bool>("handedOut");
        QTest::addColumn<QString>("logLine");      // empty = none; a line means the saved playlist is removed

        const QVariant none;
        QTest::newRow("nothing saved") << none << none << QVariant("48213") << false << "";
        QTest::newRow("only a code saved") << none << QVariant("48213") << QVariant("48213") << false << "";
        QTest::newRow("same code") << QVariant(kBody) << QVariant("48213") << QVariant("48213") << true << "";
        QTest::newRow("current code with spaces") << QVariant(kBody) << QVariant("48213") << QVariant(" 48213\n") << true << "";
        QTest::newRow("saved without a code") << QVariant(kBody) << none << QVariant("48213") << true << "";
        QTest::newRow("empty body is a body") << QVariant("") << QVariant("48213") << QVariant("48213") << true << "";
        QTest::newRow("other code") << QVariant(kBody) << QVariant("11111") << QVariant("48213") << false
                                    << ignoredLine("11111");
        QTest::newRow("saved before pairing") << QVariant(kBody) << QVariant("") << QVariant("48213") << false
                                              << ignoredLine("");
        QTest::newRow("code removed since") << QVariant(kBody) << QVariant("48213") << none << false
                                            << ignoredLine("48213");
    }
    void read()
    {
        QFETCH(QVariant, savedBody);
        QFETCH(QVariant, savedCode);
        QFETCH(QVariant, currentCode);
        QFETCH(bool, handedOut);
        QFETCH(QString, logLine);

        MemoryPrefs prefs;
        if (savedBody.isValid())
            prefs.setString(kBodyKey, savedBody.toString());
        if (savedCode.isValid())
            prefs.setString(kCodeKey, savedCode.toString());
        if (currentCode.isValid())
            prefs.setString(kPairingKey, currentCode.toString());
        SavedPlaylist saved(prefs);
        LogCapture log;

        const auto body = saved.read();

        QCOMPARE(body.has_value(), handedOut);
        if (handedOut)
            QCOMPARE(*body, savedBody.toString());
        QCOMPARE(log.lines, logLine.isEmpty() ? QStringList() : QStringList{logLine});
        if (!logLine.isEmpty()) {
            QVERIFY(!prefs.contains(kBodyKey));
            QVERIFY(!prefs.contains(kCodeKey));
            // Once removed, it is simply gone.
            QVERIFY(!saved.read());
            QCOMPARE(log.lines.size(), 1);
        }
    }

    void rePairedDeviceIgnoresPlaylistOfOldCode()
    {
        MemoryPrefs prefs;
        prefs.setString(kPairingKey, QStringLiteral("11111"));
        SavedPlaylist saved(prefs);
        saved.save(kBody);

        prefs.setString(kPairingKey, QStringLiteral("48213"));
        LogCapture log;
        QVERIFY(!saved.read());
        QCOMPARE(log.lines, QStringList{ignoredLine("11111")});
        QVERIFY(!prefs.contains(kBodyKey));
        QVERIFY(!prefs.contains(kCodeKey));

        // The same playlist saved under the new code is kept again, not skipped as already saved.
        saved.save(kBody);
        QCOMPARE(saved.read(), std::optional<QString>(kBody));
        QCOMPARE(prefs.getString(kCodeKey), std::optional<QString>(QStringLiteral("48213")));
    }

    void writesOnlyWhatChanged()
    {
        MemoryPrefs prefs;
        prefs.setString(kPairingKey, QStringLiteral("48213"));
        const int start = prefs.writeCount();
        SavedPlaylist saved(prefs);
        auto writes = [&] { return prefs.writeCount() - start; };

        saved.save(kBody);
        QCOMPARE(writes(), 2);
        saved.save(kBody);
        QCOMPARE(writes(), 2);

        saved.save(kOtherBody);
        QCOMPARE(writes(), 4);
        QCOMPARE(saved.read(), std::optional<QString>(kOtherBody));

        saved.save(kBody);
        QCOMPARE(writes(), 6);
        QCOMPARE(saved.read(), std::optional<QString>(kBody));

        // After a clear the pair is forgotten: the same body is written again.
        saved.clear();
        QVERIFY(!saved.read());
        saved.save(kBody);
        QCOMPARE(writes(), 8);
        QCOMPARE(saved.read(), std::optional<QString>(kBody));

        // The memory belongs to the running program, not to the store.
        SavedPlaylist nextRun(prefs);
        nextRun.save(kBody);
        QCOMPARE(writes(), 10);
    }

    // A body as received and the same body as text are one pair: saving either after the other
    // writes nothing; received bytes that are not UTF-8 are kept as text as before.
    void bodyAsReceivedAndAsTextAreOnePair()
    {
        MemoryPrefs prefs;
        prefs.setString(kPairingKey, QStringLiteral("48213"));
        const int start = prefs.writeCount();
        SavedPlaylist saved(prefs);
        saved.save(kBody.toUtf8());
        QCOMPARE(prefs.writeCount() - start, 2);
        saved.save(kBody);
        saved.save(kBody.toUtf8());
        QCOMPARE(prefs.writeCount() - start, 2);
        QCOMPARE(saved.read(), std::optional<QString>(kBody));

        const QByteArray broken = kOtherBody.toUtf8() + "\xff";
        saved.save(broken);
        QCOMPARE(prefs.writeCount() - start, 4);
        QCOMPARE(saved.read(), std::optional<QString>(QString::fromUtf8(broken)));
    }

    void clearRemovesBothKeys()
    {
        MemoryPrefs prefs;
        prefs.setString(kPairingKey, QStringLiteral("48213"));
        SavedPlaylist saved(prefs);
        saved.save(kBody);
        LogCapture log;

        saved.clear();

        QVERIFY(!prefs.contains(kBodyKey));
        QVERIFY(!prefs.contains(kCodeKey));
        QCOMPARE(prefs.getString(kPairingKey), std::optional<QString>(QStringLiteral("48213")));
        QCOMPARE(log.lines, QStringList());
    }

    void failingStoreIsLoggedOnce_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("expectedLine");

        QTest::newRow("write throws") << true << QStringLiteral("⚠️ Could not cache playlist: disk full");
        QTest::newRow("store reports an error")
            << false << QStringLiteral("⚠️ Could not cache playlist: cannot access /nowhere/prefs.ini");
    }
    void failingStoreIsLoggedOnce()
    {
        QFETCH(bool, throws);
        QFETCH(QString, expectedLine);
        FaultyPrefs prefs;
        prefs.setString(kPairingKey, QStringLiteral("48213"));
        if (throws)
            prefs.throwOnWrite = true;
        else
            prefs.errorOnWrite = QStringLiteral("cannot access /nowhere/prefs.ini");
        SavedPlaylist saved(prefs);
        LogCapture log;

        saved.save(kBody);
        QCOMPARE(log.lines, QStringList{expectedLine});

        // A failed save is not taken for a done one: the next save of the same body tries again.
        log.lines.clear();
        const int writesBefore = prefs.writes;
        saved.save(kBody);
        QCOMPARE(log.lines, QStringList{expectedLine});
        QVERIFY(throws || prefs.writes > writesBefore);

        // Once the store works again, the body is kept.
        prefs.throwOnWrite = false;
        prefs.errorOnWrite.clear();
        log.lines.clear();
        saved.save(kBody);
        QCOMPARE(log.lines, QStringList());
        QCOMPARE(saved.read(), std::optional<QString>(kBody));
    }

    void unreadableStoreGivesNothing()
    {
        FaultyPrefs prefs;
        prefs.setString(kPairingKey, QStringLiteral("11111"));
        prefs.setString(kBodyKey, kBody);
        prefs.setString(kCodeKey, QStringLiteral("11111"));
        SavedPlaylist saved(prefs);
        LogCapture log;

        prefs.throwOnRead = true;
        QVERIFY(!saved.read());
        QCOMPARE(log.lines, QStringList{QStringLiteral("⚠️ Saved playlist not readable (cached_playlist_json): store unreadable")});
        log.lines.clear();

        // Saving needs the current code; not being able to read it is a failed save.
        saved.save(kOtherBody);
        QCOMPARE(log.lines, QStringList{QStringLiteral("⚠️ Could not cache playlist: store unreadable")});
    }

    void failingRemovalIsIgnored()
    {
        FaultyPrefs prefs;
        prefs.setString(kPairingKey, QStringLiteral("48213"));
        prefs.setString(kBodyKey, kBody);
        prefs.setString(kCodeKey, QStringLiteral("11111"));
        prefs.throwOnRemove = true;
        SavedPlaylist saved(prefs);
        LogCapture log;

        saved.clear();
        QCOMPARE(log.lines, QStringList());

        // A saved playlist of another code is still refused when it cannot be removed.
        QVERIFY(!saved.read());
        QCOMPARE(log.lines, QStringList{ignoredLine("11111")});
    }

    void bodyThatCannotBeRemovedKeepsItsCode()
    {
        FaultyPrefs prefs;
        prefs.setString(kPairingKey, QStringLiteral("11111"));
        SavedPlaylist saved(prefs);
        saved.save(kBody);
        prefs.throwOnRemoveOf = kBodyKey;

        saved.clear();
        QCOMPARE(prefs.getString(kCodeKey), std::optional<QString>(QStringLiteral("11111")));
        // Re-paired: the body left behind is still refused, never handed out under the new code.
        prefs.setString(kPairingKey, QStringLiteral("48213"));
        LogCapture log;
        QVERIFY(!saved.read());
        QCOMPARE(log.lines, QStringList{ignoredLine("11111")});
    }

    // A failure without a message still names the key it happened at.
    void failureWithoutAMessageNamesTheKey()
    {
        FaultyPrefs prefs;
        prefs.setString(kPairingKey, QStringLiteral("48213"));
        prefs.setString(kBodyKey, kBody);
        prefs.throwWithoutMessage = true;
        SavedPlaylist saved(prefs);
        LogCapture log;

        prefs.throwOnWrite = true;
        saved.save(kOtherBody);
        prefs.throwOnWrite = false;
        prefs.throwOnRead = true;
        QVERIFY(!saved.read());
        QCOMPARE(log.lines, (QStringList{
                                QStringLiteral("⚠️ Could not cache playlist: unknown error writing cached_playlist_json"),
                                QStringLiteral("⚠️ Saved playlist not readable (cached_playlist_json): unknown error"),
                            }));
    }

    // Over the settings store, whose long values are written in the background: a crash after a
    // save under a new code, before the new body reached the disk, leaves the older body's file.
    // It is never answered under the new code.
    void bodyOfAnEarlierSaveIsNotAnsweredUnderANewCode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.ini"));
        const QString folder = SettingsPrefs::valuesFolderBeside(path);
        const QString aside = dir.filePath(QStringLiteral("aside"));
        QString bodyFile;
        {
            SettingsPrefs prefs(path);
            SavedPlaylist saved(prefs);
            prefs.setString(kPairingKey, QStringLiteral("11111"));
            saved.save(longBody(QStringLiteral("old")));
            prefs.waitForWrites();
            const QStringList files = QDir(folder).entryList(QDir::Files);
            QCOMPARE(files.size(), 1);
            bodyFile = folder + QLatin1Char('/') + files.first();
            QVERIFY(QFile::copy(bodyFile, aside));
            prefs.setString(kPairingKey, QStringLiteral("22222"));
            saved.save(longBody(QStringLiteral("new")));
            QCOMPARE(saved.read(), std::optional<QString>(longBody(QStringLiteral("new"))));
        }
        {
            SettingsPrefs prefs(path);
            QCOMPARE(SavedPlaylist(prefs).read(), std::optional<QString>(longBody(QStringLiteral("new"))));
        }
        QVERIFY(QFile::remove(bodyFile));
        QVERIFY(QFile::copy(aside, bodyFile));
        SettingsPrefs prefs(path);
        QCOMPARE(SavedPlaylist(prefs).read(), std::nullopt);
    }

    // A long body that cannot be stored is told at its save, and the next save tries again.
    void longBodyThatCannotBeStoredIsLogged()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SettingsPrefs prefs(dir.filePath(QStringLiteral("prefs.ini")), blocker.fileName() + QStringLiteral("/values"));
        prefs.setString(kPairingKey, QStringLiteral("48213"));
        SavedPlaylist saved(prefs);
        LogCapture log;
        saved.save(longBody(QStringLiteral("a")));
        QVERIFY(log.lines.filter(QStringLiteral("⚠️ Could not cache playlist: ")).size() == 1);
        log.lines.clear();
        saved.save(longBody(QStringLiteral("a")));
        QVERIFY(log.lines.filter(QStringLiteral("⚠️ Could not cache playlist: ")).size() == 1);
    }
};

QTEST_GUILESS_MAIN(TstSavedPlaylist)
#include "tst_saved_playlist.moc"
