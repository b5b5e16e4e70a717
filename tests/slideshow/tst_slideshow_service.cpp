// The slideshow against the real reference service over loopback: the playlist comes from the
// playlist endpoint, the pictures from the service's media folder, decoded by the production
// decoder. The slideshow's own timers run on the virtual clock, which moves only while no request
// and no decode is under way, so minutes of slideshow pass in moments without racing the network.

#include "service_fixture.h"
#include "service_player.h"
#include "slideshow/slide_stage.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;

namespace {

// A skip time `minutes` after a failure in the last two seconds before `now`.
bool skippedFor(const std::optional<QDateTime>& until, const QDateTime& now, int minutes)
{
    const qint64 ms = until ? now.msecsTo(*until) : -1;
    return ms > minutes * 60'000 - 2000 && ms <= minutes * 60'000;
}

} // namespace

class TstSlideshowService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void brokenPictureIsSkippedAndTheOthersKeepPlaying()
    {
        ServiceFixture service;
        QVERIFY(service.start());
        writePicture(service.service().mediaDir() + QStringLiteral("/red.jpg"), Qt::red);
        writePicture(service.service().mediaDir() + QStringLiteral("/blue.jpg"), Qt::blue);
        const QString broken = service.url(QStringLiteral("/media/missing.jpg"));
        Json reply = Json::array({Json{{"orientation", "H"}}});
        reply.push_back(pictureSlide(service.url(QStringLiteral("/media/red.jpg")), 5));
        reply.push_back(pictureSlide(broken, 5));
        reply.push_back(pictureSlide(service.url(QStringLiteral("/media/blue.jpg")), 5));
        service.putPlaylist(QStringLiteral("lobby"), reply);
        const QString code = service.newCode();
        service.pair(code, QStringLiteral("lobby"));

        Player player(service.url(QString()));
        QVERIFY(player.open(code));
        QVERIFY(player.run(1s));
        const StageSnapshot& state = player.session->stage().snapshot();
        QVERIFY(state.image.image.pixelColor(10, 10).red() > 250);
        QCOMPARE(state.image.image.size(), QSize(320, 180)); // never scaled up

        QVERIFY(player.run(5s));
        QCOMPARE(player.history->failuresOf(broken), QStringList{QStringLiteral("HTTP request failed, statusCode: 404, ") + broken});
        QCOMPARE(player.badMedia.failCount(broken), 1);
        QVERIFY(skippedFor(player.badMedia.skipUntil(broken), player.clock.now(), 10));
        QVERIFY(state.image.image.pixelColor(10, 10).blue() > 250); // in the same slide change

        QVERIFY(player.run(10s));
        QVERIFY(player.history->skipsOf(broken, SlideSkip::FailedMedia) > 0);
        QCOMPARE(player.badMedia.failCount(broken), 1); // marked once
        QCOMPARE(player.badMedia.badMediaCount(), 1);
        QVERIFY(player.stageHistory->picturesShown().size() >= 3);
    }

    void playlistOfOnlyBrokenPicturesIsRetriedAfterAMinute()
    {
        ServiceFixture service;
        QVERIFY(service.start());
        Json reply = Json::array({Json{{"orientation", "H"}}});
        reply.push_back(pictureSlide(service.url(QStringLiteral("/media/gone-1.jpg")), 8));
        reply.push_back(pictureSlide(service.url(QStringLiteral("/media/gone-2.jpg")), 8));
        service.putPlaylist(QStringLiteral("dark"), reply);
        const QString code = service.newCode();
        service.pair(code, QStringLiteral("dark"));

        Player player(service.url(QString()));
        QVERIFY(player.open(code));
        QVERIFY(player.run(71s));
        QCOMPARE(player.history->waits.first().seconds, 10); // no slide right now
        QVERIFY(!player.history->waits.first().allFailedMedia);
        QCOMPARE(player.history->waits.at(1).seconds, 60); // every slide failed: a minute
        QVERIFY(player.history->waits.at(1).allFailedMedia);
        // Tried at the start and again a minute after the 10-s retry, not after ten minutes.
        QCOMPARE(player.transport.secondsOf(QStringLiteral("/media/gone-1.jpg")), (QList<qint64>{0, 70}));
        const QString gone2 = service.url(QStringLiteral("/media/gone-2.jpg"));
        QCOMPARE(player.badMedia.failCount(gone2), 2);
        QVERIFY(skippedFor(player.badMedia.skipUntil(gone2), player.clock.now(), 20));
        QVERIFY(!player.session->stage().snapshot().image.isSet());
    }
};

QTEST_GUILESS_MAIN(TstSlideshowService)
#include "tst_slideshow_service.moc"
