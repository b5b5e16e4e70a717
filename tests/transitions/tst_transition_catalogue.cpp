/*
 * Pins the contract of TransitionCatalogue with table-driven tests: which names exist, how raw
 * text becomes a key, how long a transition lasts, and which variant plays when the outgoing stays
 * still. Qt Test calls each slot ending in _data first to fill rows, then runs the slot of the
 * same name once per row. The tests share no state, so their order doesn't matter. The expected
 * path runs from raw text through transitionKey to a known name, which transitionDuration and
 * inOverStatic then take as input.
 */
#include "transitions/transition_catalogue.h"

#include <QSet>
#include <QtTest>

#include <climits>

using namespace qb;

// Test data is stored by metatype, so addColumn and QFETCH need this type registered. The macro
// must stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(qb::TransitionFamily)

namespace {

// Adds one catalogue row, using the name both as the row's tag and as its first value. Values are
// matched to columns by position, so this order must follow the addColumn calls in
// catalogueEntry_data.
void addEntry(const char* name, int baseMs, TransitionFamily family)
{
    QTest::newRow(name) << QString::fromLatin1(name) << baseMs << family;
}

// Serves two tables, transitionKey_data and inOverStatic_data. It works for both because each
// declares exactly two QString columns; their differing column names don't matter here. The tag is
// separate from the value so that blank or empty input still gets a readable row name.
void addKey(const char* tag, const QString& value, const char* expected)
{
    QTest::newRow(tag) << value << QString::fromLatin1(expected);
}

} // namespace

class TstTransitionCatalogue : public QObject {
    Q_OBJECT

private slots:
    // The expected catalogue, written out by hand. Rows are checked against the catalogue but not
    // the other way round, so a name added there needs its own row here to have its duration and
    // family tested.
    void catalogueEntry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("baseMs");
        QTest::addColumn<TransitionFamily>("family");
        addEntry("crossfade", 1400, TransitionFamily::Fade);
        addEntry("dipBlack", 1600, TransitionFamily::Dip);
        // Grouped with the dips, not with Fade, because it passes through a colour; crossfade is
        // the one Fade row.
        addEntry("fadeWhite", 1600, TransitionFamily::Dip);
        addEntry("brandDip", 1600, TransitionFamily::Dip);
        addEntry("flash", 1200, TransitionFamily::Dip);
        addEntry("kenBurns", 1800, TransitionFamily::KenBurns);
        addEntry("blurDissolve", 1600, TransitionFamily::Blur);
        addEntry("push", 1300, TransitionFamily::Move);
        addEntry("slideOver", 1300, TransitionFamily::Move);
        addEntry("slideFromLeft", 1300, TransitionFamily::Move);
        addEntry("slideUp", 1300, TransitionFamily::Move);
        addEntry("slideDown", 1300, TransitionFamily::Move);
        addEntry("pushUp", 1300, TransitionFamily::Move);
        addEntry("pushDown", 1300, TransitionFamily::Move);
        addEntry("uncover", 1300, TransitionFamily::Move);
        addEntry("parallaxSlide", 1400, TransitionFamily::Move);
        addEntry("zoom", 1300, TransitionFamily::Zoom);
        addEntry("crossZoom", 1800, TransitionFamily::Zoom);
        addEntry("flip3d", 1400, TransitionFamily::ThreeD);
        addEntry("cube3d", 1700, TransitionFamily::ThreeD);
        addEntry("cardStack", 1600, TransitionFamily::Card);
        addEntry("wipe", 1400, TransitionFamily::Wipe);
        addEntry("wipeTop", 1400, TransitionFamily::Wipe);
        addEntry("wipeBottom", 1400, TransitionFamily::Wipe);
        addEntry("wipeRight", 1400, TransitionFamily::Wipe);
        addEntry("explodeCenter", 1400, TransitionFamily::Wipe);
        addEntry("explodeTopLeft", 1400, TransitionFamily::Wipe);
        addEntry("explodeTopRight", 1400, TransitionFamily::Wipe);
        addEntry("explodeBottomLeft", 1400, TransitionFamily::Wipe);
        addEntry("explodeBottomRight", 1400, TransitionFamily::Wipe);
        addEntry("barnDoors", 1500, TransitionFamily::Wipe);
        addEntry("diagonalWipe", 1500, TransitionFamily::Wipe);
        addEntry("venetianVertical", 1500, TransitionFamily::Wipe);
        addEntry("venetianHorizontal", 1500, TransitionFamily::Wipe);
        addEntry("softWipe", 1600, TransitionFamily::SoftMask);
        addEntry("softIris", 1600, TransitionFamily::SoftMask);
        addEntry("circleReveal", 1600, TransitionFamily::Shape);
        addEntry("heartReveal", 1600, TransitionFamily::Shape);
        addEntry("checkerboard", 1600, TransitionFamily::Shape);
        addEntry("randomDissolve", 1800, TransitionFamily::Shape);
        addEntry("hexagon", 2000, TransitionFamily::Shape);
        addEntry("spiral", 2200, TransitionFamily::Shape);
        addEntry("split", 1500, TransitionFamily::Split);
        addEntry("pageTurn", 1800, TransitionFamily::Page);
        addEntry("glitch", 1400, TransitionFamily::Glitch);
        addEntry("ripple", 1800, TransitionFamily::Ripple);
        addEntry("stripeWipe", 1500, TransitionFamily::Strips);
        addEntry("combHorizontal", 1500, TransitionFamily::Strips);
        addEntry("combVertical", 1500, TransitionFamily::Strips);
        // The family can't be read off the name: stripsFall belongs to Tiles, while domino next to
        // it belongs to Strips, and centerOut further down belongs to FlipTiles rather than
        // OutTiles.
        addEntry("stripsFall", 1700, TransitionFamily::Tiles);
        addEntry("domino", 2000, TransitionFamily::Strips);
        addEntry("tilesFlip", 2200, TransitionFamily::FlipTiles);
        addEntry("blinds", 1700, TransitionFamily::FlipTiles);
        addEntry("centerOut", 2000, TransitionFamily::FlipTiles);
        addEntry("boxesRise", 2000, TransitionFamily::Tiles);
        addEntry("mosaicPop", 1800, TransitionFamily::Tiles);
        addEntry("wavePop", 1800, TransitionFamily::Tiles);
        addEntry("spinIn", 1800, TransitionFamily::Tiles);
        addEntry("dropBounce", 2000, TransitionFamily::Tiles);
        addEntry("mosaicOut", 1800, TransitionFamily::OutTiles);
        addEntry("burstOut", 1800, TransitionFamily::OutTiles);
        addEntry("spinOut", 1800, TransitionFamily::OutTiles);
        addEntry("rain", 2000, TransitionFamily::OutTiles);
        addEntry("bubblesUp", 2400, TransitionFamily::Bubbles);
        addEntry("bubblesIn", 2400, TransitionFamily::Bubbles);
        addEntry("bubblePop", 2200, TransitionFamily::Bubbles);
        addEntry("boxPop", 2200, TransitionFamily::Bubbles);
        addEntry("puzzle", 2200, TransitionFamily::Pieces);
        addEntry("shatter", 2200, TransitionFamily::Pieces);
    }

    void catalogueEntry()
    {
        // QFETCH finds a column by the variable's name and type, so both must match the addColumn
        // calls; renaming one side alone makes the test fail at run time.
        QFETCH(QString, name);
        QFETCH(int, baseMs);
        QFETCH(TransitionFamily, family);

        // The lookup and the list are separate calls, so both are asked, to show that they agree
        // on this name.
        QVERIFY(TransitionCatalogue::isCatalogueName(name));
        QVERIFY(TransitionCatalogue::names().contains(name));
        QCOMPARE(TransitionCatalogue::transitionKey(name), name);
        QCOMPARE(TransitionCatalogue::transitionKey(QStringLiteral("  ") + name + QStringLiteral("\t\n")), name);
        // The -1 stands in for a missing duration. No row expects it, so an absent entry fails as
        // an ordinary comparison instead of reading an empty optional.
        QCOMPARE(TransitionCatalogue::baseDuration(name).value_or(Duration(-1)).count(), baseMs);
        QCOMPARE(TransitionCatalogue::family(name).value_or(TransitionFamily::Fade), family);
        // A display time of 0 means no cap, so the full base duration comes back.
        QCOMPARE(TransitionCatalogue::transitionDuration(name, 0).count(), baseMs);

        // The variant used when only the incoming can move is either the name itself, another
        // catalogue name, or an internal name that slide records can never select.
        const QString variant = TransitionCatalogue::inOverStatic(name);
        // Only the third case needs a check. For push the variant is slideOver, a catalogue name,
        // and the block is skipped; for blurDissolve it is _blurIn, which must carry the
        // underscore and must fall back to crossfade when used as a key.
        if (variant != name && !TransitionCatalogue::isCatalogueName(variant)) {
            QVERIFY2(variant.startsWith(QLatin1Char('_')), qPrintable(variant));
            QCOMPARE(TransitionCatalogue::transitionKey(variant), QStringLiteral("crossfade"));
        }
    }

    void namesAreUniqueAndComplete()
    {
        const QStringList names = TransitionCatalogue::names();
        QCOMPARE(names.size(), TransitionCatalogue::kCount);
        // A set drops duplicates, so equal sizes mean that no name is listed twice.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
        // The position is part of the contract: crossfade, also the fallback key, comes first in
        // the list.
        QCOMPARE(names.first(), QStringLiteral("crossfade"));
    }

    void transitionKey_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");

        // White space
        addKey("spaces around", QStringLiteral("  push  "), "push");
        addKey("tabs and newlines", QStringLiteral("\tcube3d\r\n"), "cube3d");
        // Trimming has to come before the alias lookup: " cube " becomes "cube" and then "cube3d".
        addKey("alias with spaces", QStringLiteral(" cube "), "cube3d");
        // Only the ends are trimmed. The inner space stays, so the text matches no name.
        addKey("inner space", QStringLiteral("push push"), "crossfade");
        addKey("only white space", QStringLiteral(" \t "), "crossfade");

        // Names are case-sensitive: another letter case is not recognised and falls back.
        addKey("capital first letter", QStringLiteral("Push"), "crossfade");
        addKey("CrossFade", QStringLiteral("CrossFade"), "crossfade");
        addKey("KenBurns", QStringLiteral("KenBurns"), "crossfade");
        addKey("upper-case alias", QStringLiteral("CUBE"), "crossfade");
        addKey("alias capitalised", QStringLiteral("Right"), "crossfade");

        // Every alias
        addKey("slideLeft", QStringLiteral("slideLeft"), "slideOver");
        // Aliases lose their direction: slideLeft, slideRight, left and right all become
        // slideOver, even though slideFromLeft is a catalogue name of its own.
        addKey("slideRight", QStringLiteral("slideRight"), "slideOver");
        addKey("left", QStringLiteral("left"), "slideOver");
        addKey("right", QStringLiteral("right"), "slideOver");
        addKey("cardSwap", QStringLiteral("cardSwap"), "slideOver");
        addKey("rotate", QStringLiteral("rotate"), "zoom");
        addKey("scale", QStringLiteral("scale"), "zoom");
        addKey("zoomIn", QStringLiteral("zoomIn"), "zoom");
        addKey("zoomOut", QStringLiteral("zoomOut"), "zoom");
        addKey("fadeZoom", QStringLiteral("fadeZoom"), "zoom");
        addKey("flipX", QStringLiteral("flipX"), "flip3d");
        addKey("flipY", QStringLiteral("flipY"), "flip3d");
        addKey("flip", QStringLiteral("flip"), "flip3d");
        addKey("pageCurl", QStringLiteral("pageCurl"), "pageTurn");
        addKey("blur", QStringLiteral("blur"), "blurDissolve");
        addKey("cube", QStringLiteral("cube"), "cube3d");

        // Everything else
        addKey("empty", QString(), "crossfade");
        addKey("unknown word", QStringLiteral("sparkle"), "crossfade");
        addKey("internal variant", QStringLiteral("_blurIn"), "crossfade");
        addKey("internal variant of a move", QStringLiteral("_parallaxIn"), "crossfade");
        // Being the variant of bubblesUp doesn't hide this name. It is in the catalogue, unlike
        // the underscore names above, so it is kept.
        addKey("catalogue name that is also a variant", QStringLiteral("bubblesIn"), "bubblesIn");
        // The whole text must match; beginning with a known name is not enough.
        addKey("name with a suffix", QStringLiteral("pushes"), "crossfade");
        addKey("number", QStringLiteral("3"), "crossfade");
    }

    void transitionKey()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(TransitionCatalogue::transitionKey(value), expected);
    }

    // The display time is in seconds and the result in milliseconds. With a positive display time
    // the result is the smaller of the base duration and a cap, where the cap is half the display
    // time but at least 600. For hexagon, base 2000: 1 s gives a half of 500, raised to 600; 3 s
    // gives 1500; 10 s gives a cap of 5000, so the base stays.
    void transitionDuration_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("dataTiming");
        QTest::addColumn<int>("expectedMs");

        QTest::newRow("hexagon, no display time") << QStringLiteral("hexagon") << 0 << 2000;
        QTest::newRow("hexagon, 1 s floors at 600") << QStringLiteral("hexagon") << 1 << 600;
        QTest::newRow("hexagon, 3 s is half") << QStringLiteral("hexagon") << 3 << 1500;
        QTest::newRow("hexagon, 10 s keeps base") << QStringLiteral("hexagon") << 10 << 2000;
        QTest::newRow("bubblesUp, 3 s") << QStringLiteral("bubblesUp") << 3 << 1500;
        QTest::newRow("flash, 1 s") << QStringLiteral("flash") << 1 << 600;
        QTest::newRow("crossfade, 10 s") << QStringLiteral("crossfade") << 10 << 1400;
        QTest::newRow("crossfade, 2 s") << QStringLiteral("crossfade") << 2 << 1000;
        QTest::newRow("crossfade, 3 s cap above base") << QStringLiteral("crossfade") << 3 << 1400;
        // Half of 4 s is 2000, which is below shatter's base of 2200, so the cap decides; at 5 s
        // the cap is 2500 and the base decides.
        QTest::newRow("shatter, cap equals base") << QStringLiteral("shatter") << 4 << 2000;
        QTest::newRow("shatter, 5 s keeps base") << QStringLiteral("shatter") << 5 << 2200;
        // A negative display time counts as none, like 0, and isn't raised to the 600 floor.
        QTest::newRow("negative display time") << QStringLiteral("spiral") << -5 << 2200;
        // Half of this many seconds in milliseconds is far beyond a 32-bit int, so the cap must be
        // worked out in a way that doesn't wrap to a small or negative number.
        QTest::newRow("very long display time") << QStringLiteral("spiral") << INT_MAX << 2200;
        // An internal name has the crossfade's base of 1400, not the 1600 of blurDissolve, from
        // which it is derived; the cap still applies to it.
        QTest::newRow("internal variant, no cap") << QStringLiteral("_blurIn") << 10 << 1400;
        QTest::newRow("internal variant, capped") << QStringLiteral("_blurIn") << 1 << 600;
        QTest::newRow("unknown name") << QStringLiteral("sparkle") << 0 << 1400;
        // The duration lookup doesn't correct letter case: the result is the fallback's 1400, not
        // hexagon's 2000.
        QTest::newRow("other letter case is not the catalogue name") << QStringLiteral("Hexagon") << 0 << 1400;
    }

    void transitionDuration()
    {
        QFETCH(QString, name);
        QFETCH(int, dataTiming);
        QFETCH(int, expectedMs);
        QCOMPARE(TransitionCatalogue::transitionDuration(name, dataTiming).count(), expectedMs);
    }

    // Follows the path of a slide without a transition: the empty text becomes a key, and that key
    // gives the duration. At 10 s the cap of 5000 leaves 1400; at 1 s the floor gives 600.
    void absentTransitionIsACappedCrossfade()
    {
        const QString key = TransitionCatalogue::transitionKey(QString());
        QCOMPARE(key, QStringLiteral("crossfade"));
        QCOMPARE(TransitionCatalogue::transitionDuration(key, 10).count(), 1400);
        QCOMPARE(TransitionCatalogue::transitionDuration(key, 1).count(), 600);
    }

    // Maps each name to what plays when only the incoming may move. The result may be another
    // catalogue name, an underscore name or the name itself.
    void inOverStatic_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        addKey("push", QStringLiteral("push"), "slideOver");
        addKey("blurDissolve", QStringLiteral("blurDissolve"), "_blurIn");
        addKey("flip3d", QStringLiteral("flip3d"), "_flipIn");
        addKey("cube3d", QStringLiteral("cube3d"), "_cubeIn");
        addKey("tilesFlip", QStringLiteral("tilesFlip"), "_tilesFlipIn");
        addKey("blinds", QStringLiteral("blinds"), "_blindsIn");
        addKey("centerOut", QStringLiteral("centerOut"), "_centerOutIn");
        addKey("bubblesUp", QStringLiteral("bubblesUp"), "bubblesIn");
        addKey("kenBurns", QStringLiteral("kenBurns"), "crossfade");
        addKey("crossZoom", QStringLiteral("crossZoom"), "_crossZoomIn");
        addKey("glitch", QStringLiteral("glitch"), "_glitchIn");
        addKey("ripple", QStringLiteral("ripple"), "_rippleIn");
        addKey("parallaxSlide", QStringLiteral("parallaxSlide"), "_parallaxIn");
        addKey("cardStack", QStringLiteral("cardStack"), "_cardIn");
        addKey("pushUp", QStringLiteral("pushUp"), "slideUp");
        addKey("pushDown", QStringLiteral("pushDown"), "slideDown");
        addKey("wipe keeps itself", QStringLiteral("wipe"), "wipe");
        addKey("crossfade keeps itself", QStringLiteral("crossfade"), "crossfade");
        // An outgoing effect has no incoming-only variant and is returned as it is; the name alone
        // doesn't tell the caller that it needs different handling, which is what isOutgoingEffect
        // is for.
        addKey("outgoing effect keeps itself", QStringLiteral("uncover"), "uncover");
        // Mapping a variant again changes nothing, so applying the function twice does no harm.
        addKey("variant keeps itself", QStringLiteral("_blurIn"), "_blurIn");
        // Unlike transitionKey, this function has no crossfade fallback: unknown text comes back
        // unchanged. Raw text therefore has to go through transitionKey first to be mapped.
        addKey("other letter case is not mapped", QStringLiteral("Push"), "Push");
    }

    void inOverStatic()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(TransitionCatalogue::inOverStatic(name), expected);
    }

    void outgoingEffect_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");

        // Membership doesn't follow the family: bubblesUp is listed here, while bubblesIn, also of
        // the Bubbles family, is among the negatives below.
        for (const char* name : {"bubblesUp", "bubblePop", "boxPop", "split", "pageTurn", "domino", "shatter",
                                 "mosaicOut", "burstOut", "spinOut", "rain", "uncover"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // Covers near misses such as mosaicPop beside mosaicOut and Rain beside rain. The "not"
        // prefix also gives the empty name a visible tag.
        for (const char* name : {"push", "bubblesIn", "crossfade", "mosaicPop", "Rain", ""})
            QTest::newRow(qPrintable(QStringLiteral("not %1").arg(QString::fromLatin1(name)))) << QString::fromLatin1(name) << false;
    }

    void outgoingEffect()
    {
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(TransitionCatalogue::isOutgoingEffect(name), expected);
        // Just the positive rows go further, since the negatives mix catalogue names with text
        // that is no name at all. An outgoing effect must be in the list and be a catalogue name.
        if (expected) {
            QVERIFY(TransitionCatalogue::outgoingEffects().contains(name));
            QVERIFY(TransitionCatalogue::isCatalogueName(name));
        }
    }
};

QTEST_APPLESS_MAIN(TstTransitionCatalogue)
#include "tst_transition_catalogue.moc"
