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
    }
};

QTEST_APPLESS_MAIN(TstMediaAddress)
#include "tst_media_address.moc"
