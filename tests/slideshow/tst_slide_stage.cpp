// The stage of a slideshow screen: what its snapshot says after each kind of change, and how long a
// ready live stream stays under the picture that replaces it.

#include "core/virtual_clock.h"
#include "slideshow/slide_stage.h"
#include "transitions/transition_controller.h"
#include "video/video_frames.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qb;
using namespace std::chrono_literals;

namespace {

using Json = nlohmann::ordered_json;

// The transition key is written only when a name is given, so a slide without one reaches the
// stage as a record that lacks the key, not as one holding an empty text.
Json slide(const QString& name, const QString& type, const QString& transition = {})
{
    Json record = Json::object();
    record["url"] = (QStringLiteral("http://media.example/") + name).toStdString();
    record["type"] = type.toStdString();
    if (!transition.isEmpty())
        record["transition"] = transition.toStdString();
    return record;
}

// The name goes into the image's own text under "src" and travels with the QImage through every
// copy, so nameOf can tell which picture a snapshot field holds. No check looks at pixels, so 2 by
// 2 is enough.
SlidePicture picture(const QString& name)
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.setText(QStringLiteral("src"), name);
    return SlidePicture{QStringLiteral("http://media.example/") + name, std::nullopt, image, false};
}

// An unset picture reads as an empty name. That lets an empty text in a data row mean "no picture
// in this place", with the same QCOMPARE for both cases.
QString nameOf(const SlidePicture& p)
{
    return p.isSet() ? p.image.text(QStringLiteral("src")) : QString();
}

} // namespace

// Qt Test stores row values as metatypes, so the enum must be declared here, at global scope and
// ahead of the first addColumn<SlideKind>.
Q_DECLARE_METATYPE(qb::SlideKind)

struct StageWorld {
    // The order of these members matters: transition is built from clock, and stage from both.
    // Destruction runs the other way, so neither outlives what it was given a reference to.
    VirtualClock clock;
    TransitionController transition{clock};
    SlideStage stage{clock, transition};
    const StageSnapshot& now() const { return stage.snapshot(); }
};

class TstSlideStage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row: a first slide shown, then a second; what the snapshot holds after the second.
    void snapshotAfterAChange_data()
    {
        QTest::addColumn<QString>("first");     // "image", "kenBurns image", "video", "none"
        QTest::addColumn<QString>("second");    // "image", "black video", "black live"
        QTest::addColumn<QString>("onScreen");  // the image on screen
        QTest::addColumn<QString>("outgoing");  // the image leaving in an image transition
        QTest::addColumn<QString>("leaving");   // the image leaving over a player
        QTest::addColumn<bool>("leavingZoomed");
        QTest::addColumn<SlideKind>("black");

        QTest::newRow("image → image") << "image" << "image" << "b.jpg" << "a.jpg" << "" << false << SlideKind::None;
        // The zoom in this row's name is not the leavingZoomed column, which concerns only a
        // picture leaving over a player. Here the picture leaves as outImage, and its flag is
        // checked against the text of `first` instead.
        QTest::newRow("kenBurns image → image: leaves zoomed")
            << "kenBurns image" << "image" << "b.jpg" << "a.jpg" << "" << false << SlideKind::None;
        // A player has no picture to put into `image`, so a.jpg stays there and is also named as
        // the leaving picture, while outImage stays empty. Compare the first row, where b.jpg
        // takes over `image` and a.jpg moves to outImage.
        QTest::newRow("image → black video") << "image" << "black video" << "a.jpg" << "" << "a.jpg" << false << SlideKind::Video;
        QTest::newRow("kenBurns image → black live")
            << "kenBurns image" << "black live" << "a.jpg" << "" << "a.jpg" << true << SlideKind::Live;
        // The "video" of the first column is made with showBlack, so there is no picture to go out
        // when b.jpg comes, and the black kind must fall back to None.
        QTest::newRow("black video → image: in over black") << "video" << "image" << "b.jpg" << "" << "" << false << SlideKind::None;
        QTest::newRow("nothing → black video: nothing leaves") << "none" << "black video" << "" << "" << "" << false
                                                                << SlideKind::Video;
    }
    void snapshotAfterAChange()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, onScreen);
        QFETCH(QString, outgoing);
        QFETCH(QString, leaving);
        QFETCH(bool, leavingZoomed);
        QFETCH(SlideKind, black);

        StageWorld w;
        // The ending matches both "image" and "kenBurns image". "none" matches neither branch, so
        // for that row the second slide meets an untouched stage.
        if (first.endsWith(QLatin1String("image"))) {
            const QString transition = first.startsWith(QLatin1String("kenBurns")) ? QStringLiteral("kenBurns") : QString();
            w.stage.showImage(picture(QStringLiteral("a.jpg")), 0, slide(QStringLiteral("a.jpg"), QStringLiteral("image/jpeg"), transition),
                              false, 1s);
        } else if (first == QLatin1String("video")) {
            w.stage.showBlack(SlideKind::Video, 0, slide(QStringLiteral("v.mp4"), QStringLiteral("video/mp4")));
        }

        // The spy is made after the first slide, so the count of 1 below belongs to the second
        // slide alone: several snapshot fields change, but the signal comes once.
        QSignalSpy changed(&w.stage, &SlideStage::changed);
        if (second == QLatin1String("image")) {
            w.stage.showImage(picture(QStringLiteral("b.jpg")), 1, slide(QStringLiteral("b.jpg"), QStringLiteral("image/png")),
                              false, 1s);
        } else {
            const bool video = second.endsWith(QLatin1String("video"));
            // The return value says whether a picture is leaving over the black. It must agree
            // with the snapshot, so it is compared with whether the `leaving` column is empty.
            const bool hasLeaving = w.stage.showBlack(video ? SlideKind::Video : SlideKind::Live, 1,
                                                      slide(QStringLiteral("x"), video ? QStringLiteral("video/mp4")
                                                                                       : QStringLiteral("video/m3u8")));
            QCOMPARE(hasLeaving, !leaving.isEmpty());
        }
        QCOMPARE(changed.size(), 1);
        QCOMPARE(w.now().shownIndex, 1);
        QCOMPARE(nameOf(w.now().image), onScreen);
        QCOMPARE(nameOf(w.now().outImage), outgoing);
        QCOMPARE(nameOf(w.now().leavingImage), leaving);
        // The zoomed and the plain rows differ only in the transition of the first slide's record,
        // so a true here can come only from that record. Where nothing leaves, the flag of the
        // unset picture must still be false.
        QCOMPARE(w.now().leavingImage.kenBurns, leavingZoomed);
        if (!outgoing.isEmpty())
            QCOMPARE(w.now().outImage.kenBurns, first.startsWith(QLatin1String("kenBurns")));
        QCOMPARE(w.now().blackSlideKind, black);
        // This holds for the "black live" row too: a live slide shown as black sets its kind but
        // puts no address on the live view.
        QVERIFY(!w.now().liveUrl);
    }

    // A ready live stream stays on the live view under the incoming picture until the picture's
    // transition ends, or at the latest its duration plus a second.
    void readyLiveStaysUnderTheIncomingPicture_data()
    {
        QTest::addColumn<bool>("transitionEnds");
        QTest::addColumn<int>("goneAfterMs");
        QTest::newRow("transition completes after 1.3 s") << true << 1300;
        // 2300 is the 1300 ms duration given to showImage plus the second of grace. The first row
        // ends at 1300 because the controller finishes its run then.
        QTest::newRow("no completion: duration + 1 s") << false << 2300;
    }
    void readyLiveStaysUnderTheIncomingPicture()
    {
        QFETCH(bool, transitionEnds);
        QFETCH(int, goneAfterMs);
        StageWorld w;
        const QString live = QStringLiteral("http://media.example/live.m3u8");
        w.stage.showLive(live, 0, slide(QStringLiteral("live.m3u8"), QStringLiteral("video/m3u8")));
        QVERIFY(!w.now().liveReady); // the waiting ring until it plays
        const auto liveSlide = slide(QStringLiteral("live.m3u8"), QStringLiteral("video/m3u8"));
        // The index and record are those of the slide on view and only the address differs, so a
        // late report from another stream must not take the waiting ring away.
        w.stage.markLiveReady(QStringLiteral("http://media.example/other.m3u8"), 0, liveSlide);
        QVERIFY(!w.now().liveReady);
        w.stage.markLiveReady(live, 0, liveSlide);
        QVERIFY(w.now().liveReady);

        // The controller gets the same 1300 ms that showImage is told below. With another value
        // here, the completion would not fall at the moment the first row expects.
        w.transition.setDuration(1300ms);
        w.stage.showImage(picture(QStringLiteral("a.jpg")), 1, slide(QStringLiteral("a.jpg"), QStringLiteral("image/jpeg")),
                          /*overPlayer=*/true, 1300ms);
        // In the other row the controller is never set going, so no completion can arrive and only
        // the time limit is left to remove the stream.
        if (transitionEnds) {
            w.transition.reset();
            w.transition.forward();
        }
        QVERIFY(w.now().outgoingIsPlayer);
        QVERIFY(w.now().liveUrl.has_value());
        // Stopping one millisecond short, at 1299 or 2299 ms, pins the moment from both sides: the
        // stream must still be there now and gone after the next step.
        w.clock.advance(std::chrono::milliseconds(goneAfterMs - 1));
        QVERIFY(w.now().liveUrl.has_value());
        w.clock.advance(1ms);
        if (transitionEnds) // the completion comes with the controller's next frame
            w.clock.advance(20ms);
        QVERIFY(!w.now().liveUrl.has_value());
        QVERIFY(!w.now().liveReady);
    }

    // What a screen leaves on view for the screen that replaces it, and how the new screen's first
    // slide takes it: as the outgoing picture of an image, as the leaving picture of a player.
    void pictureHandedToTheNextScreen_data()
    {
        QTest::addColumn<QString>("oldShows");  // "image", "video", "paused video", "black"
        QTest::addColumn<QString>("firstSlide"); // "image", "video"
        QTest::addColumn<QString>("handed");     // the picture name the new screen starts with
        QTest::newRow("image, then image") << "image" << "image" << "old.jpg";
        QTest::newRow("image, then video") << "image" << "video" << "old.jpg";
        QTest::newRow("video, then image") << "video" << "image" << "frame";
        QTest::newRow("video without a picture yet") << "paused video" << "image" << "";
        QTest::newRow("black, then image") << "black" << "image" << "";
    }
    void pictureHandedToTheNextScreen()
    {
        QFETCH(QString, oldShows);
        QFETCH(QString, firstSlide);
        QFETCH(QString, handed);
        StageWorld old;
        if (oldShows == QLatin1String("image")) {
            old.stage.showImage(picture(QStringLiteral("old.jpg")), 0, slide(QStringLiteral("old.jpg"), QStringLiteral("image/jpeg")), false, 1s);
        } else if (oldShows.contains(QLatin1String("video"))) {
            auto frames = VideoFrames::makeShared();
            // For "paused video" the frames object is handed over with nothing published in it, so
            // the stage shows a video yet has no picture to pass on. A published frame is tagged
            // like the pictures, so nameOf finds it as "frame".
            if (oldShows == QLatin1String("video")) {
                QImage frame(4, 4, QImage::Format_RGB32);
                frame.setText(QStringLiteral("src"), QStringLiteral("frame"));
                frames->publish(frame);
            }
            old.stage.showVideo(frames, 0, slide(QStringLiteral("v.mp4"), QStringLiteral("video/mp4")));
        } else {
            old.stage.showBlack(SlideKind::Video, 0, slide(QStringLiteral("v.mp4"), QStringLiteral("video/mp4")));
        }
        // This is a copy, so the next world starts from a picture that does not depend on the old
        // stage, just as a new screen outlives the one it replaces.
        const SlidePicture onView = old.stage.pictureOnView();
        QCOMPARE(nameOf(onView), handed);

        StageWorld next;
        next.stage.startFrom(onView);
        QCOMPARE(nameOf(next.now().image), handed);
        if (!handed.isEmpty())
            QCOMPARE(next.transition.value(), 1.0); // drawn whole, not faded in from black
        if (firstSlide == QLatin1String("image")) {
            next.stage.showImage(picture(QStringLiteral("new.jpg")), 0, slide(QStringLiteral("new.jpg"), QStringLiteral("image/jpeg")), false, 1s);
            QCOMPARE(nameOf(next.now().outImage), handed);
        } else {
            // The new video has no frame yet. As with showBlack, the result tells whether a
            // picture leaves over the player, which is so only if one was handed over.
            const bool hasLeaving = next.stage.showVideo(VideoFrames::makeShared(), 0, slide(QStringLiteral("v.mp4"), QStringLiteral("video/mp4")));
            QCOMPARE(hasLeaving, !handed.isEmpty());
            QCOMPARE(nameOf(next.now().leavingImage), handed);
        }
        QCOMPARE(next.now().shownIndex, 0);
        // Only before the first slide: a later hand-over changes nothing.
        next.stage.startFrom(picture(QStringLiteral("late.jpg")));
        // What `image` holds by now depends on the row, so the check only rules out the late
        // picture.
        QVERIFY(nameOf(next.now().image) != QLatin1String("late.jpg"));
    }

    void playlistFactsAndExpiry()
    {
        StageWorld w;
        QVERIFY(w.now().listEmpty);
        w.stage.setPlaylistFacts(false, slide(QStringLiteral("a.jpg"), QStringLiteral("image/jpeg")));
        QVERIFY(!w.now().listEmpty);
        QCOMPARE(PlaylistRecords::url(*w.now().firstSlide), QStringLiteral("http://media.example/a.jpg"));
        w.stage.setPlaylistFacts(true, std::nullopt);
        QVERIFY(w.now().listEmpty);
        QVERIFY(!w.now().firstSlide);

        // Created after the playlist facts were set, so the two signals counted at the end are one
        // for the expiry and one for the orientation.
        QSignalSpy changed(&w.stage, &SlideStage::changed);
        w.stage.setExpired(true, QStringLiteral("Subscription expired"));
        QVERIFY(w.now().expired);
        QCOMPARE(w.now().expiryMessage, QStringLiteral("Subscription expired"));
        w.stage.setOrientation(270);
        QCOMPARE(w.now().orientation, 270);
        QCOMPARE(changed.size(), 2);
    }
};

// No window is opened here and QImage works without a GUI application, so a core application is
// enough.
QTEST_GUILESS_MAIN(TstSlideStage)
#include "tst_slide_stage.moc"
