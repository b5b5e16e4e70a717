/*
 * Checks how queued play records are parsed from text, written as single lines, and judged by
 * start time, payment and urgency. Input texts are mostly built with the same writer that the
 * queue format uses, then damaged or joined, so the parser is tested against real stored lines.
 * Expected ids show which records survive and in what order, while the skip count and the first
 * skip message show what was reported. The tally test then combines the start and payment rules
 * tested before it.
 */
#include "counting/counter_records.h"
#include "queue_world.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

QByteArray line(const QString& id)
{
    return counterRecordLine(playRecord(id));
}

} // namespace

// The reader of the queue's files and the record facts the queue counts.
class TstCounterRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Good records survive whatever lies between them; each bad line is skipped and counted.
    void readsBothFormats_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Ids expected in reading order; an empty list means that no record could be recovered
        // from the text.
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("skipped");

        const QByteArray a = line("a");
        const QByteArray b = line("b");
        QTest::newRow("lines") << a + "\n" + b + "\n" << QStringList{"a", "b"} << 0;
        QTest::newRow("no final newline") << a + "\n" + b << QStringList{"a", "b"} << 0;
        QTest::newRow("blank and padded lines") << "\n  " + a + " \r\n\n\t\n" + b + "\n" << QStringList{"a", "b"} << 0;
        QTest::newRow("truncated line") << a + "\n" + b.left(b.size() / 2) + "\n" << QStringList{"a"} << 1;
        // The end of the text closes a line just as a newline does, so a last line that is cut off
        // still counts as one skip.
        QTest::newRow("line cut without newline") << a + "\n" + b.left(9) << QStringList{"a"} << 1;
        QTest::newRow("binary garbage") << a + "\n" + QByteArray("\x00\x01\xff\xfe{\x80", 6) + "\n" + b
                                        << QStringList{"a", "b"} << 1;
        QTest::newRow("invalid UTF-8 in a text")
            << a + "\n{\"record_id\":\"x\xc3\x28\"}\n" + b << QStringList{"a", "b"} << 1;
        // The NUL is joined as a one-byte array because a C string converted without a length
        // would end at it.
        QTest::newRow("NUL inside a line") << a + "\n{\"record_id\":\"x" + QByteArray(1, '\0') + "y\"}\n" + b
                                           << QStringList{"a", "b"} << 1;
        // All four middle lines are valid JSON, yet each counts as a skip, since in the line
        // format a record must be an object.
        QTest::newRow("values that are not objects") << a + "\n[1,2]\n\"text\"\n42\nnull\n" + b
                                                     << QStringList{"a", "b"} << 4;
        // The line is judged as a whole: even the first, complete object is not taken, and the
        // line counts once.
        QTest::newRow("two records on one line") << a + b + "\n" << QStringList{} << 1;
        // Unlike the line format, the array format leaves out elements that are not objects
        // without counting them: 5 and "x" give 0 skips.
        QTest::newRow("array") << "[" + a + ",5,\"x\"," + b + "]" << QStringList{"a", "b"} << 0;
        QTest::newRow("array after white space") << " \n\t[" + a + "]" << QStringList{"a"} << 0;
        QTest::newRow("empty array") << QByteArray("[]") << QStringList{} << 0;
        // An array is read whole or not at all, so the complete first record is lost with the cut
        // one, and the whole text counts as one skip.
        QTest::newRow("array cut short") << "[" + a + "," + b.left(5) << QStringList{} << 1;
        QTest::newRow("nested too deep") << QByteArray(200, '{') + "\n" + a << QStringList{"a"} << 1;
        QTest::newRow("empty") << QByteArray() << QStringList{} << 0;
    }
    void readsBothFormats()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, ids);
        QFETCH(int, skipped);
        const CounterParse parse = parseCounterRecords(text);
        QCOMPARE(idsOf(parse.records), ids);
        QCOMPARE(parse.skipped, skipped);
        // The message must be present exactly when something was skipped, so callers can use
        // either one as the sign.
        QCOMPARE(parse.firstSkip.isEmpty(), skipped == 0);
    }

    // A line over the line limit is skipped without building anything from it, however long.
    void skipsAHugeLine()
    {
        QByteArray huge = "{\"record_id\":\"";
        huge += QByteArray(50 * 1024 * 1024, 'x');
        huge += "\"}";
        const CounterParse parse = parseCounterRecords(line("a") + "\n" + huge + "\n" + line("b") + "\n");
        QCOMPARE(idsOf(parse.records), (QStringList{"a", "b"}));
        QCOMPARE(parse.skipped, 1);
        QVERIFY2(parse.firstSkip.contains(QStringLiteral("line 2")), qPrintable(parse.firstSkip));

        // A record of exactly the limit is read, one a byte longer is not.
        const auto padded = [](const QByteArray& id, qsizetype size) {
            QByteArray record = "{\"record_id\":\"" + id + "\",\"pad\":\"";
            // Two bytes are kept for the closing quote and brace. For id "c" the opening part
            // takes 24 bytes, so the padding is size - 26 and the record is exactly size bytes
            // long.
            record += QByteArray(size - record.size() - 2, 'y');
            return record + "\"}";
        };
        // Checks the helper itself first; a wrong length here would make the limit test below
        // meaningless.
        QCOMPARE(padded("c", kMaxCounterLineBytes).size(), kMaxCounterLineBytes);
        QCOMPARE(idsIn(padded("c", kMaxCounterLineBytes) + "\n" + padded("d", kMaxCounterLineBytes + 1) + "\n"),
                 QStringList{"c"});
    }

    // A record is stored as one line, whatever its texts hold, and reads back the same, in order.
    void storesOneLinePerRecord()
    {
        CounterRecord record = CounterRecord::object();
        // Line feed and carriage return would split the stored record if written raw, so they have
        // to be escaped; the quotes test the same for JSON's own delimiter.
        record["medianame"] = "two\nlines\r\u2028and \"quotes\"";
        record["city"] = "Zürich";
        record["ad"] = "";
        const QByteArray stored = counterRecordLine(record);
        QVERIFY(!stored.contains('\n'));
        QVERIFY(!stored.contains('\r'));
        const CounterParse parse = parseCounterRecords(stored + "\n");
        QCOMPARE(parse.records.size(), std::size_t(1));
        QCOMPARE(parse.records.front(), record);
        // "medianame" was inserted first but sorts last of the three keys, so finding it in front
        // proves insertion order rather than alphabetical order.
        QCOMPARE(parse.records.front().begin().key(), std::string("medianame"));
    }

    void readsTheStart_data()
    {
        QTest::addColumn<QString>("startdate");
        QTest::addColumn<QDateTime>("start");
        // An invalid date-time stands for "no start expected" in the rows below.
        const QDateTime none;
        QTest::newRow("record format") << "2025-03-04-09:15:00" << QDateTime(QDate(2025, 3, 4), QTime(9, 15));
        // The first 19 characters decide; the ".250" after them is ignored, not rounded or
        // refused.
        QTest::newRow("more after the time") << "2025-03-04-09:15:00.250" << QDateTime(QDate(2025, 3, 4), QTime(9, 15));
        QTest::newRow("any character between") << "2025-03-04T23:59:59" << QDateTime(QDate(2025, 3, 4), QTime(23, 59, 59));
        QTest::newRow("shorter than 19") << "2025-03-04-09:15" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("no such month") << "2025-13-04-09:15:00" << none;
        QTest::newRow("no such day") << "2025-02-30-09:15:00" << none;
        QTest::newRow("no such hour") << "2025-03-04-25:15:00" << none;
        QTest::newRow("letters") << "2025-0a-04-09:15:00" << none;
        // The text is 19 characters long and "-025" would pass a lenient number conversion, so
        // this row demands digits in each place of the year.
        QTest::newRow("sign in the year") << "-025-03-04-09:15:00" << none;
        QTest::newRow("zone letter in the time") << "2025-03-04-09:15:0Z" << none;
        QTest::newRow("other separators") << "2025/03/04-09.15.00" << none;
    }
    void readsTheStart()
    {
        QFETCH(QString, startdate);
        QFETCH(QDateTime, start);
        const std::optional<QDateTime> read = counterRecordStart(playRecord("a", startdate));
        QCOMPARE(read.has_value(), start.isValid());
        if (read)
            QCOMPARE(*read, start);
    }

    void noStartWhenNotAText()
    {
        CounterRecord record = playRecord("a");
        // A number in place of the text must give no start, and must not let a type error from the
        // JSON library escape.
        record["startdate"] = 20250304;
        QVERIFY(!counterRecordStart(record));
        record.erase("startdate");
        QVERIFY(!counterRecordStart(record));
    }

    void tellsPaidRecords_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("paid");
        QTest::newRow("own content") << QByteArray("{\"medianame\":\"a\"}") << false;
        QTest::newRow("empty ad") << QByteArray("{\"ad\":\"\"}") << false;
        QTest::newRow("ad") << QByteArray("{\"ad\":\"slot\"}") << true;
        // A destination of its own makes a record paid even without an "ad" key.
        QTest::newRow("own destination") << QByteArray("{\"_to\":\"https://counter.example/c\"}") << true;
        QTest::newRow("empty destination") << QByteArray("{\"ad\":\"\",\"_to\":\"\"}") << false;
        QTest::newRow("ad not a text") << QByteArray("{\"ad\":1}") << false;
    }
    void tellsPaidRecords()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, paid);
        QCOMPARE(isPaidCounterRecord(CounterRecord::parse(record.toStdString())), paid);
    }

    // What the upload reads of the records noted: paid or startless ones ask to be sent soon; the
    // oldest start is the earliest.
    void tallies()
    {
        CounterTally tally;
        QCOMPARE(tally.queuedCount, 0);
        QVERIFY(!tally.sendSoon);
        QVERIFY(!tally.oldestStart);

        // Not paid ("ad" empty, no "_to"), started on 4 March 2025 at 09:15:00.
        CounterRecord own = playRecord("a", "2025-03-04-09:15:00");
        // The key is present but empty, which must count the same as no ad at all.
        own["ad"] = "";
        tally.note(own);
        QCOMPARE(tally.queuedCount, 1);
        QVERIFY(!tally.sendSoon);
        QCOMPARE(tally.oldestStart, QDateTime(QDate(2025, 3, 4), QTime(9, 15)));

        // A later start leaves the oldest one at 09:15; the next record, at 08:00, replaces it
        // although it is noted last, so order of noting does not matter.
        tally.note(playRecord("b", "2025-03-04-10:00:00"));
        QCOMPARE(tally.oldestStart, QDateTime(QDate(2025, 3, 4), QTime(9, 15)));
        tally.note(playRecord("c", "2025-03-04-08:00:00"));
        QCOMPARE(tally.oldestStart, QDateTime(QDate(2025, 3, 4), QTime(8, 0)));
        QVERIFY(!tally.sendSoon);

        CounterTally startless;
        // A date without a time has 10 characters, fewer than the 19 needed, so the record counts
        // as startless.
        startless.note(playRecord("d", "2025-03-04"));
        QVERIFY(startless.sendSoon);
        QVERIFY(!startless.oldestStart);

        CounterTally paid;
        paid.note(playRecord("e", "2025-03-04-09:15:00", "slot"));
        QVERIFY(paid.sendSoon);
        // A paid record still contributes its start; urgency and oldest start are kept
        // independently.
        QCOMPARE(paid.oldestStart, QDateTime(QDate(2025, 3, 4), QTime(9, 15)));
    }
};

QTEST_GUILESS_MAIN(TstCounterRecords)
#include "tst_counter_records.moc"
