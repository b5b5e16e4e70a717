/*
 * Checks how one play or schedule event becomes a flat counter record, and the rules behind single
 * values in it: time text, device type, coordinates and media name. Tests of whole records go
 * through the record builder with a pretended platform, a test clock and a settable location,
 * while tests of single values call the PlayRecords functions directly with table rows. Helpers
 * turn a record into a key list or plain text, with a marker for absent keys, so that order,
 * absence and emptiness can be told apart.
 */
#include "counting_world.h"
#include "log_capture.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

// A location service that has reported one location.
class ReportedOnce final : public LocationReports {
public:
    std::optional<ReportedLocation> location;
    std::optional<ReportedLocation> lastReported() const override { return location; }
};

// Lists the keys in the record's own iteration order, so a comparison also fails when the right
// keys come in the wrong order.
std::vector<std::string> keysOf(const CounterRecord& record)
{
    std::vector<std::string> keys;
    for (const auto& item : record.items())
        keys.push_back(item.key());
    return keys;
}

// A missing key gives "<absent>", which keeps it apart from a key whose text is empty. A value
// that is present but not a string makes value() throw instead of being converted.
QString at(const CounterRecord& record, const char* key)
{
    return QString::fromStdString(record.value(key, std::string("<absent>")));
}

nlohmann::ordered_json slide(const char* json)
{
    return nlohmann::ordered_json::parse(json);
}

// Members are initialised in the order they are declared, and records is built from platform, the
// clock in world and location, so those three must stay above it.
struct Builder {
    CountingWorld world;
    PlatformInfo platform{PlatformProbe::pretend(QStringLiteral("windows"))};
    ReportedOnce location;
    PlayRecordBuilder records{platform, world.serverClock, location};
    // Filled by position: id, counter address, account type, provider, city, country, then
    // longitude before latitude. Swapping the last two would still compile, because both are text.
    CounterFields fields{QStringLiteral("482913"), CountingWorld::kCounterUrl, QStringLiteral("paid"),
                         QStringLiteral("77"), QStringLiteral("Pune"), QStringLiteral("IN"),
                         QStringLiteral("73.85"), QStringLiteral("18.52")};
};

} // namespace

// QtTest runs a slot once for each row of the slot with the same name plus "_data". Renaming one
// of a pair without the other leaves the test without its rows, and QFETCH then has nothing to
// fetch.
class TstPlayRecords : public QObject {
    Q_OBJECT

private slots:
    void slideRecordKeysInOrder()
    {
        Builder b;
        SlidePlay play;
        play.url = QStringLiteral("https://cdn.example.com/media/spring%20sale.jpg?v=3");
        play.ad = QStringLiteral("1");
        play.mediaId = QStringLiteral("m-9");
        play.slideCounterUrl = CountingWorld::kAdsUrl;
        play.startAt = QDateTime(QDate(2025, 3, 4), QTime(9, 15, 0));
        play.endAt = QDateTime(QDate(2025, 3, 4), QTime(9, 15, 10));

        const CounterRecord r = b.records.slideRecord(b.fields, play);
        // The order is part of the check. The three optional keys come after record_id, and all
        // are present here because the play has a media id, an ad value and an address that
        // differs from the screen's.
        const std::vector<std::string> expected{"uniqueid", "medianame", "apptype", "startdate", "enddate",
                                                "account_type", "provider_id", "city", "country", "longitude",
                                                "latitude", "record_id", "media_id", "ad", "_to"};
        QCOMPARE(keysOf(r), expected);
        QCOMPARE(at(r, "uniqueid"), QStringLiteral("482913"));
        QCOMPARE(at(r, "medianame"), QStringLiteral("spring sale.jpg"));
        QCOMPARE(at(r, "apptype"), QStringLiteral("windows"));
        QCOMPARE(at(r, "startdate"), QStringLiteral("2025-03-04-09:15:00"));
        QCOMPARE(at(r, "enddate"), QStringLiteral("2025-03-04-09:15:10"));
        QCOMPARE(at(r, "account_type"), QStringLiteral("paid"));
        QCOMPARE(at(r, "provider_id"), QStringLiteral("77"));
        QCOMPARE(at(r, "city"), QStringLiteral("Pune"));
        QCOMPARE(at(r, "country"), QStringLiteral("IN"));
        QCOMPARE(at(r, "longitude"), QStringLiteral("73.85"));
        QCOMPARE(at(r, "latitude"), QStringLiteral("18.52"));
        QCOMPARE(at(r, "media_id"), QStringLiteral("m-9"));
        QCOMPARE(at(r, "ad"), QStringLiteral("1"));
        QCOMPARE(at(r, "_to"), CountingWorld::kAdsUrl);
        for (const auto& item : r.items())
            QVERIFY2(item.value().is_string(), item.key().c_str());
    }

    void recordIdIsSecureHex()
    {
        Builder b;
        const SlidePlay play{QStringLiteral("a.jpg"), {}, std::nullopt, b.world.clock.now(), b.world.clock.now(), {}};
        // The same play is recorded 200 times and a set drops repeats, so a final size below 200
        // means that two records shared an id. The id therefore can't be derived from the play's
        // content alone.
        QSet<QString> ids;
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        for (int i = 0; i < 200; ++i) {
            const QString id = at(b.records.slideRecord(b.fields, play), "record_id");
            QVERIFY2(hex.match(id).hasMatch(), qPrintable(id));
            ids.insert(id);
        }
        QCOMPARE(ids.size(), 200);
    }

    // An empty ad or media id leaves its key out, but the slide's address follows another rule:
    // "_to" is written when the slide supplied an address, even an empty one, that differs from
    // the screen's. That is why the table needs "-" for no address.
    void optionalKeys_data()
    {
        QTest::addColumn<QString>("ad");
        QTest::addColumn<QString>("mediaId");
        QTest::addColumn<QString>("slideCounterUrl"); // "-" = the slide supplied none
        QTest::addColumn<QString>("to");              // "<absent>" = no "_to"

        QTest::newRow("own content") << "" << "" << "-" << "<absent>";
        QTest::newRow("same address as the screen") << "1" << "m" << CountingWorld::kCounterUrl << "<absent>";
        QTest::newRow("other address") << "1" << "" << CountingWorld::kAdsUrl << CountingWorld::kAdsUrl;
        QTest::newRow("empty address of its own") << "1" << "" << "" << "";
    }
    void optionalKeys()
    {
        QFETCH(QString, ad);
        QFETCH(QString, mediaId);
        QFETCH(QString, slideCounterUrl);
        QFETCH(QString, to);

        Builder b;
        SlidePlay play{QStringLiteral("a.jpg"), ad, std::nullopt, b.world.clock.now(), b.world.clock.now(), mediaId};
        if (slideCounterUrl != QLatin1String("-"))
            play.slideCounterUrl = slideCounterUrl;
        const CounterRecord r = b.records.slideRecord(b.fields, play);
        QCOMPARE(at(r, "ad"), ad.isEmpty() ? QStringLiteral("<absent>") : ad);
        QCOMPARE(at(r, "media_id"), mediaId.isEmpty() ? QStringLiteral("<absent>") : mediaId);
        QCOMPARE(at(r, "_to"), to);
    }

    void dateFormat_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");

        QTest::newRow("local, two digits each") << QDateTime(QDate(2025, 3, 4), QTime(9, 5, 7)) << "2025-03-04-09:05:07";
        // At 23:59:59.999 rounding would move the text into the next year; the milliseconds are
        // cut off instead.
        QTest::newRow("milliseconds dropped") << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999)) << "2025-12-31-23:59:59";
        // The expected text is worked out through the machine's own time zone, so the row holds
        // wherever the tests run.
        const QDateTime utc(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
        QTest::newRow("UTC shown in local time") << utc << utc.toLocalTime().toString("yyyy-MM-dd-HH:mm:ss");
        QTest::newRow("year 0001") << QDateTime(QDate(1, 1, 1), QTime(0, 0)) << "0001-01-01-00:00:00";
    }
    void dateFormat()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(PlayRecords::convertEpochToFormattedString(time), text);
    }

    void dateFormatFailure_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("line");
        QTest::newRow("invalid") << QDateTime() << "⚠️ Error converting epoch time: invalid date-time (Epoch: none)";
        // Midnight UTC on 1 January 12000 is still 11999 in zones behind UTC, so the expected line
        // takes the year from the local time. Both years have five digits, so the row fails either
        // way.
        const QDateTime far(QDate(12000, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("five-digit year") << far
                                         << QStringLiteral("⚠️ Error converting epoch time: year %1 out of range (Epoch: %2)")
                                                .arg(far.toLocalTime().date().year())
                                                .arg(far.toMSecsSinceEpoch());
    }
    void dateFormatFailure()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, line);
        LogCapture log;
        QCOMPARE(PlayRecords::convertEpochToFormattedString(time), QStringLiteral("0000-00-00-00:00:00"));
        QCOMPARE(log.lines, QStringList{line});
    }

    // The name macos becomes mac, and one outside the known names, such as fuchsia, becomes
    // unknown. A linux system counts as tizen when its release file exists.
    void deviceType_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<bool>("tizenRelease");
        QTest::addColumn<QString>("type");
        QTest::newRow("windows") << "windows" << false << "windows";
        QTest::newRow("android") << "android" << false << "android";
        QTest::newRow("ios") << "ios" << false << "ios";
        QTest::newRow("macos") << "macos" << false << "mac";
        QTest::newRow("linux") << "linux" << false << "linux";
        QTest::newRow("linux that is tizen") << "linux" << true << "tizen";
        QTest::newRow("tizen") << "tizen" << false << "tizen";
        QTest::newRow("fuchsia") << "fuchsia" << false << "unknown";
    }
    void deviceType()
    {
        QFETCH(QString, os);
        QFETCH(bool, tizenRelease);
        QFETCH(QString, type);
        PlatformProbe probe = PlatformProbe::pretend(os);
        // Answers for this one path only, so the linux row turns into tizen only if exactly that
        // file is asked for.
        probe.fileExists = [tizenRelease](const QString& path) {
            return tizenRelease && path == QLatin1String("/etc/tizen-release");
        };
        const PlatformInfo platform(probe);
        QCOMPARE(PlayRecords::getDeviceType(platform), type);
    }

    // A usable gps report comes first, then a usable header, then a usable ip report, and last the
    // header texts unchanged. A pair is unusable when either text is missing or when both values
    // count as zero.
    void playLocation_data()
    {
        QTest::addColumn<QString>("source"); // "-" = nothing reported
        QTest::addColumn<QString>("repLat");
        QTest::addColumn<QString>("repLon");
        QTest::addColumn<QString>("hdrLat");
        QTest::addColumn<QString>("hdrLon");
        QTest::addColumn<QString>("lat");
        QTest::addColumn<QString>("lon");

        QTest::newRow("gps wins over the header") << "gps" << "1.5" << "2.5" << "18.5" << "73.8" << "1.5" << "2.5";
        QTest::newRow("ip loses to the header") << "ip" << "1.5" << "2.5" << "18.5" << "73.8" << "18.5" << "73.8";
        QTest::newRow("ip when the header is empty") << "ip" << "1.5" << "2.5" << "" << "" << "1.5" << "2.5";
        QTest::newRow("ip when the header is zero") << "ip" << "1.5" << "2.5" << "0" << "0.0" << "1.5" << "2.5";
        QTest::newRow("one non-zero value is usable") << "-" << "" << "" << "0" << "73.8" << "0" << "73.8";
        // Here "abc" and "0" both count as zero, so the gps pair is passed over despite its source
        // and the header's 18.5 and 73.8 are taken.
        QTest::newRow("unparsable counts as zero") << "gps" << "abc" << "0" << "18.5" << "73.8" << "18.5" << "73.8";
        QTest::newRow("gps missing one text") << "gps" << "1.5" << "" << "18.5" << "73.8" << "18.5" << "73.8";
        // The result is the header's own text, "0" and "", not a pair made uniform.
        QTest::newRow("nothing usable: header as it is") << "ip" << "0" << "0" << "0" << "" << "0" << "";
        QTest::newRow("nothing reported") << "-" << "" << "" << "" << "" << "" << "";
    }
    void playLocation()
    {
        QFETCH(QString, source);
        QFETCH(QString, repLat);
        QFETCH(QString, repLon);
        QFETCH(QString, hdrLat);
        QFETCH(QString, hdrLon);
        QFETCH(QString, lat);
        QFETCH(QString, lon);
        ReportedOnce reports;
        if (source != QLatin1String("-"))
            reports.location = ReportedLocation{source, repLat, repLon};
        const PlayLocation got = PlayRecords::playLocation(hdrLat, hdrLon, reports);
        QCOMPARE(got.latitude, lat);
        QCOMPARE(got.longitude, lon);
    }

    // The name is the decoded last path segment, without query or fragment. When there is no such
    // segment, because the address has no path or ends with a slash, the whole text comes back
    // unchanged.
    void mediaName_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("last segment") << "https://cdn.example.com/a/b/clip.mp4" << "clip.mp4";
        QTest::newRow("query left out") << "https://cdn.example.com/x.png?sig=1#f" << "x.png";
        QTest::newRow("decoded") << "https://cdn.example.com/caf%C3%A9.jpg" << "café.jpg";
        QTest::newRow("no path") << "https://cdn.example.com" << "https://cdn.example.com";
        QTest::newRow("ends with a slash") << "https://cdn.example.com/dir/" << "https://cdn.example.com/dir/";
        QTest::newRow("bare name") << "poster.jpg" << "poster.jpg";
        QTest::newRow("empty") << "" << "";
    }
    void mediaName()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(PlayRecords::mediaNameOf(url), name);
    }

    // For schedule_start the name comes from the first slide: its medianame if it has one,
    // otherwise the last part of its address, otherwise the event name. A slide event uses its own
    // address, and schedule_end uses the event name even when slides are given.
    void scheduleEventName_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("mediaUrl");
        QTest::addColumn<QString>("slides");
        QTest::addColumn<QString>("name");
        const QString two = R"([{"url":"https://c.example.com/one.jpg"},{"url":"https://c.example.com/two.jpg"}])";
        QTest::newRow("start: first slide's address") << "schedule_start" << "" << two << "one.jpg";
        QTest::newRow("start: first slide's medianame")
            << "schedule_start" << "" << R"([{"medianame":"Spring","url":"https://c.example.com/one.jpg"}])" << "Spring";
        QTest::newRow("start: first slide without address") << "schedule_start" << "" << R"([{"type":"image/jpeg"}])"
                                                            << "schedule_start";
        QTest::newRow("start: empty list") << "schedule_start" << "" << "[]" << "schedule_start";
        QTest::newRow("slide: its address") << "slide" << "https://c.example.com/two.jpg" << two << "two.jpg";
        QTest::newRow("end: event name") << "schedule_end" << "" << two << "schedule_end";
    }
    void scheduleEventName()
    {
        QFETCH(QString, event);
        QFETCH(QString, mediaUrl);
        QFETCH(QString, slides);
        QFETCH(QString, name);
        const auto list = nlohmann::ordered_json::parse(slides.toStdString()).get<std::vector<nlohmann::ordered_json>>();
        ScheduleEventPlay play{event, QDateTime::currentDateTime(), event == QLatin1String("schedule_start"),
                               event != QLatin1String("schedule_start"), mediaUrl};
        QCOMPARE(PlayRecords::scheduleEventMediaName(play, list), name);
    }

    void scheduleEventTimesAndSlot()
    {
        Builder b;
        b.world.clock.advance(std::chrono::seconds(42)); // 09:00:42
        const std::vector<nlohmann::ordered_json> slides{slide(R"({"url":"a.jpg"})"), slide(R"({"url":"b.jpg","ad":"slot"})")};
        // Lies away from the clock's 09:00:42 so that the checks show which time a record was
        // built from. The start record runs from 09:00:00 to 09:00:42 and ignores 10:15, while the
        // end record has 10:15:00 at both ends.
        const QDateTime given(QDate(2026, 3, 2), QTime(10, 15, 0));

        const CounterRecord start = b.records.scheduleEventRecord(
            b.fields, ScheduleEventPlay{"schedule_start", given, true, false, {}}, slides);
        QCOMPARE(at(start, "startdate"), QStringLiteral("2026-03-02-09:00:00"));
        QCOMPARE(at(start, "enddate"), QStringLiteral("2026-03-02-09:00:42"));
        // The value stands on the second slide, so looking at the first slide alone would miss it.
        QCOMPARE(at(start, "ad"), QStringLiteral("slot"));
        QCOMPARE(at(start, "media_id"), QStringLiteral("<absent>"));
        QCOMPARE(at(start, "_to"), QStringLiteral("<absent>"));

        const CounterRecord end = b.records.scheduleEventRecord(
            b.fields, ScheduleEventPlay{"schedule_end", given, false, true, {}}, {slide(R"({"url":"a.jpg","ad":"1"})")});
        QCOMPARE(at(end, "startdate"), QStringLiteral("2026-03-02-10:15:00"));
        QCOMPARE(at(end, "enddate"), QStringLiteral("2026-03-02-10:15:00"));
        QCOMPARE(at(end, "ad"), QStringLiteral("<absent>"));
        // With no optional key written, record_id is the last one.
        QCOMPARE(keysOf(end).back(), std::string("record_id"));
    }
};

QTEST_GUILESS_MAIN(TstPlayRecords)
#include "tst_play_records.moc"
