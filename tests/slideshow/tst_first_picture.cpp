// The first picture of a start from the saved playlist: which one it is, and that decoding it while
// the splash shows spares the first slide its decode without changing what the slideshow does.

#include "core/memory_prefs.h"
#include "playlist/saved_playlist.h"
#include "slideshow/slideshow_session.h"
#include "slideshow/screen_scope.h"
#include "slideshow/slide_stage.h"
#include "startup_warmup.h"
#include "slideshow_fakes.h"
#include "fake_connectivity.h"
#include "log_capture.h"
#include "task_probe.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace qb;
using namespace qbtest;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::vector<nlohmann::ordered_json>)

namespace {

Json videoSlide(const QString& name)
{
    Json slide = imageSlide(name);
    slide["url"] = (QStringLiteral("http://media.example/") + name + QStringLiteral(".mp4")).toStdString();
    slide["type"] = "video/mp4";
    return slide;
}

QString savedBody(const std::vector<Json>& slides)
{
    Json body = Json::array();
    body.push_back(Json{{"orientation", "H"}});
    for (const Json& slide : slides)
        body.push_back(slide);
    return QString::fromStdString(body.dump());
}

// One screen of the saved playlist's code, its pictures in the media store as "/cache/<name>.pic".
struct FirstPictureWorld : SlideshowFakes {
    int routeId = navigator.resetTo(QStringLiteral("SlideShowScreen"));
    std::unique_ptr<SlideshowSession> session;
    std::unique_ptr<SlideHistory> history;
    LogCapture log;

    explicit FirstPictureWorld(const QStringList& stored = {"a", "b"})
    {
        for (const QString& name : stored)
            media->files.insert(urlOf(name), QStringLiteral("/cache/") + name + QStringLiteral(".pic"));
    }
    void open(std::vector<Json> slides)
    {
        session = startSession(std::move(slides), routeId);
        history = std::make_unique<SlideHistory>(session->sequencer());
        clock.advance(1ms);
    }
    QString onScreen() { return pictureName(session->stage().snapshot().image.image); }
    int decodesOf(const QString& name) const { return int(decoder.decoded.count(name)); }
};

} // namespace

class TstFirstPicture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theFirstPlayableSlideIsThePicture_data()
    {
        QTest::addColumn<std::vector<Json>>("slides");
        QTest::addColumn<QString>("savedUnder"); // the code the playlist was saved with
        QTest::addColumn<QString>("expected");   // the picture's name, empty for none

        Json noAddress = imageSlide(QStringLiteral("x"));
        noAddress["url"] = "";
        Json unknownKind = imageSlide(QStringLiteral("x"));
        unknownKind["type"] = "text/html";
        const QString code = QStringLiteral("482913");
        QTest::newRow("a picture first") << std::vector<Json>{imageSlide("a"), imageSlide("b")} << code << "a";
        QTest::newRow("unplayable slides passed over")
            << std::vector<Json>{noAddress, unknownKind, imageSlide("b")} << code << "b";
        QTest::newRow("a video first") << std::vector<Json>{videoSlide("v"), imageSlide("a")} << code << "";
        QTest::newRow("not downloaded yet") << std::vector<Json>{imageSlide("c"), imageSlide("a")} << code << "";
        // Past what is read in place: the saved playlist is read on a worker, with the same answer.
        std::vector<Json> longList{noAddress, imageSlide("b")};
        longList.resize(8000, imageSlide("a"));
        QTest::newRow("a long saved playlist") << longList << code << "b";
        QTest::newRow("saved under another code") << std::vector<Json>{imageSlide("a")} << "111111" << "";
        QTest::newRow("no saved playlist") << std::vector<Json>{} << QString() << "";
    }
    void theFirstPlayableSlideIsThePicture()
    {
        QFETCH(std::vector<Json>, slides);
        QFETCH(QString, savedUnder);
        QFETCH(QString, expected);
        LogCapture log;
        MemoryPrefs prefs;
        SavedPlaylist saved(prefs);
        if (!savedUnder.isEmpty()) {
            prefs.setString(QStringLiteral("pairing_code"), savedUnder);
            saved.save(savedBody(slides));
        }
        prefs.setString(QStringLiteral("pairing_code"), QStringLiteral("482913"));
        const QHash<QString, QString> stored{{urlOf("a"), "/cache/a.pic"}, {urlOf("b"), "/cache/b.pic"}};
        const std::optional<SavedPicture> first = QCoro::waitFor(firstSavedPicture(saved, [&stored](const QString& url) {
            return stored.contains(url) ? std::optional<QString>(stored.value(url)) : std::nullopt;
        }));
        QCOMPARE(first.has_value(), !expected.isEmpty());
        if (first) {
            QCOMPARE(first->url, urlOf(expected));
            QCOMPARE(first->file, QStringLiteral("/cache/") + expected + QStringLiteral(".pic"));
        }
    }

    // Decoded while the splash shows, the picture is the first slide's, decoded once: the slide
    // that asks before the decode ends shares it, one that asks later finds it decoded.
    void theEarlyDecodeIsTheOneTheFirstSlideUses_data()
    {
        QTest::addColumn<int>("slideshowAfterMs");
        QTest::newRow("slideshow while it decodes") << 100;
        QTest::newRow("slideshow after it decoded") << 500;
    }
    void theEarlyDecodeIsTheOneTheFirstSlideUses()
    {
        QFETCH(int, slideshowAfterMs);
        FirstPictureWorld w;
        w.decoder.delays.insert(QStringLiteral("a"), 300ms);
        w.images.decodeEarly(urlOf("a"), QStringLiteral("/cache/a.pic"));
        w.clock.advance(std::chrono::milliseconds(slideshowAfterMs));
        w.open({imageSlide("a"), imageSlide("b")});
        // On screen as the early decode ends (or at once after it), not a decode later.
        w.clock.advance(std::chrono::milliseconds(std::max(0, 301 - slideshowAfterMs - 1)));
        w.session->scope().frameSwapped();
        QCOMPARE(w.onScreen(), QStringLiteral("a"));
        QCOMPARE(w.decodesOf(QStringLiteral("a")), 1);
        QVERIFY(!w.badMedia.isBad(urlOf("a")));
    }

    // An early decode that fails leaves no trace: the slide decodes the picture itself, whether it
    // was waiting on the early decode or comes after it, and the picture is not marked bad.
    void aFailedEarlyDecodeFallsBackToTheNormalPath_data()
    {
        QTest::addColumn<int>("slideshowAfterMs");
        QTest::newRow("slideshow waiting on it") << 100;
        QTest::newRow("slideshow after it failed") << 500;
    }
    void aFailedEarlyDecodeFallsBackToTheNormalPath()
    {
        QFETCH(int, slideshowAfterMs);
        FirstPictureWorld w;
        w.decoder.delays.insert(QStringLiteral("a"), 300ms);
        w.decoder.failOnce.insert(QStringLiteral("a"));
        w.images.decodeEarly(urlOf("a"), QStringLiteral("/cache/a.pic"));
        w.clock.advance(std::chrono::milliseconds(slideshowAfterMs));
        w.open({imageSlide("a"), imageSlide("b")});
        w.clock.advance(1s);
        w.session->scope().frameSwapped();
        QCOMPARE(w.onScreen(), QStringLiteral("a"));
        QCOMPARE(w.decodesOf(QStringLiteral("a")), 2);
        QVERIFY(!w.badMedia.isBad(urlOf("a")));
        QCOMPARE(w.log.lines.filter(QStringLiteral("Early picture decode failed")).size(), 1);
        QVERIFY(w.history->failuresOf(urlOf("a")).isEmpty()); // the slide's own decode did not fail
    }

    // The early decode is a request like any other: one for a picture already decoded or being
    // decoded starts nothing.
    void anEarlyDecodeOfAPictureAtHandStartsNothing()
    {
        FirstPictureWorld w;
        w.decoder.delays.insert(QStringLiteral("a"), 300ms);
        w.images.decodeEarly(urlOf("a"), QStringLiteral("/cache/a.pic"));
        w.images.decodeEarly(urlOf("a"), QStringLiteral("/cache/a.pic"));
        w.clock.advance(400ms);
        w.images.decodeEarly(urlOf("a"), QStringLiteral("/cache/a.pic"));
        w.clock.advance(400ms);
        QCOMPARE(w.decodesOf(QStringLiteral("a")), 1);
    }

    // The deferred services are made once, by their first use or by load(), whichever comes first,
    // and then answer as what they stand for.
    void deferredServicesAreMadeOnce()
    {
        int made = 0;
        FakeConnectivity* inner = nullptr;
        DeferredConnectivity connectivity([&made, &inner]() -> std::unique_ptr<Connectivity> {
            ++made;
            auto fake = std::make_unique<FakeConnectivity>();
            fake->set(QStringList{QStringLiteral("wifi")});
            inner = fake.get();
            return fake;
        });
        QCOMPARE(made, 0);
        TaskProbe<std::optional<QStringList>> asked(connectivity.connectionTypes());
        QCOMPARE(made, 1);
        QCOMPARE(asked.value(), std::optional<QStringList>(QStringList{QStringLiteral("wifi")}));
        connectivity.load();
        QCOMPARE(made, 1);
        QSignalSpy changed(&connectivity, &Connectivity::changed);
        inner->set(QStringList{QStringLiteral("none")});
        QCOMPARE(changed.size(), 1);

        int players = 0;
        DeferredPlayers factory([&players]() -> std::unique_ptr<VideoPlayerFactory> {
            ++players;
            return nullptr; // a machine without players
        });
        factory.load();
        QVERIFY(!factory.makePlayer(PlayerKind::Mpv));
        QCOMPARE(players, 1);
    }
};

QTEST_GUILESS_MAIN(TstFirstPicture)
#include "tst_first_picture.moc"
