/*
 * Checks the demo mode of the service: the pictures it draws, the playlist that shows them, and
 * the pairing of new codes with that playlist after a short delay. The first test calls the
 * drawing code directly. The others start a service with demoOptions() and look at it over HTTP,
 * as a player or the operator would, and at its media directory. Each of them builds its own
 * fixture, so the class holds no state.
 */
#include "demo_content.h"
#include "service_fixture.h"

#include <QDir>
#include <QImageReader>
#include <QSet>
#include <QTest>
#include <QUrl>

using namespace qbtest;
using qb::service::DemoContent;
using qb::service::dumpJson;

namespace {

qb::service::ServiceOptions demoOptions() {
    qb::service::ServiceOptions options;
    options.demo = true;
    // Long enough for a first poll to find the code still unpaired, and far below the 3000 ms the
    // tests wait for the demo to appear.
    options.demoPairDelayMs = 150;
    return options;
}

} // namespace

class TestDemoContent : public QObject {
    Q_OBJECT

private slots:
    void picturesAreNumberedAndTellApart() {
        // Holds the raw pixels of each picture. Two identical pictures would fall together into
        // one entry and make the final count too small.
        QSet<QByteArray> seen;
        for (int number = 1; number <= DemoContent::kPictureCount; ++number) {
            const QImage picture =
                DemoContent::drawPicture(number, DemoContent::kPictureCount, QSize(384, 216));
            QCOMPARE(picture.size(), QSize(384, 216));
            seen.insert(
                QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes()));
            // The number is drawn in white in the middle, on a coloured ground.
            int white = 0;
            // The middle third of the width and the middle half of the height: 128 by 108, or
            // 13824 pixels. Only pure white counts, so smoothed edges do not, and 300 is about 2
            // percent of the area.
            for (int y = 54; y < 162; ++y) {
                for (int x = 128; x < 256; ++x)
                    white += picture.pixel(x, y) == qRgb(255, 255, 255) ? 1 : 0;
            }
            QVERIFY2(white > 300, qPrintable(QString::number(white)));
            // A point near the left edge, outside the area counted above. White and grey have a
            // saturation of 0, so this asks for a real colour.
            QVERIFY(QColor(picture.pixel(20, 108)).saturation() > 60);
        }
        QCOMPARE(seen.size(), DemoContent::kPictureCount);
    }

    void demoPlaylistShowsTheGeneratedPictures() {
        ServiceFixture f(demoOptions());
        QVERIFY(f.start());
        const Reply stored = f.admin("GET", QStringLiteral("/admin/playlists/demo"));
        QCOMPARE(stored.status, 200);
        const Json playlist = stored.json();
        // Entry 0 is the header and the slides follow it, so the loop below starts at 1.
        QCOMPARE(playlist.size(), size_t(DemoContent::kPictureCount + 1));

        const Json& header = playlist[0];
        QCOMPARE(QString::fromStdString(header["orientation"].get<std::string>()), QStringLiteral("H"));
        QCOMPARE(QString::fromStdString(header["counter_url"].get<std::string>()),
                 f.url(QStringLiteral("/counter.php")));
        QVERIFY(header["global_autorefresh"].get<std::string>() != "0");

        QSet<QString> transitions;
        for (size_t i = 1; i < playlist.size(); ++i) {
            const Json& slide = playlist[i];
            QCOMPARE(QString::fromStdString(slide["data_timing"].get<std::string>()), QStringLiteral("8"));
            transitions.insert(QString::fromStdString(slide["transition"].get<std::string>()));
            const QUrl url(QString::fromStdString(slide["url"].get<std::string>()));
            // The slide has to point at this very service, since the next step fetches only the
            // path and would not notice another host.
            QCOMPARE(url.toString().left(f.service().baseUrl().size()), f.service().baseUrl());
            const Reply media = f.get(url.path());
            QCOMPARE(media.status, 200);
            // The type named in the playlist has to match the one the file is served with.
            QCOMPARE(media.header("content-type"),
                     QByteArray::fromStdString(slide["type"].get<std::string>()));
            QImage picture;
            QVERIFY(picture.loadFromData(media.body));
            QCOMPARE(picture.size(), QSize(1920, 1080));
        }
        // As many different transitions as pictures means that no two slides share one.
        QCOMPARE(transitions.size(), DemoContent::kPictureCount);
        // One file per picture and nothing else left in the directory.
        QCOMPARE(QDir(f.service().mediaDir()).entryList(QDir::Files).size(), DemoContent::kPictureCount);
    }

    void newCodesArePairedWithTheDemoShortlyAfter() {
        ServiceFixture f(demoOptions());
        QVERIFY(f.start());
        const QString code = f.newCode();
        const QString slider = QStringLiteral("/function_slider.php?code=") + code;
        // First the code alone, so the player shows it; then the slideshow.
        QCOMPARE(f.get(slider).body, QByteArray("wait"));
        const QByteArray demo = f.admin("GET", QStringLiteral("/admin/playlists/demo")).body;
        // The comparison is repeated through the event loop, which also lets the service do its
        // delayed pairing.
        QTRY_COMPARE_WITH_TIMEOUT(f.get(slider).body, demo, 3000);

        // A code the operator has paired meanwhile keeps the operator's choice.
        f.putPlaylist(QStringLiteral("mine"), ServiceFixture::playlistReply(QStringLiteral("mine")));
        const QString other = f.newCode();
        // Paired right after the code is issued, before the 150 ms are over, so the operator's
        // choice is in place when the demo's turn comes.
        f.pair(other, QStringLiteral("mine"));
        const QString otherSlider = QStringLiteral("/function_slider.php?code=") + other;
        // Serves as a clock: this code is issued after the other one, so once it shows the demo,
        // the delay of the other has passed as well and its playlist can be checked.
        const QString third = f.newCode();
        QTRY_COMPARE_WITH_TIMEOUT(f.get(QStringLiteral("/function_slider.php?code=") + third).body, demo,
                                  3000);
        QCOMPARE(f.get(otherSlider).body, dumpJson(ServiceFixture::playlistReply(QStringLiteral("mine"))));
    }

    void restartKeepsPicturesAndFollowsTheNewAddress() {
        ServiceFixture f(demoOptions());
        QVERIFY(f.start());
        const QString picture = f.service().mediaDir() + QStringLiteral("/demo-1.jpg");
        // An unchanged time after the restart shows that the file was kept and not drawn again.
        const QDateTime written = QFileInfo(picture).lastModified();
        QVERIFY(f.restart());
        QCOMPARE(QFileInfo(picture).lastModified(), written);
        const Json playlist = f.admin("GET", QStringLiteral("/admin/playlists/demo")).json();
        // The base address is read after the restart, so it is the current one. The added slash
        // keeps a port such as 4000 from matching the start of 40001.
        QVERIFY(QString::fromStdString(playlist[1]["url"].get<std::string>())
                    .startsWith(f.service().baseUrl() + u'/'));
    }
};

QTEST_GUILESS_MAIN(TestDemoContent)
#include "tst_demo_content.moc"
