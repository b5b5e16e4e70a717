// The media cache's last-use record: read from the preferences on a worker thread and merged on the
// UI thread, with uses, saves and clean-ups that come while it loads; on the virtual clock.

#include "log_capture.h"
#include "media_world.h"

#include <QThreadPool>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace qbtest;

namespace {

const QString kStoredKey = QStringLiteral("media_last_seen_v1");

// Jobs meant for a worker thread, held until the test lets them run on one, so a test decides what
// happens while the record loads. Released at the latest when it goes (declare it after the world:
// the cache's orderly end waits for a load still running).
class HeldJobs {
public:
    ~HeldJobs() { release(); }

    qb::LastUseRecord::Background runner() const
    {
        return [jobs = m_jobs](std::function<void()> job) { jobs->push_back(std::move(job)); };
    }
    int count() const { return int(m_jobs->size()); }
    // Runs the held jobs on Qt's thread pool.
    void release()
    {
        for (std::function<void()>& job : *m_jobs)
            QThreadPool::globalInstance()->start(std::move(job));
        m_jobs->clear();
    }

private:
    std::shared_ptr<std::vector<std::function<void()>>> m_jobs = std::make_shared<std::vector<std::function<void()>>>();
};

// The stored record, read as JSON; empty when there is none.
nlohmann::json storedRecord(const MediaWorld& w)
{
    const QString text = w.prefs.getString(kStoredKey).value_or(QString());
    return text.isEmpty() ? nlohmann::json::object() : nlohmann::json::parse(text.toStdString());
}

// Lets the held load run and waits for its result to be merged on this thread.
bool loadDone(MediaWorld& w, HeldJobs& held)
{
    held.release();
    return QTest::qWaitFor([&w] { return w.cache->lastUseLoaded(); }, 10000);
}

} // namespace

class TstLastUseRecord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A use noted while the stored record loads is known at once and wins over the stored time of
    // its address; the other stored addresses come with the load.
    void usesNotedDuringTheLoadWin()
    {
        MediaWorld w;
        const QString seen = mediaUrl(QStringLiteral("/seen.jpg"));
        const QString other = mediaUrl(QStringLiteral("/other.jpg"));
        const qint64 stored = w.clock.now().toMSecsSinceEpoch() - 3600000;
        w.prefs.setString(kStoredKey, QStringLiteral("{\"%1\":%3,\"%2\":%3}").arg(seen, other).arg(stored));
        HeldJobs held;
        w.background = held.runner();
        w.makeCache();

        w.cache->markUsed(seen);
        QCOMPARE(held.count(), 1); // the reading went to a worker
        QVERIFY(!w.cache->lastUseLoaded());
        VoidTaskProbe ready(w.cache->lastUseReady());
        QVERIFY(!ready.isDone());
        const qint64 now = w.clock.now().toMSecsSinceEpoch();
        QCOMPARE(w.cache->lastUsedMs(seen), std::optional<qint64>(now));
        QCOMPARE(w.cache->lastUsedMs(other), std::nullopt); // not known yet
        w.clock.advance(1s);
        const QString fresh = mediaUrl(QStringLiteral("/fresh.jpg"));
        w.cache->markUsed(fresh);
        QCOMPARE(held.count(), 1); // one reading, however many uses

        QVERIFY(loadDone(w, held));
        QVERIFY(ready.isDone());
        QCOMPARE(w.cache->lastUsedMs(seen), std::optional<qint64>(now));
        QCOMPARE(w.cache->lastUsedMs(other), std::optional<qint64>(stored));
        QCOMPARE(w.cache->lastUsedMs(fresh), std::optional<qint64>(now + 1000));
    }

    // No save writes a record without the stored addresses: a save that falls due during the load
    // waits for it, and an orderly end waits for the load and saves both.
    void aSaveDuringTheLoadKeepsTheStoredAddresses_data()
    {
        QTest::addColumn<bool>("orderlyEnd"); // else the 5-minute save
        QTest::newRow("the 5-minute save") << false;
        QTest::newRow("an orderly end") << true;
    }
    void aSaveDuringTheLoadKeepsTheStoredAddresses()
    {
        QFETCH(bool, orderlyEnd);
        MediaWorld w;
        QString text = QStringLiteral("{");
        for (int i = 0; i < 50; ++i)
            text += QStringLiteral("%1\"%2\":%3").arg(i ? QStringLiteral(",") : QString(), mediaUrl(QStringLiteral("/s%1.jpg").arg(i))).arg(1700000000000 + i);
        w.prefs.setString(kStoredKey, text + u'}');
        HeldJobs held;
        w.background = held.runner();
        w.makeCache();
        const int writes = w.prefs.writeCount();
        const QString noted = mediaUrl(QStringLiteral("/noted.jpg"));
        w.cache->markUsed(noted);
        const qint64 notedMs = w.clock.now().toMSecsSinceEpoch();

        if (orderlyEnd) {
            held.release();
            w.cache.reset(); // its result has not come back to this thread: the end waits for it
        } else {
            w.clock.advance(qb::MediaCache::kSaveDelay);
            QCOMPARE(w.prefs.writeCount(), writes); // the save waits for the load
            QVERIFY(loadDone(w, held));
            w.clock.advance(0ms);
            QCOMPARE(w.prefs.writeCount(), writes + 1);
        }
        const nlohmann::json saved = storedRecord(w);
        QCOMPARE(int(saved.size()), 51);
        QCOMPARE(saved.at(noted.toStdString()).get<qint64>(), notedMs);
        QCOMPARE(saved.at(mediaUrl(QStringLiteral("/s49.jpg")).toStdString()).get<qint64>(), 1700000000049);
    }

    // The clean-up decides on the whole record: it waits for the load, then removes what the stored
    // times say has gone unused for 10 days.
    void theCleanupWaitsForTheLoad()
    {
        MediaWorld w;
        w.freeMb = 50000;
        const QString oldFile = w.download(QStringLiteral("/old.jpg"));
        const QString recentFile = w.download(QStringLiteral("/recent.jpg"));
        QVERIFY(!oldFile.isEmpty() && !recentFile.isEmpty());
        const qint64 now = w.clock.now().toMSecsSinceEpoch();
        const qint64 recent = now - 3600000;
        w.prefs.setString(kStoredKey, QStringLiteral("{\"%1\":%2,\"%3\":%4}")
                                          .arg(mediaUrl(QStringLiteral("/old.jpg")))
                                          .arg(now - 11LL * 86400000)
                                          .arg(mediaUrl(QStringLiteral("/recent.jpg")))
                                          .arg(recent));
        HeldJobs held;
        w.background = held.runner();
        w.makeCache(); // the player started again

        TaskProbe<int> cleanup(w.cache->cleanupUnused());
        w.clock.advance(1s);
        QVERIFY(!cleanup.isDone());
        QVERIFY(QFileInfo::exists(oldFile));

        QVERIFY(loadDone(w, held));
        w.clock.advance(0ms);
        QVERIFY(cleanup.isDone());
        QCOMPARE(cleanup.value(), 1);
        QVERIFY(!QFileInfo::exists(oldFile));
        QVERIFY(QFileInfo::exists(recentFile));
        QCOMPARE(w.cache->lastUsedMs(mediaUrl(QStringLiteral("/old.jpg"))), std::nullopt);
        QCOMPARE(w.cache->lastUsedMs(mediaUrl(QStringLiteral("/recent.jpg"))), std::optional<qint64>(recent));
        const nlohmann::json saved = storedRecord(w);
        QCOMPARE(int(saved.size()), 1);
        QCOMPARE(saved.at(mediaUrl(QStringLiteral("/recent.jpg")).toStdString()).get<qint64>(), recent);
    }

    // A stored record the reader refuses is dropped with its one line; the record starts empty
    // and works on.
    void aRefusedRecordStartsEmpty_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("line"); // empty: none
        const QString refused = QStringLiteral("⚠️ JSON refused (media last-use index): ");
        QTest::newRow("not JSON") << QStringLiteral("{\"a\":1,") << refused;
        QTest::newRow("over 8 MiB")
            << QStringLiteral("{\"a\":1,\"pad\":\"%1\"}").arg(QString(8 * 1024 * 1024, u'x')) << refused;
        QTest::newRow("nested 100000 deep")
            << QStringLiteral("{\"a\":1,\"b\":") + QString(100000, u'[') + QString(100000, u']') + u'}' << refused;
        QTest::newRow("not an object") << QStringLiteral("[1,2]") << QString();
    }
    void aRefusedRecordStartsEmpty()
    {
        QFETCH(QString, stored);
        QFETCH(QString, line);
        MediaWorld w;
        w.prefs.setString(kStoredKey, stored);
        w.makeCache();
        LogCapture log;
        VoidTaskProbe ready(w.cache->lastUseReady());
        QTRY_VERIFY(ready.isDone());
        QVERIFY(w.cache->lastUseLoaded());
        QCOMPARE(w.cache->lastUsedMs(QStringLiteral("a")), std::nullopt);
        QStringList said;
        for (const QString& l : log.lines)
            if (l.startsWith(QStringLiteral("⚠️ JSON refused")) || l.startsWith(QStringLiteral("⚠️ Media cache")))
                said << l;
        if (line.isEmpty()) {
            QCOMPARE(said, QStringList());
        } else {
            QCOMPARE(said.size(), 1);
            QVERIFY2(said.first().startsWith(line), qPrintable(said.first()));
        }

        w.cache->markUsed(mediaUrl(QStringLiteral("/new.jpg")));
        w.clock.advance(qb::MediaCache::kSaveDelay);
        const nlohmann::json saved = storedRecord(w);
        QCOMPARE(int(saved.size()), 1);
        QVERIFY(saved.contains(mediaUrl(QStringLiteral("/new.jpg")).toStdString()));
    }

    // The stored text keeps its key and format: one JSON object of address → ms, written compactly
    // with the address escaped as JSON, read back by the next start and written again the same way.
    void theStoredTextKeepsItsFormat()
    {
        MediaWorld w;
        const QString odd = mediaUrl(QStringLiteral("/a \"q\" \\ b\nc.jpg"));
        const QByteArray oddStored = QByteArrayLiteral("\"http://media.example/a \\\"q\\\" \\\\ b\\u000ac.jpg\"");
        w.cache->markUsed(odd);
        const qint64 first = w.clock.now().toMSecsSinceEpoch();
        w.clock.advance(qb::MediaCache::kSaveDelay);
        const QByteArray text = w.prefs.getString(kStoredKey).value_or(QString()).toUtf8();
        QCOMPARE(text, QByteArray("{" + oddStored + ":" + QByteArray::number(first) + "}"));

        w.makeCache(); // the player started again
        VoidTaskProbe ready(w.cache->lastUseReady());
        QTRY_VERIFY(ready.isDone());
        QCOMPARE(w.cache->lastUsedMs(odd), std::optional<qint64>(first));
        w.cache->markUsed(mediaUrl(QStringLiteral("/b.jpg")));
        const qint64 second = w.clock.now().toMSecsSinceEpoch();
        w.cache.reset(); // an orderly end saves at once
        const QByteArray again = w.prefs.getString(kStoredKey).value_or(QString()).toUtf8();
        const QByteArray b = "\"http://media.example/b.jpg\":" + QByteArray::number(second);
        const QByteArray a = oddStored + ":" + QByteArray::number(first);
        QVERIFY2(again == "{" + a + "," + b + "}" || again == "{" + b + "," + a + "}", again.constData());
    }
};

QTEST_GUILESS_MAIN(TstLastUseRecord)
#include "tst_last_use_record.moc"
