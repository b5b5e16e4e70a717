#include "core/virtual_clock.h"
#include "playlist/playlist_reading.h"
#include "slideshow/slide_playlist.h"
#include "task_probe.h"

#include <QtTest>

using namespace qb;
using namespace qbtest;
using Json = nlohmann::ordered_json;

namespace {

// A playlist reply of `slides` slides, each of about 90 bytes, after a header or a first element
// that is not an object.
QByteArray replyOf(int slides, bool header = true)
{
    QByteArray body = "[";
    body += header ? "{\"orientation\":\"H\",\"counter\":\"no\"}" : "\"not a header\"";
    for (int i = 0; i < slides; ++i) {
        body += ',';
        body += "{\"url\":\"http://media.example/p" + QByteArray::number(i % 10) + ".jpg?n=" + QByteArray::number(i)
            + "\",\"type\":\"image/jpeg\",\"impressions_left\":" + QByteArray::number(i) + "}";
    }
    return body + ']';
}

} // namespace

// The readers the slideshow and the pairing screen await: a long reply is read on a worker while
// the UI thread goes on, and every reply reads exactly as the plain readers read it.
class TstPlaylistReading : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsAsThePlainReaders_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("onAWorker");
        QTest::newRow("short playlist") << replyOf(3) << false;
        QTest::newRow("long playlist") << replyOf(4000) << true;
        QTest::newRow("long list without a header") << replyOf(4000, false) << true;
        QTest::newRow("empty list") << QByteArray("[]") << false;
        QTest::newRow("not JSON") << QByteArray("[{\"a\":") << false;
        QTest::newRow("long, cut short") << replyOf(4000).chopped(1) << true;
        QTest::newRow("an object") << QByteArray("{\"url\":\"x\"}") << false;
    }
    void readsAsThePlainReaders()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, onAWorker);
        QCOMPARE(body.size() > PlaylistReading::kInPlaceBytes, onAWorker);

        TaskProbe<std::optional<Playlist>> playlist(PlaylistReading::readPlaylist(body));
        TaskProbe<PlaylistReading::Reply> reply(PlaylistReading::readReply(body));
        // A short body is read at once; a long one only once the worker has ended.
        QCOMPARE(playlist.isDone(), !onAWorker);
        QCOMPARE(reply.isDone(), !onAWorker);
        VirtualClock::drainEvents();
        QVERIFY(playlist.isDone() && reply.isDone());

        const std::optional<Playlist> plain = PlaylistRecords::parsePlaylist(body);
        QCOMPARE(playlist.value().has_value(), plain.has_value());
        if (plain) {
            QCOMPARE(playlist.value()->header, plain->header);
            QVERIFY(playlist.value()->slides == plain->slides);
            QCOMPARE(playlist.value()->signature, PlaylistRecords::playlistSig(plain->slides));
        }

        const Json list = Json::parse(body.toStdString(), nullptr, false);
        const PlaylistReading::Reply r = reply.value();
        QCOMPARE(r.isList, list.is_array());
        if (!list.is_array())
            return;
        QCOMPARE(r.empty, list.empty());
        QCOMPARE(r.hasHeader, !list.empty() && list.front().is_object());
        std::vector<Json> slides(list.begin() + (r.hasHeader ? 1 : 0), list.end());
        QVERIFY(r.playlist.slides == slides);
        QCOMPARE(r.playlist.signature, PlaylistRecords::playlistSig(slides));
    }

    // A screen's list that comes without its signature: a long one is signed on a worker and the
    // signature is that of the list it holds then, also when the list was replaced meanwhile.
    void aScreensListIsSignedForTheListItHolds_data()
    {
        QTest::addColumn<int>("slides");
        QTest::addColumn<bool>("replacedMeanwhile");
        QTest::newRow("short") << 5 << false;
        QTest::newRow("long") << 4000 << false;
        QTest::newRow("long, replaced by a short one") << 4000 << true;
        QTest::newRow("long, replaced by another long one") << 4000 << true;
    }
    void aScreensListIsSignedForTheListItHolds()
    {
        QFETCH(int, slides);
        QFETCH(bool, replacedMeanwhile);
        std::optional<Playlist> playlist = PlaylistRecords::parsePlaylist(replyOf(slides));
        QVERIFY(playlist && !playlist->signature);
        SlidePlaylist list(std::move(*playlist));
        if (replacedMeanwhile) {
            const bool longAgain = QByteArray(QTest::currentDataTag()).endsWith("long one");
            std::optional<Playlist> other = PlaylistRecords::parsePlaylist(replyOf(longAgain ? 3000 : 2));
            list.setSlides(std::move(other->slides));
        }
        VirtualClock::drainEvents();
        QCOMPARE(list.signature(), PlaylistRecords::playlistSig(list.slides()));
        if (replacedMeanwhile)
            QVERIFY(list.signature() != PlaylistRecords::playlistSig(PlaylistRecords::parsePlaylist(replyOf(slides))->slides));
    }
};

QTEST_GUILESS_MAIN(TstPlaylistReading)
#include "tst_playlist_reading.moc"
