#include "net/media_address.h"

#include <QTest>

using namespace qb;

class TstMediaAddress : public QObject {
    Q_OBJECT
private slots:
    void onlyWebAddressesPass_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("http") << "http://media.example.com/a.mp4" << true;
        QTest::newRow("https with port and query") << "https://media.example.com:8443/live/x.m3u8?t=1" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://media.example.com/a.jpg" << true;
        QTest::newRow("spaces around") << "  https://media.example.com/a.jpg " << true;
        QTest::newRow("file url") << "file:///home/user/.config/token.mp4" << false;
        QTest::newRow("bare path") << "/etc/passwd.mp4" << false;
        QTest::newRow("relative path") << "video.mp4" << false;
        QTest::newRow("edl") << "edl://%20;/etc/passwd" << false;
        QTest::newRow("av lavfi") << "av://lavfi:testsrc,metadata=mode=print:file=/tmp/x.sh,value=y.mp4" << false;
        QTest::newRow("lavfi") << "lavfi://movie=/tmp/a.mp4" << false;
        QTest::newRow("memory") << "memory://#EXTM3U" << false;
        QTest::newRow("data") << "data:video/mp4;base64,AAAA" << false;
        QTest::newRow("ftp") << "ftp://media.example.com/a.mp4" << false;
        QTest::newRow("http without host") << "http:///etc/passwd" << false;
        QTest::newRow("empty") << "" << false;
    }
    void onlyWebAddressesPass()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(webMediaAddress(address).has_value(), allowed);
        QCOMPARE(isWebMediaAddress(QUrl(address.trimmed())), allowed);
        QCOMPARE(webMediaAddressText(address).has_value(), allowed);
    }

    // What a player is handed is the address the rule checked, in one unambiguous form: a player
    // that reads a scheme by its own rules (case, blanks before it) cannot read another one.
    void playersGetTheCheckedAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("handed");
        QTest::newRow("as it is") << "https://media.example.com:8443/live/x.m3u8?t=1&u=2"
                                  << "https://media.example.com:8443/live/x.m3u8?t=1&u=2";
        QTest::newRow("blanks and case") << "  HTTPS://Media.Example.COM/a.mp4 " << "https://media.example.com/a.mp4";
        QTest::newRow("space and non-ASCII encoded") << "http://media.example.com/a b/é.mp4"
                                                     << "http://media.example.com/a%20b/%C3%A9.mp4";
        QTest::newRow("a line break cannot start another entry")
            << "http://media.example.com/a.mp4\nfile:///etc/passwd"
            << "http://media.example.com/a.mp4%0Afile:///etc/passwd";
    }
    void playersGetTheCheckedAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, handed);
        QCOMPARE(webMediaAddressText(address).value_or(QStringLiteral("<refused>")), handed);
    }
};

QTEST_APPLESS_MAIN(TstMediaAddress)
#include "tst_media_address.moc"
