/*
 * Sends the reports a screen makes over HTTP (logs, health, power, location, updates, play counts)
 * and reads them back through the fixture's view of that screen. Each test function and data row
 * gets a fresh service and a new code from init, so record counts start at zero. Rows write %1
 * where that code belongs, in the target or in the body, and it is filled in just before sending.
 * The tests cover what is kept, what is refused with which status, and how duplicates and size
 * limits are handled.
 */
#include "service_fixture.h"
#include "store.h"

#include <QTest>

using namespace qbtest;

namespace {

// The report travels in an HTTP header, hence the URL-safe Base64 alphabet and no line breaks.
QByteArray healthHeader(const Json& record) {
    return qb::service::dumpJson(record).toBase64(QByteArray::Base64UrlEncoding);
}

// The value at a dotted path ("record.v") of a JSON object, as text.
QString textAt(const Json& object, const QString& path) {
    // The pointer steps down through the object without copying; "record.v" moves it to the member
    // record and then to v inside it.
    const Json* value = &object;
    for (const QString& key : path.split(u'.')) {
        // A missing step gives a marker text instead of an exception, so a failed comparison
        // prints what was absent. The check also has to come before the access below, since [] on
        // a const Json requires the key to exist.
        if (!value->is_object() || !value->contains(key.toStdString()))
            return QStringLiteral("<missing>");
        value = &(*value)[key.toStdString()];
    }
    // Numbers and booleans become text too, so rows can write their expectations as plain strings
    // such as "record.q=4".
    return qb::service::jsonText(*value);
}

} // namespace

// Unlike a suite with per-test options, all tests here use the default service, so the fixture can
// be made in init and shared through m_fixture and m_code.
class TestReportEndpoints : public QObject {
    Q_OBJECT

private slots:
    // The new code is known to the service but has no device token yet. Until one is requested
    // from /tv_token.php, reports for it are accepted without a token.
    void init() {
        m_fixture = std::make_unique<ServiceFixture>();
        QVERIFY(m_fixture->start());
        m_code = m_fixture->newCode();
    }
    void cleanup() { m_fixture.reset(); }

    void whatAScreenSendsIsKept_data() {
        // The section is the key in the screen view under which the record must appear. An
        // expectation has the form path=text, where the path may be dotted.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("health");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QStringList>("expected");

        Json healthRecord = Json::object();
        healthRecord["v"] = "1.2.0";
        healthRecord["p"] = "windows";
        healthRecord["q"] = 4;
        const QByteArray form = "application/x-www-form-urlencoded";
        const QByteArray json = "application/json";

        // Checks form decoding: + becomes a space, %0A a line break and the four encoded bytes one
        // emoji. The service adds the line count itself; one break makes two lines.
        QTest::newRow("log upload")
            << QByteArray("POST") << "/tv_log.php?code=%1"
            << QByteArray("log=Quillbeam+1.2%0A12%3A00%3A01+%F0%9F%8C%90+Fetching&v=1.2.0+(7)&p=windows")
            << form << QByteArray() << "logs"
            << QStringList{"log=Quillbeam 1.2\n12:00:01 🌐 Fetching", "v=1.2.0 (7)", "p=windows", "lines=2"};
        QTest::newRow("health ping") << QByteArray("GET") << "/tv_health.php?code=%1" << QByteArray()
                                     << QByteArray() << healthHeader(healthRecord) << "health"
                                     << QStringList{"path=/tv_health.php", "record.v=1.2.0", "record.q=4"};
        // The health header is picked up from an ordinary content request as well, and the stored
        // path tells which request carried it.
        QTest::newRow("health on a playlist request")
            << QByteArray("GET") << "/function_slider.php?code=%1" << QByteArray() << QByteArray()
            << healthHeader(healthRecord) << "health"
            << QStringList{"path=/function_slider.php", "record.p=windows"};
        // The plus of the time zone has to be written %2B, because a bare + in a query stands for
        // a space, as it does between date and time in at.
        QTest::newRow("screen power")
            << QByteArray("GET")
            << "/screen_power.php?code=%1&on=0&r=display&at=2027-01-05+07%3A03%3A09&p=windows&tz=%2B01%3A00"
            << QByteArray() << QByteArray() << QByteArray() << "power"
            << QStringList{"on=0", "r=display", "at=2027-01-05 07:03:09", "p=windows", "tz=+01:00"};
        // The code comes in the form field pairingCode and not in the query, so the service has to
        // find the screen from the body.
        QTest::newRow("location")
            << QByteArray("POST") << "/getgeo.php"
            << QByteArray("latitude=48.137154&longitude=11.576124&pairingCode=%1&source=gps&accuracy=12")
            << form << QByteArray() << "locations"
            << QStringList{"latitude=48.137154", "longitude=11.576124", "source=gps", "accuracy=12"};
        QTest::newRow("update status")
            << QByteArray("POST") << "/update_status.php?code=%1"
            << QByteArray(R"({"us":"downloading:40","bn":120,"v":"1.2.0"})") << json << QByteArray()
            << "updates" << QStringList{"us=downloading:40", "bn=120", "v=1.2.0"};
        QTest::newRow("play counts")
            << QByteArray("POST") << "/counter.php"
            << QByteArray(
                   R"([{"uniqueid":"%1","medianame":"a.jpg","apptype":"windows",)"
                   R"("startdate":"2024-05-01-10:00:00","enddate":"2024-05-01-10:00:08","record_id":"r1"}])")
            << json << QByteArray() << "counter"
            << QStringList{"medianame=a.jpg", "startdate=2024-05-01-10:00:00", "record_id=r1"};
    }
    void whatAScreenSendsIsKept() {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, health);
        QFETCH(QString, section);
        QFETCH(QStringList, expected);

        QList<QPair<QByteArray, QByteArray>> headers;
        if (!contentType.isEmpty())
            headers.append({"Content-Type", contentType});
        if (!health.isEmpty())
            headers.append({"X-TV-Health", health});
        // The target may use QString::arg because %1 is the lowest marker in it; %3A and %2B look
        // like markers 3 and 2 and are left alone. The log body contains %0A, which arg could take
        // for a lower marker, so the body gets a plain byte replacement instead.
        const Reply reply = m_fixture->request(method, target.arg(m_code),
                                               QByteArray(body).replace("%1", m_code.toLatin1()), headers);
        QCOMPARE(reply.status, 200);

        const Json view = m_fixture->screen(m_code);
        // Exactly one record is expected, as the service is fresh; this also guards the access to
        // element 0.
        QCOMPARE(view[section.toStdString()].size(), size_t(1));
        const Json& kept = view[section.toStdString()][0];
        QVERIFY(!textAt(kept, QStringLiteral("received_at")).isEmpty());
        for (const QString& pair : expected) {
            // Splits at the first equals sign and keeps any later ones as part of the expected
            // text.
            const QString field = pair.section(u'=', 0, 0);
            QCOMPARE(textAt(kept, field), pair.section(u'=', 1));
        }
        // Every request of the screen is listed too.
        const Json& last = view["requests"][view["requests"].size() - 1];
        QCOMPARE(textAt(last, QStringLiteral("method")), QString::fromLatin1(method));
        // The request list notes whether a health header was present, not what it contained.
        QCOMPARE(textAt(last, QStringLiteral("health")),
                 health.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"));
    }

    // Once a screen holds a device token, what arrives for it without that token is refused with
    // 401 and kept nowhere; with the token it is kept as before.
    void reportsNeedTheScreensTokenOnceItHasOne_data() { whatAScreenSendsIsKept_data(); }
    void reportsNeedTheScreensTokenOnceItHasOne() {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, health);
        QFETCH(QString, section);
        ServiceFixture& f = *m_fixture;
        // Fetching a token is what turns protection on for this code. The same requests without a
        // token succeed in whatAScreenSendsIsKept.
        const Reply issued = f.postForm(QStringLiteral("/tv_token.php"), {{QStringLiteral("code"), m_code}});
        QCOMPARE(issued.status, 200);
        const QByteArray token = QByteArray::fromStdString(issued.json()["token"].get<std::string>());

        const QByteArray payload = QByteArray(body).replace("%1", m_code.toLatin1());
        // Sends the row's report unchanged apart from the token; an empty argument leaves the
        // header out altogether.
        const auto send = [&](const QByteArray& presented) {
            QList<QPair<QByteArray, QByteArray>> headers;
            if (!contentType.isEmpty())
                headers.append({"Content-Type", contentType});
            if (!health.isEmpty())
                headers.append({"X-TV-Health", health});
            if (!presented.isEmpty())
                headers.append({"X-TV-Token", presented});
            return f.request(method, target.arg(m_code), payload, headers);
        };
        for (const QByteArray& presented : {QByteArray(), QByteArray("forged-token")}) {
            const Reply refused = send(presented);
            QCOMPARE(refused.status, 401);
            QVERIFY(refused.json().contains("error"));
        }
        // Has to be checked before the valid request, which puts a record into the same section.
        QVERIFY(f.screen(m_code)[section.toStdString()].empty());
        QCOMPARE(send(token).status, 200);
        QVERIFY(!f.screen(m_code)[section.toStdString()].empty());
    }

    // Batches of play counts that fill the request body do not grow a screen's records without
    // bound; a single record above its size is refused with 413.
    void playCountsAreBoundedInBytes() {
        ServiceFixture& f = *m_fixture;
        using qb::service::Store;
        const QString kind = QLatin1String(Store::kCounter);
        // Leaves 200 bytes for the ids and field names, so a full record stays within the limit.
        // If the limit were 1000 bytes and a body could hold 10000, the name would be 800 long and
        // a post would carry 10 records.
        const int perRecord = int(Store::recordByteLimit(kind)) - 200;
        const int perPost = int(qb::service::ConnectionGuard::Limits().maxBodyBytes / (perRecord + 200));
        int next = 0;
        for (int post = 0; post < 4; ++post) {
            Json batch = Json::array();
            for (int i = 0; i < perPost; ++i) {
                Json record = Json::object();
                record["uniqueid"] = m_code.toStdString();
                // The number runs on across all posts, so no record is taken for a duplicate and
                // dropped for that reason.
                record["record_id"] = std::to_string(next++);
                record["medianame"] = std::string(size_t(perRecord), 'm');
                batch.push_back(record);
            }
            const Reply reply = f.postJson(QStringLiteral("/counter.php"), batch);
            QCOMPARE(reply.status, 200);
        }
        const Json kept = f.screen(m_code)["counter"];
        qint64 total = 0;
        for (const Json& record : kept)
            total += qb::service::dumpJson(record).size();
        // Stored records are larger than sent ones, because the service adds fields such as
        // received_at. The 200 bytes per record allow for that.
        QVERIFY2(total <= Store::recordByteCap(kind) + qint64(kept.size()) * 200,
                 qPrintable(QString::number(total)));
        // Shows that records were really dropped. Without this, the bound above could hold simply
        // because too little had been sent to reach it.
        QVERIFY(kept.size() < size_t(next));

        Json tooLarge = Json::object();
        tooLarge["uniqueid"] = m_code.toStdString();
        tooLarge["record_id"] = "big";
        // The name alone uses up the whole limit, so the remaining fields put the record over it.
        tooLarge["medianame"] = std::string(size_t(Store::recordByteLimit(kind)), 'm');
        const Reply refused = f.postJson(QStringLiteral("/counter.php"), Json::array({tooLarge}));
        QCOMPARE(refused.status, 413);
        QVERIFY(refused.json().contains("error"));
    }

    void badReportsAreRefused_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // A well-formed code that does not exist gives 401, while a code with a character that is
        // not allowed, as in the health row below, gives 400.
        QTest::newRow("log of unknown code")
            << QByteArray("POST") << "/tv_log.php?code=999" << QByteArray("log=x") << 401;
        QTest::newRow("log without log field")
            << QByteArray("POST") << "/tv_log.php?code=%1" << QByteArray("v=1") << 400;
        QTest::newRow("health of odd code")
            << QByteArray("GET") << "/tv_health.php?code=a.b" << QByteArray() << 400;
        QTest::newRow("power with on=2")
            << QByteArray("GET") << "/screen_power.php?code=%1&on=2&r=&at=2027-01-05+07%3A03%3A09"
            << QByteArray() << 400;
        QTest::newRow("power with bad time")
            << QByteArray("GET") << "/screen_power.php?code=%1&on=1&r=&at=yesterday" << QByteArray() << 400;
        QTest::newRow("location out of range")
            << QByteArray("POST") << "/getgeo.php"
            << QByteArray("latitude=91&longitude=1&pairingCode=%1&source=ip") << 400;
        QTest::newRow("location of unknown source")
            << QByteArray("POST") << "/getgeo.php"
            << QByteArray("latitude=1&longitude=1&pairingCode=%1&source=wifi") << 400;
        QTest::newRow("update status not an object")
            << QByteArray("POST") << "/update_status.php?code=%1" << QByteArray("[1,2]") << 400;
        QTest::newRow("counter not JSON")
            << QByteArray("POST") << "/counter.php" << QByteArray("{oops") << 400;
        // The first record is valid and the second is not. The whole batch has to be refused, so
        // the counter section must stay empty and not hold the valid one.
        QTest::newRow("counter of unknown screen")
            << QByteArray("POST") << "/counter.php" << QByteArray(R"([{"uniqueid":"%1"},{"uniqueid":"999"}])")
            << 401;
        QTest::newRow("counter of odd screen")
            << QByteArray("POST") << "/counter.php" << QByteArray(R"([{"uniqueid":"%1"},{"uniqueid":"9.9"}])")
            << 400;
        // The brackets balance, so this is correct JSON; its depth of 100000 levels is what gets
        // it refused.
        QTest::newRow("counter nested too deep") << QByteArray("POST") << "/counter.php"
                                                 << QByteArray(100000, '[') + QByteArray(100000, ']') << 400;
        QTest::newRow("counter with wrong method")
            << QByteArray("GET") << "/counter.php" << QByteArray() << 405;
    }
    void badReportsAreRefused() {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Reply reply =
            m_fixture->request(method, target.arg(m_code), QByteArray(body).replace("%1", m_code.toLatin1()),
                               {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(reply.status, status);
        QVERIFY(reply.json().contains("error"));
        const Json view = m_fixture->screen(m_code);
        // A refusal must also leave nothing behind. The section name is passed as the message, so
        // a failure tells where a record turned up.
        for (const char* section : {"logs", "power", "locations", "updates", "counter"})
            QVERIFY2(view[section].empty(), section);
    }

    void playCountsAreNotStoredTwice() {
        // QString::arg fills in all three occurrences of %1 at once. The third record has no
        // record_id, which makes the service fall back on its other fields to recognise it.
        const QByteArray batch = QStringLiteral(R"([{"uniqueid":"%1","medianame":"a.jpg","record_id":"r1"},)"
                                                R"({"uniqueid":"%1","medianame":"b.jpg","record_id":"r2"},)"
                                                R"({"uniqueid":"%1","medianame":"c.jpg"}])")
                                     .arg(m_code)
                                     .toUtf8();
        const Reply first = m_fixture->request("POST", QStringLiteral("/counter.php"), batch);
        QCOMPARE(first.json()["stored"].get<int>(), 3);
        // The same batch again after a lost answer: nothing is new. The record without an id is
        // known by its medium and times.
        const Reply again = m_fixture->request("POST", QStringLiteral("/counter.php"), batch);
        QCOMPARE(again.json()["stored"].get<int>(), 0);
        QCOMPARE(again.json()["duplicates"].get<int>(), 3);
        // A schedule event comes as one plain object.
        const Reply event = m_fixture->request(
            "POST", QStringLiteral("/counter.php"),
            QStringLiteral(R"({"uniqueid":"%1","medianame":"schedule_end","record_id":"r9"})")
                .arg(m_code)
                .toUtf8());
        QCOMPARE(event.json()["stored"].get<int>(), 1);
        // Three from the first batch, none from its repetition and one event.
        QCOMPARE(m_fixture->screen(m_code)["counter"].size(), size_t(4));
    }

    void logUploadsAreCapped() {
        const int cap = qb::service::Store::recordCap(QLatin1String(qb::service::Store::kLog));
        // Uploads are numbered from 0 to cap + 2, so three more arrive than are kept. With a cap
        // of 10 that would be 0 to 12, of which 3 to 12 remain: the oldest go first and the order
        // is preserved.
        for (int i = 0; i < cap + 3; ++i) {
            const Reply reply = m_fixture->request("POST", QStringLiteral("/tv_log.php?code=") + m_code,
                                                   QStringLiteral("log=upload+%1").arg(i).toUtf8());
            QCOMPARE(reply.status, 200);
        }
        const Json logs = m_fixture->screen(m_code)["logs"];
        QCOMPARE(logs.size(), size_t(cap));
        QCOMPARE(textAt(logs[0], QStringLiteral("log")), QStringLiteral("upload 3"));
        QCOMPARE(textAt(logs[cap - 1], QStringLiteral("log")), QStringLiteral("upload %1").arg(cap + 2));
    }

    void healthThatIsNotBase64JsonIsKeptAsReceived() {
        // The asterisk belongs to neither Base64 alphabet, so decoding has to fail. The screen
        // still gets a 200, and the raw text is kept under header while record is null.
        const Reply reply =
            m_fixture->get(QStringLiteral("/tv_health.php?code=") + m_code, {{"X-TV-Health", "not*base64"}});
        QCOMPARE(reply.status, 200);
        const Json health = m_fixture->screen(m_code)["health"];
        QCOMPARE(health.size(), size_t(1));
        QCOMPARE(textAt(health[0], QStringLiteral("header")), QStringLiteral("not*base64"));
        QVERIFY(health[0]["record"].is_null());
    }

private:
    // Null between tests: init fills it and cleanup destroys the service, also after a failed
    // test, so nothing carries over to the next row.
    std::unique_ptr<ServiceFixture> m_fixture;
    QString m_code;
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestReportEndpoints)
#include "tst_report_endpoints.moc"
