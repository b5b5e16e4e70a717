/*
 * Checks how the service takes in play-count records and reports them again. Tests post batches to
 * the header counter or a slide's counter, then read the result back through the admin API as
 * stored plays, counts or CSV. They cover repeated batches, faults on one destination, refused
 * bodies and paths, counting, and the export. Each row gets its own service and screen code from
 * init(), so totals start at zero. The _data functions run before init(), so they cannot know that
 * code and write CODE, A or B instead, which the tests replace.
 */
#include "report_endpoints.h"
#include "service_fixture.h"

#include <QMap>
#include <QTest>

using namespace qbtest;
using qb::service::dumpJson;
using qb::service::jsonText;

namespace {

// The request path is also the destination name the service reports, so these constants serve both
// for posting and for comparing.
const QString kHeaderCounter = QStringLiteral("/counter.php");
const QString kSlideCounter = QStringLiteral("/counter/ads");

// A play-count record as the player writes it.
Json play(const QString& code, const QString& recordId, const QString& medianame,
          const QString& startdate = QStringLiteral("2026-12-01-10:00:00")) {
    // Each call gives one record, and callers wrap several in an array. The defaults make two
    // records with equal arguments identical, which the duplicate tests rely on.
    Json record = Json::object();
    record["uniqueid"] = code.toStdString();
    record["medianame"] = medianame.toStdString();
    record["apptype"] = "linux";
    record["startdate"] = startdate.toStdString();
    // The first 17 characters run up to the seconds: 2026-12-01-10:00:00 becomes
    // 2026-12-01-10:00:08. No test here compares the end date.
    record["enddate"] = startdate.left(17).toStdString() + "08";
    record["account_type"] = "demo";
    record["provider_id"] = "p1";
    record["city"] = "";
    record["country"] = "";
    record["longitude"] = "";
    record["latitude"] = "";
    // With an empty id the key is left out altogether rather than sent as an empty text, which
    // gives the records without an id.
    if (!recordId.isEmpty())
        record["record_id"] = recordId.toStdString();
    return record;
}

// Splits CSV text (RFC 4180: quoted fields, "" for a quote, CRLF between rows) into rows of fields.
QList<QStringList> parseCsv(const QString& text) {
    // Walks the text once, with quoted telling whether commas and line ends are data or
    // separators. For example, "a""b",c followed by CRLF gives one row with the fields a"b and c.
    // A row is added only at its CRLF, so text after the last one is dropped; the caller checks
    // first that the export ends with CRLF.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the single one, or the first of the pair
            // would end the quoted part.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            // std::exchange hands over the finished field and leaves an empty one for the next, so
            // two commas in a row give an empty field.
            row.append(std::exchange(field, {}));
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // The last field of a row has no comma after it, so it is added here before the row is
            // closed.
            row.append(std::exchange(field, {}));
            rows.append(std::exchange(row, {}));
            // Steps over the line feed of the pair, which would otherwise begin the next row's
            // first field.
            ++i;
        } else {
            // A lone CR or LF outside quotes also lands here and becomes part of the field; only
            // the pair ends a row.
            field += c;
        }
    }
    return rows;
}

// A list of {keyName: value, "plays": n} as value → n.
QMap<QString, qint64> countMap(const Json& list, const char* keyName) {
    // A map makes the comparison independent of the order in which the service lists its entries.
    // If a key came twice, the later count would replace the earlier one.
    QMap<QString, qint64> counts;
    for (const Json& entry : list)
        counts.insert(jsonText(entry[keyName]), entry["plays"].get<qint64>());
    return counts;
}

// "a=2,b=1" → {a: 2, b: 1}, with A and B standing for the two screens' codes.
QMap<QString, qint64> expectedMap(const QString& text, const QString& a, const QString& b) {
    QMap<QString, qint64> counts;
    // Skipping empty parts turns an empty text into an empty map instead of one entry with an
    // empty key.
    for (const QString& pair : text.split(u',', Qt::SkipEmptyParts)) {
        // The text before the first equals sign is the key, and it may be empty: "=1" stands for
        // one play without a day.
        QString key = pair.section(u'=', 0, 0);
        if (key == QLatin1String("A"))
            key = a;
        else if (key == QLatin1String("B"))
            key = b;
        counts.insert(key, pair.section(u'=', 1).toLongLong());
    }
    return counts;
}

} // namespace

class TestPlayCounts : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_fixture = std::make_unique<ServiceFixture>();
        QVERIFY(m_fixture->start());
        // A new screen for each row; the records posted in the tests carry this code as their
        // uniqueid.
        m_code = m_fixture->newCode();
    }
    void cleanup() { m_fixture.reset(); }

    // The player sends a batch again when it did not see the answer (a time-out, a crash before
    // it removed the batch): each play is stored once, also when the service was restarted between.
    void aBatchPostedTwiceIsStoredOnce_data() {
        // The column unique is the number of different plays in the body, which can be lower than
        // the number of records sent.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("unique");
        QTest::addColumn<bool>("restart");
        // Runs each case twice, with and without a restart between the two posts, so that what
        // marks a play as known must outlive the process.
        for (const bool restart : {false, true}) {
            // Returns the new row so that the caller can go on filling its columns with <<.
            const auto row = [restart](const char* name) -> QTestData& {
                return QTest::newRow(
                    qPrintable(QString::fromLatin1(name) + (restart ? " across a restart" : "")));
            };
            const QString code = QStringLiteral("CODE");
            row("batch") << kHeaderCounter
                         << dumpJson(Json::array({play(code, "r1", "a.jpg"), play(code, "r2", "b.jpg"),
                                                  play(code, "r3", "a.jpg")}))
                         << 3 << restart;
            // Duplicates are also found inside one batch: of two records, one is stored and one is
            // reported as a duplicate.
            row("batch with one id twice")
                << kHeaderCounter
                << dumpJson(Json::array({play(code, "r1", "a.jpg"), play(code, "r1", "a.jpg")})) << 1
                << restart;
            // Without an id the content has to tell plays apart. The first two differ in their
            // dates and the third in its medium, so all three are stored, and sending them again
            // finds all three known.
            row("records without an id")
                << kHeaderCounter
                << dumpJson(
                       Json::array({play(code, {}, "a.jpg"), play(code, {}, "a.jpg", "2026-12-01-10:00:08"),
                                    play(code, {}, "b.jpg")}))
                << 3 << restart;
            // One record has only a screen and the other also an id. They are two different plays,
            // and the missing fields are no reason to refuse them.
            row("records with nothing but the screen and an id")
                << kHeaderCounter
                << QByteArray(R"([{"uniqueid":"CODE"},{"uniqueid":"CODE","record_id":"r1"}])") << 2
                << restart;
            // This row and the next check that an array of one record and a bare record object are
            // both accepted.
            row("schedule start as a one-element array")
                << kHeaderCounter << dumpJson(Json::array({play(code, "s1", "schedule_start")})) << 1
                << restart;
            row("schedule end as one object")
                << kHeaderCounter << dumpJson(play(code, "s2", "schedule_end")) << 1 << restart;
            row("batch to a slide's address")
                << kSlideCounter
                << dumpJson(Json::array({play(code, "r1", "ad.jpg"), play(code, "r2", "ad.jpg")})) << 2
                << restart;
        }
    }
    void aBatchPostedTwiceIsStoredOnce() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, unique);
        QFETCH(bool, restart);
        ServiceFixture& f = *m_fixture;
        // Changes the fetched copy, not the table. Each occurrence of CODE is replaced, so no
        // other value in a body may contain that word. Both posts send this same text byte for
        // byte.
        const QByteArray text = body.replace("CODE", m_code.toLatin1());
        // The result is used without a check, so each body in the table must be valid JSON.
        const Json sentJson = *qb::service::parseJson(text);
        const int sent = sentJson.is_array() ? int(sentJson.size()) : 1;

        const Reply first = f.request("POST", path, text, {{"Content-Type", "application/json"}});
        QCOMPARE(first.status, 200);
        QCOMPARE(first.json()["stored"].get<int>(), unique);
        // For the batch with one id twice, sent is 2 and unique is 1: the first post reports 1
        // stored and 1 duplicate, the second 0 stored and 2 duplicates.
        QCOMPARE(first.json()["duplicates"].get<int>(), sent - unique);
        if (restart)
            QVERIFY(f.restart());
        const Reply again = f.request("POST", path, text, {{"Content-Type", "application/json"}});
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json()["stored"].get<int>(), 0);
        QCOMPARE(again.json()["duplicates"].get<int>(), sent);

        const Reply plays = f.admin("GET", QStringLiteral("/admin/screens/%1/plays").arg(m_code));
        QCOMPARE(plays.status, 200);
        // Reads the stored plays back, so the numbers in the two answers are checked against what
        // was really kept.
        QCOMPARE(plays.json().size(), size_t(unique));
        for (const Json& stored : plays.json()) {
            QCOMPARE(jsonText(stored["destination"]), path);
            QCOMPARE(jsonText(stored["uniqueid"]), m_code);
            QVERIFY(!jsonText(stored["received_at"]).isEmpty());
        }
        // The screen's view lists the same plays.
        QCOMPARE(dumpJson(f.screen(m_code)["counter"]), dumpJson(plays.json()));
    }

    // Each counter path is a destination of its own: a fault set on one of them (through the admin
    // API, as every fault) leaves the other storing; once it is cleared the failed batch arrives.
    void oneDestinationFailsWhileTheOtherStores_data() {
        // The mode text goes to the service unchanged: status:N makes it answer with that status,
        // and down makes it drop the connection.
        QTest::addColumn<QString>("faultyPath");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status"); // of the faulty request; 0 = no answer
        QTest::newRow("slide address answers 500") << kSlideCounter << "status:500" << 500;
        QTest::newRow("slide address drops the connection") << kSlideCounter << "down" << 0;
        QTest::newRow("header address answers 503") << kHeaderCounter << "status:503" << 503;
        QTest::newRow("header address drops the connection") << kHeaderCounter << "down" << 0;
    }
    void oneDestinationFailsWhileTheOtherStores() {
        QFETCH(QString, faultyPath);
        QFETCH(QString, mode);
        QFETCH(int, status);
        ServiceFixture& f = *m_fixture;
        // The other of the two addresses; it gets no fault and must keep storing.
        const QString workingPath = faultyPath == kHeaderCounter ? kSlideCounter : kHeaderCounter;
        const Json faultyBatch = Json::array({play(m_code, "f1", "x.jpg"), play(m_code, "f2", "y.jpg")});
        const Json workingBatch = Json::array({play(m_code, "w1", "z.jpg")});
        Json fault = Json::object();
        fault["path"] = faultyPath.toStdString();
        fault["mode"] = mode.toStdString();
        // The fault is bound to one path, so the admin requests below still get through while it
        // is active.
        QCOMPARE(f.admin("POST", QStringLiteral("/admin/faults"), fault).status, 200);

        const Reply failed = f.postJson(faultyPath, faultyBatch);
        // The fixture reports 0 when no answer came, which is what the rows with a dropped
        // connection expect.
        QCOMPARE(failed.status, status);
        const Reply stored = f.postJson(workingPath, workingBatch);
        QCOMPARE(stored.status, 200);
        QCOMPARE(stored.json()["stored"].get<int>(), 1);
        Json counts = f.admin("GET", QStringLiteral("/admin/plays")).json();
        // The faulty path must be missing from the list altogether, which shows that the failed
        // batch left no record behind.
        QCOMPARE(countMap(counts["destinations"], "destination"), (QMap<QString, qint64>{{workingPath, 1}}));

        QCOMPARE(f.admin("DELETE", QStringLiteral("/admin/faults")).status, 200);
        // The same batch as before. Both records count as new; had the failed attempt kept one,
        // stored would be 1.
        QCOMPARE(f.postJson(faultyPath, faultyBatch).json()["stored"].get<int>(), 2);
        // The fault and its removal did not touch the other destination, which still knows its
        // record.
        QCOMPARE(f.postJson(workingPath, workingBatch).json()["duplicates"].get<int>(), 1);
        counts = f.admin("GET", QStringLiteral("/admin/plays")).json();
        QCOMPARE(countMap(counts["destinations"], "destination"),
                 (QMap<QString, qint64>{{workingPath, 1}, {faultyPath, 2}}));
        // One play from the working path and two from the path that had failed.
        QCOMPARE(counts["total"].get<qint64>(), 3);
    }

    // What is not a batch of record objects, or one record object, is refused as a whole with a
    // reason, and what was stored before stays as it was.
    void badBodiesAreRefusedAndStoreNothing_data() {
        // The column errorHas is a part of the reason that must appear in the answer, so a body
        // refused for another cause with the same status still fails.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorHas");
        // A valid record placed ahead of the bad part in most bodies. A service that stored
        // records one by one until the error would keep it, and the test would then find three
        // plays instead of two.
        const QByteArray good = dumpJson(play(QStringLiteral("CODE"), "new-1", "n.jpg"));
        const auto row = [](const char* name, const QString& path, const QByteArray& body, int status,
                            const char* errorHas) {
            QTest::newRow(name) << path << body << status << QString::fromLatin1(errorHas);
        };
        row("not JSON", kHeaderCounter, "[" + good + ",{oops", 400, "not readable JSON");
        row("cut off", kHeaderCounter, "[" + good, 400, "not readable JSON");
        // Takes off the closing brace to append one more member. The bytes FF and FE never occur
        // in valid UTF-8, while the rest of the body is well-formed JSON.
        row("invalid UTF-8", kHeaderCounter, "[" + good.chopped(1) + ",\"x\":\"\xff\xfe\"}]", 400,
            "not readable JSON");
        row("empty", kHeaderCounter, "", 400, "not readable JSON");
        row("a number", kHeaderCounter, "42", 400, "array of record objects");
        row("a text", kHeaderCounter, "\"plays\"", 400, "array of record objects");
        // Elements are counted from 0, so the number after the good record is element 1, and the
        // inner array two rows further down is element 0.
        row("array with a number", kHeaderCounter, "[" + good + ",5]", 400, "element 1");
        row("array with null", kHeaderCounter, "[" + good + ",null]", 400, "element 1");
        row("array with an array", kHeaderCounter, "[[" + good + "]]", 400, "element 0");
        row("array with a text, to a slide's address", kSlideCounter, "[" + good + ",\"x\"]", 400,
            "element 1");
        row("empty array", kHeaderCounter, "[]", 400, "1 to");
        // The 200 brackets are balanced, so the text is valid JSON and only its depth can be the
        // cause.
        row("nested too deep", kHeaderCounter,
            "[" + good + "," + QByteArray(200, '[') + QByteArray(200, ']') + "]", 400, "too deep");
        // The good record plus as many more as the limit allows makes one record too many. The ids
        // all differ, so duplicates cannot bring the number down.
        QByteArray many = "[" + good;
        for (int i = 0; i < qb::service::ReportEndpoints::kMaxCounterRecordsPerRequest; ++i)
            many += "," + dumpJson(play(QStringLiteral("CODE"), QStringLiteral("m%1").arg(i), "m.jpg"));
        row("too many records", kHeaderCounter, many + "]", 400, "1 to");
        row("record without uniqueid", kHeaderCounter, "[" + good + R"(,{"medianame":"a.jpg"}])", 400,
            "uniqueid");
        // A 5000-character name makes this single record too large. That gives 413 instead of 400,
        // and the small record ahead of it is refused along with it.
        Json huge = play(QStringLiteral("CODE"), "huge", QString(5000, u'h'));
        row("record too large", kHeaderCounter, "[" + good + "," + dumpJson(huge) + "]", 413, "at most");
    }
    void badBodiesAreRefusedAndStoreNothing() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, errorHas);
        ServiceFixture& f = *m_fixture;
        const Json before = Json::array({play(m_code, "old-1", "a.jpg"), play(m_code, "old-2", "b.jpg")});
        // Stored first at the same address, so the later check can tell a body that was refused
        // from one that replaced or cleared what was there.
        QCOMPARE(f.postJson(path, before).json()["stored"].get<int>(), 2);

        const Reply refused = f.request("POST", path, body.replace("CODE", m_code.toLatin1()),
                                        {{"Content-Type", "application/json"}});
        QCOMPARE(refused.status, status);
        QVERIFY2(jsonText(refused.json()["error"]).contains(errorHas), refused.body.left(300));

        const Json kept = f.admin("GET", QStringLiteral("/admin/screens/%1/plays").arg(m_code)).json();
        // Still exactly the two old plays, in the order they were sent; new-1 would show up here
        // as a third.
        QCOMPARE(kept.size(), size_t(2));
        QCOMPARE(jsonText(kept[0]["record_id"]), QStringLiteral("old-1"));
        QCOMPARE(jsonText(kept[1]["record_id"]), QStringLiteral("old-2"));
    }

    void otherCounterPathsAreRefused_data() {
        // 404 is for addresses that are no counter, 405 for a counter address used with a method
        // other than posting.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("a name with a dot") << QByteArray("POST") << "/counter/a.b" << 404;
        QTest::newRow("a deeper path") << QByteArray("POST") << "/counter/ads/more" << 404;
        QTest::newRow("no name") << QByteArray("POST") << "/counter/" << 404;
        QTest::newRow("read a slide's address") << QByteArray("GET") << "/counter/ads" << 405;
    }
    void otherCounterPathsAreRefused() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        // A POST carries a batch that would be stored at a proper address, so only the path can be
        // the reason for the refusal.
        const QByteArray body =
            method == "POST" ? dumpJson(Json::array({play(m_code, "r1", "a.jpg")})) : QByteArray();
        const Reply reply = m_fixture->request(method, path, body, {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, status);
        // The service is new for this row, so a total of 0 means that the request stored nothing
        // under any destination.
        QCOMPARE(m_fixture->admin("GET", QStringLiteral("/admin/plays")).json()["total"].get<qint64>(), 0);
    }

    // Counts per screen, medium, day (of the play's start) and destination, over every screen or
    // for one; a repeated batch counts once.
    void playsAreCountedPerScreenMediumAndDay_data() {
        // The list columns use the notation that expectedMap() reads. An entry with nothing before
        // the equals sign in days counts plays whose date could not be read.
        QTest::addColumn<QString>("screen"); // "", "A" or "B"
        QTest::addColumn<QString>("screens");
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("days");
        QTest::addColumn<QString>("destinations");
        QTest::addColumn<int>("total");
        // Seven plays: r1 to r3 and r7 on screen A, r4 to r6 on screen B. The medium a.jpg has
        // four, from r1, r2, r4 and r7, and 2026-12-02 has three, from r3, r4 and r7. In each list
        // the counts add up to the total.
        QTest::newRow("every screen") << ""
                                      << "A=4,B=3"
                                      << "a.jpg=4,b.jpg=1,c.jpg=2"
                                      << "=1,2026-12-01=2,2026-12-02=3,2026-12-03=1"
                                      << "/counter.php=6,/counter/ads=1" << 7;
        QTest::newRow("screen A") << "A"
                                  << "A=4"
                                  << "a.jpg=3,b.jpg=1"
                                  << "2026-12-01=2,2026-12-02=2"
                                  << "/counter.php=3,/counter/ads=1" << 4;
        // Screen B sent nothing to the slide's address, so that destination must be absent rather
        // than listed with 0.
        QTest::newRow("screen B") << "B"
                                  << "B=3"
                                  << "a.jpg=1,c.jpg=2"
                                  << "=1,2026-12-02=1,2026-12-03=1"
                                  << "/counter.php=3" << 3;
    }
    void playsAreCountedPerScreenMediumAndDay() {
        QFETCH(QString, screen);
        QFETCH(QString, screens);
        QFETCH(QString, media);
        QFETCH(QString, days);
        QFETCH(QString, destinations);
        QFETCH(int, total);
        ServiceFixture& f = *m_fixture;
        const QString a = m_code;
        const QString b = f.newCode();
        // r2 starts at the last second of one day and r3 at the first second of the next, which
        // pins down where a day ends.
        const Json batchA =
            Json::array({play(a, "r1", "a.jpg"), play(a, "r2", "a.jpg", "2026-12-01-23:59:59"),
                         play(a, "r3", "b.jpg", "2026-12-02-00:00:00")});
        // Older players queued their dates in Base64; a date that cannot be read has no day.
        const QString base64Date = QString::fromLatin1(QByteArray("2026-12-03-08:00:00").toBase64());
        const Json batchB =
            Json::array({play(b, "r4", "a.jpg", "2026-12-02-12:00:00"), play(b, "r5", "c.jpg", base64Date),
                         play(b, "r6", "c.jpg", "yesterday")});
        // The second round sends only known plays. If it counted, the header counter would show 12
        // plays instead of 6.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(f.postJson(kHeaderCounter, batchA).status, 200);
            QCOMPARE(f.postJson(kHeaderCounter, batchB).status, 200);
        }
        // Posted after the loop and only once, as a bare object, so the slide's address holds a
        // single play.
        QCOMPARE(f.postJson(kSlideCounter, play(a, "r7", "a.jpg", "2026-12-02-09:00:00")).status, 200);

        // An empty code means all screens, and the request then has no code parameter.
        const QString code = screen == QLatin1String("A") ? a : screen == QLatin1String("B") ? b : QString();
        const Reply reply = f.admin("GET", code.isEmpty() ? QStringLiteral("/admin/plays")
                                                          : QStringLiteral("/admin/plays?code=") + code);
        QCOMPARE(reply.status, 200);
        const Json counts = reply.json();
        QCOMPARE(countMap(counts["screens"], "code"), expectedMap(screens, a, b));
        QCOMPARE(countMap(counts["media"], "medianame"), expectedMap(media, a, b));
        QCOMPARE(countMap(counts["days"], "day"), expectedMap(days, a, b));
        QCOMPARE(countMap(counts["destinations"], "destination"), expectedMap(destinations, a, b));
        QCOMPARE(counts["total"].get<int>(), total);
    }

    // The export opens in a spreadsheet as one row per play with the texts as they were sent, and
    // no field is taken for a formula.
    void csvExportKeepsEveryFieldAndNoFormula_data() {
        // The test gets inCsv by parsing the export, so quoting and doubled quotes are already
        // undone. What can still differ from the name sent is a leading apostrophe.
        QTest::addColumn<QString>("medianame");
        QTest::addColumn<QString>("inCsv"); // the field as a CSV reader gets it
        QTest::newRow("plain") << "a.jpg"
                               << "a.jpg";
        QTest::newRow("comma") << "spring, summer.jpg"
                               << "spring, summer.jpg";
        QTest::newRow("quotes") << "the \"big\" sale.mp4"
                                << "the \"big\" sale.mp4";
        // The CRLF inside the name must stay within quotes, or the reader would take it for the
        // end of the row.
        QTest::newRow("line breaks") << "two\r\nlines\nhere.jpg"
                                     << "two\r\nlines\nhere.jpg";
        // Spreadsheets may run a cell that begins with =, +, -, @ or a tab as a formula. The
        // apostrophe in front makes it plain text.
        QTest::newRow("formula") << "=HYPERLINK(\"http://x.example\",\"a\")"
                                 << "'=HYPERLINK(\"http://x.example\",\"a\")";
        QTest::newRow("plus") << "+1+2"
                              << "'+1+2";
        QTest::newRow("minus") << "-2+3"
                               << "'-2+3";
        QTest::newRow("at") << "@SUM(A1)"
                            << "'@SUM(A1)";
        QTest::newRow("tab") << "\t=1"
                             << "'\t=1";
        // Only the first character matters, so an equals sign further on adds no apostrophe.
        QTest::newRow("equals later") << "a=b.jpg"
                                      << "a=b.jpg";
        QTest::newRow("unicode") << "café ☕.png"
                                 << "café ☕.png";
    }
    void csvExportKeepsEveryFieldAndNoFormula() {
        QFETCH(QString, medianame);
        QFETCH(QString, inCsv);
        ServiceFixture& f = *m_fixture;
        const QString other = f.newCode();
        QCOMPARE(f.postJson(kHeaderCounter,
                            Json::array({play(m_code, "r1", medianame), play(m_code, "r2", "next.jpg")}))
                     .status,
                 200);
        // A play of a second screen at the other address; it must appear in the full export and be
        // missing from the one for m_code.
        QCOMPARE(f.postJson(kSlideCounter, play(other, "r3", "other.jpg")).status, 200);

        // The first pass asks for one screen, the second for all of them.
        for (const QString& code : {m_code, QString()}) {
            const Reply reply =
                f.admin("GET", code.isEmpty() ? QStringLiteral("/admin/plays.csv")
                                              : QStringLiteral("/admin/plays.csv?code=") + code);
            QCOMPARE(reply.status, 200);
            QVERIFY(reply.header("content-type").startsWith("text/csv"));
            // Needed by parseCsv(), which would silently lose a last row without its line end.
            QVERIFY(reply.body.endsWith("\r\n"));
            const QList<QStringList> rows = parseCsv(QString::fromUtf8(reply.body));
            // One screen gives the header and two plays, so 3 rows; all screens add the third
            // play, so 4.
            QCOMPARE(rows.size(), code.isEmpty() ? 4 : 3); // the header, then one row per play
            const QStringList& header = rows[0];
            // Only the first six columns are fixed by position. Later ones are found by their name
            // in the header, so further columns can follow without breaking the test.
            QCOMPARE(header.mid(0, 6), (QStringList{"code", "destination", "received_at", "record_id",
                                                    "medianame", "apptype"}));
            // A comma or quote that was not escaped properly would shift fields and change the
            // row's size. Equal sizes also make the indexes below valid for each row.
            for (const QStringList& row : rows)
                QCOMPARE(row.size(), header.size());
            const qsizetype name = header.indexOf(QStringLiteral("medianame"));
            // Rows come in the order the plays were sent, so r1 is the first row after the header
            // and r2 the second.
            QCOMPARE(rows[1][0], m_code);
            QCOMPARE(rows[1][1], kHeaderCounter);
            QCOMPARE(rows[1][name], inCsv);
            QCOMPARE(rows[2][name], QStringLiteral("next.jpg"));
            QCOMPARE(rows[1][header.indexOf(QStringLiteral("startdate"))],
                     QStringLiteral("2026-12-01-10:00:00"));
            // Only the full export has a fourth row, and its destination shows that the plays of
            // both addresses are exported together.
            if (code.isEmpty())
                QCOMPARE(rows[3].mid(0, 2), (QStringList{other, kSlideCounter}));
        }
    }

private:
    std::unique_ptr<ServiceFixture> m_fixture;
    // The code of the screen that init() registered for the current row; tests that need a second
    // screen ask the fixture for another one.
    QString m_code;
};

QTEST_GUILESS_MAIN(TestPlayCounts)
#include "tst_play_counts.moc"
