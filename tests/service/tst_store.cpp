/*
 * Runs the service's store against real SQLite files, each test in a temporary directory of its
 * own. Most tests build a StoreOnDisk, which opens the database with the store's migrations and
 * then puts a Store on top, so `opened` is checked before the store is used. Where persistence or
 * migration matters, a first database is closed by leaving its scope and a second is opened on the
 * same path, so what it reads comes from disk. The code returned by issueCode is the key under
 * which tokens, records and plays are then written and read.
 */
#include "database.h"
#include "service_clock.h"
#include "store.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace qb::service;

namespace {

// Every byte SQLite has written for the database (main file, journal, WAL).
QByteArray allDatabaseBytes(const QString& dir) {
    QByteArray bytes;
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        // An unreadable file adds nothing, and an empty result would make any search for an absent
        // token succeed; the caller rules that out first.
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
    }
    return bytes;
}

// A store on the database at `path`, brought to the current schema; `opened` tells whether that worked.
struct StoreOnDisk {
    explicit StoreOnDisk(const QString& path)
        : db(path) {}

    // Order matters: members are initialised from top to bottom, so `error` exists before open()
    // writes to it, and the migrations have run before the Store is built. A failed open does not
    // stop construction; only `opened` and `error` tell. Destruction goes the other way, so the
    // Store is gone before the database and clock it was given.
    ServiceClock clock;
    Database db;
    QString error;
    bool opened = db.open(Store::migrations(), &error);
    Store store{db, clock};
};

} // namespace

class TestStore : public QObject {
    Q_OBJECT

private slots:
    void stateSurvivesReopening() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("service.db"));
        QString code;
        {
            StoreOnDisk disk(path);
            QVERIFY2(disk.opened, qPrintable(disk.error));
            QCOMPARE(disk.db.schemaVersion(), Store::migrations().last().version);
            Store& store = disk.store;
            code = store.issueCode(QStringLiteral("hw-1"));
            store.putPlaylist(QStringLiteral("main"), R"([{"counter":"yes"},{"url":"a"}])");
            store.pair(code, QStringLiteral("main"));
            store.setSchedules(code, {{QDateTime(QDate(2024, 5, 1), QTime(10, 0)),
                                       QDateTime(QDate(2024, 5, 1), QTime(11, 0)), QStringLiteral("main")}});
            store.setTzOffset(code, -180);
            store.putDocument(QStringLiteral("menu"), R"({"lang":"fr"})");
            Json log = Json::object();
            log["log"] = "line";
            store.addRecord(code, QLatin1String(Store::kLog), log);
        }
        StoreOnDisk disk(path);
        QVERIFY2(disk.opened, qPrintable(disk.error));
        Store& store = disk.store;
        const std::optional<Screen> screen = store.screen(code);
        QVERIFY(screen);
        QVERIFY(screen->claimed);
        QCOMPARE(screen->playlist, QStringLiteral("main"));
        QCOMPARE(screen->hardwareId, QStringLiteral("hw-1"));
        QCOMPARE(screen->tzOffsetMinutes, std::optional<int>(-180));
        // Compared as bytes: a store that parsed the JSON and wrote it out with other spacing or
        // key order would fail here.
        QCOMPARE(*store.playlist(QStringLiteral("main")), QByteArray(R"([{"counter":"yes"},{"url":"a"}])"));
        QCOMPARE(store.schedules(code).size(), 1);
        QCOMPARE(store.schedules(code).first().end, QDateTime(QDate(2024, 5, 1), QTime(11, 0)));
        QCOMPARE(*store.document(QStringLiteral("menu")), QByteArray(R"({"lang":"fr"})"));
        QCOMPARE(dumpJson(store.records(code, QLatin1String(Store::kLog)).first().data["log"]),
                 QByteArray(R"("line")"));
    }

    void refusesDatabaseOfNewerSchema() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("service.db"));
        {
            Database db(path);
            QString error;
            QVERIFY(db.open(Store::migrations(), &error));
            // user_version is the integer SQLite keeps in the file for the application's own use;
            // 99 poses as a schema later than the last migration.
            db.exec(QStringLiteral("PRAGMA user_version = 99"));
        }
        Database db(path);
        QString error;
        QVERIFY(!db.open(Store::migrations(), &error));
        QVERIFY2(error.contains(QLatin1String("99")), qPrintable(error));
    }

    void failedMigrationKeepsThePreviousVersion() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("service.db"));
        const QList<Migration> first{{1, {QStringLiteral("CREATE TABLE a (x INTEGER)")}}};
        {
            Database db(path);
            QString error;
            QVERIFY(db.open(first, &error));
        }
        // Step 2 fails on its second statement, since step 1 already made table `a`. By then `b`
        // has been created, and that is what the rollback must undo.
        const QList<Migration> broken{
            first.first(),
            {2,
             {QStringLiteral("CREATE TABLE b (y INTEGER)"), QStringLiteral("CREATE TABLE a (x INTEGER)")}}};
        {
            Database db(path);
            QString error;
            QVERIFY(!db.open(broken, &error));
        }
        Database db(path);
        QString error;
        // Opening with only step 1 known would be refused if the file had been marked as version
        // 2, so success here already shows that the version did not move on.
        QVERIFY(db.open(first, &error));
        QCOMPARE(db.schemaVersion(), 1);
        QSqlQuery query = db.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'b'"));
        QVERIFY2(!query.next(), "the half-done step 2 must be rolled back");
    }

    void tokensAreCheckedButOnlyTheirHashesStored() {
        QTemporaryDir dir;
        QByteArray deviceToken;
        {
            StoreOnDisk disk(dir.filePath(QStringLiteral("service.db")));
            QVERIFY(disk.opened);
            Store& store = disk.store;
            const QString code = store.issueCode(QStringLiteral("hw"));
            const QString other = store.issueCode(QStringLiteral("hw2"));
            // Absent describes an empty token handed in, not a screen without one: before any
            // issue, a non-empty guess is Invalid.
            QCOMPARE(store.checkDeviceToken(code, "anything"), TokenState::Invalid);

            deviceToken = store.issueDeviceToken(code);
            QVERIFY(deviceToken.size() >= 40);
            QCOMPARE(store.checkDeviceToken(code, deviceToken), TokenState::Valid);
            QCOMPARE(store.checkDeviceToken(code, {}), TokenState::Absent);
            QCOMPARE(store.checkDeviceToken(code, deviceToken + "x"), TokenState::Invalid);
            QCOMPARE(store.checkDeviceToken(other, deviceToken), TokenState::Invalid);

            // A renewal issues a successor; the current token keeps working until the successor
            // is used. A newer successor replaces an unused one.
            const QByteArray renewed = store.issueDeviceToken(code);
            QCOMPARE(store.checkDeviceToken(code, deviceToken), TokenState::Valid);
            // Checking is not using: this leaves `renewed` pending, so the next issue can still
            // replace it.
            QCOMPARE(store.checkDeviceToken(code, renewed), TokenState::Valid);
            const QByteArray newer = store.issueDeviceToken(code);
            QCOMPARE(store.checkDeviceToken(code, renewed), TokenState::Invalid);
            // Using the current token does not discard the pending successor; it is the use of
            // `newer` below that promotes it and ends `deviceToken`.
            QCOMPARE(store.useDeviceToken(code, deviceToken, QStringLiteral("192.0.2.1")), TokenState::Valid);
            QCOMPARE(store.checkDeviceToken(code, deviceToken), TokenState::Valid);
            QCOMPARE(store.useDeviceToken(code, newer, QStringLiteral("192.0.2.1")), TokenState::Valid);
            QCOMPARE(store.checkDeviceToken(code, deviceToken), TokenState::Invalid);
            QCOMPARE(store.checkDeviceToken(code, newer), TokenState::Valid);
            QCOMPARE(store.useDeviceToken(code, renewed, QStringLiteral("192.0.2.1")), TokenState::Invalid);
            QCOMPARE(store.screen(code)->devicePeer, QStringLiteral("192.0.2.1"));
            deviceToken = newer;
        }
        const QByteArray bytes = allDatabaseBytes(dir.path());
        QVERIFY(!bytes.isEmpty());
        QVERIFY(!bytes.contains(deviceToken));
        // Finding the hex hash shows that the search covers the place where tokens are kept, so
        // the missing plain token above means something.
        QVERIFY(bytes.contains(QCryptographicHash::hash(deviceToken, QCryptographicHash::Sha256).toHex()));
    }

    void recordsAreCappedAndDeduplicated() {
        QTemporaryDir dir;
        StoreOnDisk disk(dir.filePath(QStringLiteral("service.db")));
        QVERIFY(disk.opened);
        Store& store = disk.store;
        const QString code = store.issueCode(QStringLiteral("hw"));
        const int cap = Store::recordCap(QLatin1String(Store::kLog));
        // With n running from 0 to cap + 4, five records too many arrive. 0 to 4 fall out, leaving
        // 5 as the oldest and cap + 4 as the newest; records() lists the oldest first.
        for (int i = 0; i < cap + 5; ++i) {
            Json log = Json::object();
            log["n"] = i;
            store.addRecord(code, QLatin1String(Store::kLog), log);
        }
        const QList<StoredRecord> logs = store.records(code, QLatin1String(Store::kLog));
        QCOMPARE(logs.size(), cap);
        QCOMPARE(logs.first().data["n"].get<int>(), 5);
        QCOMPARE(logs.last().data["n"].get<int>(), cap + 4);

        Json play = Json::object();
        play["record_id"] = "abc";
        QVERIFY(store.addRecord(code, QLatin1String(Store::kCounter), play, QStringLiteral("abc")));
        QVERIFY(!store.addRecord(code, QLatin1String(Store::kCounter), play, QStringLiteral("abc")));
        // Without the key argument nothing is compared, even though the JSON carries the same
        // record_id, so both are stored: one keyed and two unkeyed records make 3.
        QVERIFY(store.addRecord(code, QLatin1String(Store::kCounter), play));
        QVERIFY(store.addRecord(code, QLatin1String(Store::kCounter), play));
        QCOMPARE(store.records(code, QLatin1String(Store::kCounter)).size(), 3);
    }

    // The records of one code and kind stay below the kind's byte cap however many arrive, the
    // newest are kept, and a record above the per-record limit is refused without a trace.
    void recordsAreBoundedByBytes_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {Store::kLog, Store::kCounter, Store::kPower, Store::kUpdate})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void recordsAreBoundedByBytes() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        StoreOnDisk disk(dir.filePath(QStringLiteral("service.db")));
        QVERIFY(disk.opened);
        Store& store = disk.store;
        const QString code = store.issueCode(QStringLiteral("hw"));
        const qint64 recordBytes = Store::recordByteLimit(kind) * 3 / 4;
        const qint64 cap = Store::recordByteCap(kind);
        // Dividing by slightly less than a record's size overestimates how many fit. With a limit
        // of 4000 and a cap of 30000, say, recordBytes is 3000, 30000 / 2900 gives 10, and 13 are
        // sent.
        const int count = int(cap / (recordBytes - 100)) + 3; // a few more than fit
        QVERIFY(count < Store::recordCap(kind)); // the bytes bound here, not the count
        for (int i = 0; i < count; ++i) {
            Json record = Json::object();
            record["n"] = i;
            // The 40 bytes left out make room for the keys and n. In compact JSON
            // {"n":12,"pad":""} takes 17, so such a record ends 23 below recordBytes, still above
            // the recordBytes - 100 that count divides by.
            record["pad"] = std::string(size_t(recordBytes - 40), 'x');
            store.addRecord(code, kind, record);
        }
        const QList<StoredRecord> kept = store.records(code, kind);
        qint64 total = 0;
        for (const StoredRecord& record : kept)
            total += dumpJson(record.data).size();
        QVERIFY2(total <= cap, qPrintable(QStringLiteral("%1 > %2").arg(total).arg(cap)));
        // A lower bound as well: dropping more old records than needed would also satisfy the cap,
        // so the total must stay within two record limits of it.
        QVERIFY2(total > cap - 2 * Store::recordByteLimit(kind), qPrintable(QStringLiteral("%1 records, %2 bytes").arg(kept.size()).arg(total)));
        QCOMPARE(kept.last().data["n"].get<int>(), count - 1);
        QVERIFY(kept.size() < count);

        Json huge = Json::object();
        huge["pad"] = std::string(size_t(Store::recordByteLimit(kind)), 'y');
        QVERIFY_THROWS_EXCEPTION(RecordTooLarge, store.addRecord(code, kind, huge));
        // The newest record is still the last accepted one, so the refused one was not stored.
        QCOMPARE(store.records(code, kind).last().data["n"].get<int>(), count - 1);
        // Another code has its own allowance.
        const QString other = store.issueCode(QStringLiteral("hw2"));
        store.addRecord(other, kind, kept.first().data);
        QCOMPARE(store.records(other, kind).size(), 1);
    }

    // Play counts that an older version kept among the records move to the plays of the header's
    // counter path, each key once, and a batch sent again after the upgrade is known.
    void playCountsOfAnOlderVersionAreKept() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("service.db"));
        // Cutting off the migrations from version 4 on creates a file with the earlier schema;
        // opening it later with the full list runs the rest on real data.
        QList<Migration> before = Store::migrations();
        while (before.last().version >= 4)
            before.removeLast();
        QString code;
        {
            ServiceClock clock;
            Database db(path);
            QString error;
            QVERIFY2(db.open(before, &error), qPrintable(error));
            Store store(db, clock);
            code = store.issueCode(QStringLiteral("hw"));
            // An empty id leaves record_id out of the JSON and passes an empty key, so addRecord
            // does not deduplicate that play.
            const auto add = [&](const char* id, const char* medianame, const char* startdate) {
                Json play = Json::object();
                play["uniqueid"] = code.toStdString();
                play["medianame"] = medianame;
                play["startdate"] = startdate;
                play["enddate"] = startdate;
                if (*id)
                    play["record_id"] = id;
                store.addRecord(code, QLatin1String(Store::kCounter), play, QString::fromLatin1(id));
            };
            add("r1", "a.jpg", "2026-12-01-10:00:00");
            add("", "b.jpg", "2026-12-02-10:00:00");
            add("", "b.jpg", "2026-12-02-10:00:00"); // stored twice then: no id
            // "soon" is no date: the play must be moved all the same and is counted under an empty
            // day key, which sorts first.
            add("r2", "c.jpg", "soon");
        }
        StoreOnDisk disk(path);
        QVERIFY2(disk.opened, qPrintable(disk.error));
        const QList<StoredPlay> plays = disk.store.plays().plays(code);
        // Four records went in; the two identical b.jpg plays without an id become one, so three
        // remain.
        QCOMPARE(plays.size(), 3);
        QStringList seen;
        for (const StoredPlay& play : plays) {
            QCOMPARE(play.destination, QStringLiteral("/counter.php"));
            seen.append(QString::fromStdString(play.record["medianame"].get<std::string>()));
        }
        QCOMPARE(seen, (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
        QVERIFY(disk.store.records(code, QLatin1String(Store::kCounter)).isEmpty());
        const PlayCounts counts = disk.store.plays().counts(code);
        QCOMPARE(counts.days.size(), 3);
        QCOMPARE(counts.days[0].key, QString()); // "soon" has no day
        QCOMPARE(counts.days[1].key, QStringLiteral("2026-12-01"));
        QCOMPARE(counts.days[2].key, QStringLiteral("2026-12-02"));

        // transaction() hands back the lambda's result. One play sent again has the id r1 and the
        // other has none, so both ways of recognising a play are covered.
        const PlayStore::Added again = disk.store.transaction([&] {
            return disk.store.plays().add(QStringLiteral("/counter.php"), {plays[0].record, plays[1].record});
        });
        QCOMPARE(again.stored, 0);
        QCOMPARE(again.duplicates, 2);
    }

    void issuedCodesAreUniqueNumbers() {
        QTemporaryDir dir;
        StoreOnDisk disk(dir.filePath(QStringLiteral("service.db")));
        QVERIFY(disk.opened);
        Store& store = disk.store;
        // Six to sixteen digits with no leading zero.
        const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{5,15}$"));
        QSet<QString> codes;
        for (int i = 0; i < 300; ++i) {
            // The hardware id is the same each time, yet every call must make a new code and a
            // screen of its own: hence 300 distinct codes in the set and 300 screens.
            const QString code = store.issueCode(QStringLiteral("hw"));
            QVERIFY2(digits.match(code).hasMatch(), qPrintable(code));
            codes.insert(code);
        }
        QCOMPARE(codes.size(), 300);
        QCOMPARE(store.screenCount(), 300);
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
