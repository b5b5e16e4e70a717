// The first-picture and freeze reports of a player, on the virtual clock.

#include "core/virtual_clock.h"
#include "video/picture_watch.h"

#include <QtTest>

using namespace qb;
using namespace std::chrono_literals;

// Drives a PictureWatch by hand: each test feeds it pictures and play states, moves a VirtualClock
// forward, and counts the callbacks, so stalls of a minute pass without real waiting.
class TstPictureWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstPictureIsReportedOnce()
    {
        VirtualClock clock;
        int first = 0;
        // The callbacks hold references to the counters, so each counter is declared before its
        // watch and outlives it.
        PictureWatch watch(clock, [&] { ++first; }, [] {});
        watch.pictureArrived();
        watch.pictureArrived();
        QCOMPARE(first, 1);
    }

    void aPlayingPlayerWithoutNewPicturesIsFrozenOncePerStall()
    {
        VirtualClock clock;
        int frozen = 0;
        PictureWatch watch(clock, [] {}, [&] { ++frozen; });
        watch.setFreezeLimit(20s);
        clock.advance(60s);
        QCOMPARE(frozen, 0); // nothing to freeze before the first picture
        watch.pictureArrived();
        clock.advance(19s);
        QCOMPARE(frozen, 0);
        // 19 s + 1 s reaches the 20 s limit exactly, and that already counts as frozen.
        clock.advance(1s);
        QCOMPARE(frozen, 1);
        // Three more limits pass with no picture, yet the same stall must not be reported again.
        clock.advance(60s);
        QCOMPARE(frozen, 1);
        // Pictures again, then a second stall.
        watch.pictureArrived();
        clock.advance(20s);
        QCOMPARE(frozen, 2);
    }

    void pausedOrStoppedIsNotFrozen()
    {
        VirtualClock clock;
        int frozen = 0;
        PictureWatch watch(clock, [] {}, [&] { ++frozen; });
        watch.setFreezeLimit(20s);
        watch.pictureArrived();
        watch.setPlaying(false);
        clock.advance(60s);
        QCOMPARE(frozen, 0);
        watch.setPlaying(true); // the stall counts from here
        clock.advance(19s);
        QCOMPARE(frozen, 0);
        // One second short of the limit, so a stall count left running would report within the
        // next 60 s.
        watch.stop();
        clock.advance(60s);
        QCOMPARE(frozen, 0);
    }
};

QTEST_GUILESS_MAIN(TstPictureWatch)
#include "tst_picture_watch.moc"
