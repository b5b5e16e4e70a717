/*
 * Pins the exact addresses that Endpoints builds for the application server and the status server,
 * and the escaping rules of queryEncode. Both tests are table driven: the _data method fills the
 * rows, then Qt Test runs the method of the same name once per row. URLs are built while the table
 * is filled and compared later in encoded form, so a parameter that is escaped twice, left raw or
 * moved shows up as a different string.
 */
#include "net/endpoints.h"

#include <QtTest>

using namespace qb;

class TstEndpoints : public QObject {
    Q_OBJECT

private:
    // The status base has a port and a path, so the status rows also show that both survive when a
    // script name is appended: /api becomes /api/status.php.
    static DeploymentSettings settings()
    {
        DeploymentSettings s;
        s.appServerBase = QStringLiteral("https://app.example.com");
        s.statusServerBase = QStringLiteral("https://status.example.com:8443/api");
        return s;
    }

private slots:
    void queryEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("digits") << "123456" << "123456";
        QTest::newRow("unreserved kept") << "aZ09-._~" << "aZ09-._~";
        QTest::newRow("space as plus") << "display off" << "display+off";
        // A literal plus must become %2B, because + already stands for a space and the two could
        // not be told apart after decoding.
        QTest::newRow("delimiters") << "+:/?&=#%" << "%2B%3A%2F%3F%26%3D%23%25";
        // Escaping works on UTF-8 bytes, not characters: ä gives two escapes and € gives three.
        QTest::newRow("utf-8") << QStringLiteral("ä€") << "%C3%A4%E2%82%AC";
        QTest::newRow("empty") << "" << "";
    }
    void queryEncoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(queryEncode(text), encoded);
    }

    // What goes on the wire is the URL's encoded form: percent-encodings must survive QUrl.
    void addresses_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("expected");

        const DeploymentSettings s = settings();
        const Endpoints e(s);
        // The 42 seconds must not reach an address, and single digits are padded: 9:05 on 2 March
        // gives date=20260302&hour=09&min=05.
        const QDateTime minute(QDate(2026, 3, 2), QTime(9, 5, 42));

        QTest::newRow("root") << e.appRoot() << "https://app.example.com";
        QTest::newRow("pair id as given") << e.pairId(QStringLiteral("a1b2-c3")) << "https://app.example.com/pair_id.php?ip=a1b2-c3";
        QTest::newRow("playlist") << e.functionSlider(QStringLiteral("123456"))
                                  << "https://app.example.com/function_slider.php?code=123456";
        QTest::newRow("playlist at a minute")
            << e.functionSlider(QStringLiteral("123456"), minute)
            << "https://app.example.com/function_slider.php?code=123456&date=20260302&hour=09&min=05";
        // Escaping & and = keeps the whole text inside code; left raw, x=1 would become a
        // parameter of its own.
        QTest::newRow("code with delimiters") << e.functionSlider(QStringLiteral("12&x=1"))
                                              << "https://app.example.com/function_slider.php?code=12%26x%3D1";
        QTest::newRow("token") << e.tvToken() << "https://app.example.com/tv_token.php";
        QTest::newRow("rt token") << e.rtToken(QStringLiteral("12 34")) << "https://app.example.com/rt_token.php?code=12+34";
        QTest::newRow("log") << e.tvLog(QStringLiteral("4711")) << "https://app.example.com/tv_log.php?code=4711";
        QTest::newRow("health") << e.tvHealth(QStringLiteral("4711")) << "https://app.example.com/tv_health.php?code=4711";
        QTest::newRow("geoip") << e.geoip() << "https://app.example.com/geoip.php";
        QTest::newRow("getgeo") << e.getgeo() << "https://app.example.com/getgeo.php";
        QTest::newRow("menu") << e.menu(QStringLiteral("4711")) << "https://app.example.com/menu.php?code=4711";
        QTest::newRow("version json") << e.versionJson() << "https://app.example.com/version.json";
        // The stamp is larger than 32 bits can hold, so it has to travel in a 64-bit type all the
        // way to the URL.
        QTest::newRow("version json stamped") << e.versionJson(1767225600123)
                                              << "https://app.example.com/version.json?t=1767225600123";
        QTest::newRow("version php") << e.versionPhp(1767225600123) << "https://app.example.com/version.php?t=1767225600123";
        QTest::newRow("update status") << e.updateStatus(QStringLiteral("47/11"))
                                       << "https://app.example.com/update_status.php?code=47%2F11";
        // The time-zone part comes in already encoded and with its leading &, so it is appended as
        // it is. Encoding it again would turn %2B into %252B.
        QTest::newRow("status")
            << e.status(QStringLiteral("4711"), minute, QStringLiteral("&tz=%2B05%3A30"))
            << "https://status.example.com:8443/api/status.php?code=4711&date=20260302&hour=09&min=05&tz=%2B05%3A30";
        QTest::newRow("status plan")
            << e.status(QStringLiteral("4711"), minute, QStringLiteral("&tz=-03%3A00"), true)
            << "https://status.example.com:8443/api/status.php?code=4711&date=20260302&hour=09&min=05&tz=-03%3A00&windows=1";
        QTest::newRow("screen power")
            << e.screenPower(QStringLiteral("4711"), 0, QStringLiteral("display"), QStringLiteral("2026-12-13 22:46:07"),
                             QStringLiteral("windows"), QStringLiteral("&tz=%2B00%3A00"))
            << "https://status.example.com:8443/api/screen_power.php?code=4711&on=0&r=display&at=2026-12-13+22%3A46%3A07&p=windows&tz=%2B00%3A00";
        // An empty reason still leaves r= in the address; the parameter is not dropped.
        QTest::newRow("screen power on")
            << e.screenPower(QStringLiteral("4711"), 1, QString(), QStringLiteral("2026-12-13 07:00:00"),
                             QStringLiteral("linux"), QStringLiteral("&tz=%2B01%3A00"))
            << "https://status.example.com:8443/api/screen_power.php?code=4711&on=1&r=&at=2026-12-13+07%3A00%3A00&p=linux&tz=%2B01%3A00";
    }
    void addresses()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, expected);
        // An invalid QUrl would encode to an empty string, so the parser's own error is reported
        // first.
        QVERIFY2(url.isValid(), qPrintable(url.errorString()));
        QCOMPARE(QString::fromLatin1(url.toEncoded()), expected);
    }
};

QTEST_GUILESS_MAIN(TstEndpoints)
#include "tst_endpoints.moc"
