#include "frame_testing.h"

#include <QtTest>

#include <cmath>
#include <numbers>

using namespace qb;
using namespace qb::frametest;

namespace {

using Source = FrameLayer::Source;

const QColor kBackdrop(0x0C, 0x0D, 0x10);
const QColor kPaper(0xE8, 0xE6, 0xDF);

// The progress t at which ease-in-out reaches x.
double tForX(double x)
{
    double low = 0.0;
    double high = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (Easing::easeInOut(mid) < x ? low : high) = mid;
    }
    return (low + high) / 2;
}

int countSource(const TransitionFrame& frame, Source source)
{
    int n = 0;
    for (const FrameLayer& layer : frame.layers)
        n += layer.source == source;
    return n;
}

// The layers that matter for what is drawn, for comparing two frames.
bool sameLayers(const TransitionFrame& a, const TransitionFrame& b)
{
    if (a.layers.size() != b.layers.size())
        return false;
    for (std::size_t i = 0; i < a.layers.size(); ++i) {
        const FrameLayer& p = a.layers[i];
        const FrameLayer& q = b.layers[i];
        if (p.source != q.source || p.rect != q.rect || p.sourceRect != q.sourceRect
            || p.transform != q.transform || p.opacity != q.opacity || p.fill != q.fill)
            return false;
    }
    return true;
}

QString checkPixel(const QImage& image, int x, int y, QColor expected, int tolerance = kTolerance)
{
    const QColor actual = image.pixelColor(x, y);
    if (near(actual, expected, tolerance))
        return {};
    return QStringLiteral("pixel (%1, %2) is %3, expected %4").arg(x).arg(y).arg(describe(actual), describe(expected));
}

#define EXPECT_PIXEL(image, x, y, colour)                                                          \
    do {                                                                                           \
        const QString failure = checkPixel(image, x, y, colour);                                   \
        QVERIFY2(failure.isEmpty(), qPrintable(failure));                                          \
    } while (false)

} // namespace

class TestTransitionSheets : public QObject {
    Q_OBJECT

private slots:
    void cardStackIncomingRisesFromTheBottom_data();
    void cardStackIncomingRisesFromTheBottom();
    void cardStackSinksTheOutgoingAsADarkCard();
    void splitHalvesPartFromTheCentreLine_data();
    void splitHalvesPartFromTheCentreLine();
    void pageTurnFoldsFromTheRight_data();
    void pageTurnFoldsFromTheRight();
    void glitchBandsOnlyAroundTheCut_data();
    void glitchBandsOnlyAroundTheCut();
    void glitchPatternIsFixedPerStep();
    void glitchBandsShowTheirSourceShifted();
    void rippleStripsTileTheFrameAndSway_data();
    void rippleStripsTileTheFrameAndSway();
    void rippleCrossfadesWithoutSeams();
};

void TestTransitionSheets::cardStackIncomingRisesFromTheBottom_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::newRow("before the rise") << "cardStack" << 0.25;
    QTest::newRow("rising") << "cardStack" << 0.45;
    QTest::newRow("half way") << "cardStack" << 0.625;
    QTest::newRow("landing") << "cardStack" << 0.9;
    QTest::newRow("_cardIn half way") << "_cardIn" << 0.625;
}

// b = ease-in-out-cubic((t − 0.25) / 0.75): the incoming, scaled 0.92 + 0.08b about its centre,
// sits (1 − b) × H below its place, with corners of 0.067 × 90 × (1 − b).
void TestTransitionSheets::cardStackIncomingRisesFromTheBottom()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    const TransitionFrame frame = TransitionModel::effect(name, kSize, t, 7);
    const double b = Easing::easeInOutCubic(Easing::seg(t, 0.25, 0.75));
    if (b == 0.0) {
        QCOMPARE(countSource(frame, Source::Incoming), 0);
        return;
    }
    const FrameLayer& incoming = frame.layers.back();
    QCOMPARE(incoming.source, Source::Incoming);
    const double s = 0.92 + 0.08 * b;
    const QRectF expected(kW / 2.0 * (1 - s), kH / 2.0 * (1 - s) + (1 - b) * kH, kW * s, kH * s);
    const QRectF placed = incoming.transform.mapRect(incoming.rect);
    QVERIFY2(std::abs(placed.top() - expected.top()) < 1e-6 && std::abs(placed.left() - expected.left()) < 1e-6
                 && std::abs(placed.width() - expected.width()) < 1e-6,
             qPrintable(QStringLiteral("placed at %1, %2 size %3").arg(placed.left()).arg(placed.top()).arg(placed.width())));
    const double radius = 0.067 * kH * (1 - b);
    QCOMPARE(bool(incoming.clip), radius > 0.5);

    const QImage image = render(frame);
    const int top = int(std::ceil(expected.top()));
    if (top + 4 < kH)
        EXPECT_AREA(image, QRect(int(expected.left()) + 1, top + 4, kW - 2 * int(expected.left()) - 2, kH - top - 4), kBlue);
    // Above it the outgoing's card, darkened by half its sinking.
    const double a = Easing::easeInOutCubic(Easing::seg(t, 0.0, 0.6));
    if (top > 12)
        EXPECT_PIXEL(image, kW / 2, 8, mix(kRed, Qt::black, 0.5 * a));
}

// At t = 0.625 the outgoing has sunk to 92 % as a card with corners of 0.92 × 6.03 pixels,
// shaded by half, over the dark backdrop; "_cardIn" only shades it, in place.
void TestTransitionSheets::cardStackSinksTheOutgoingAsADarkCard()
{
    const QImage card = renderEffect(QStringLiteral("cardStack"), 0.625);
    const QColor shaded = mix(kRed, Qt::black, 0.5);
    EXPECT_AREA(card, QRect(0, 0, 6, 40), kBackdrop);    // left of the card (its edge at 6.4)
    EXPECT_AREA(card, QRect(0, 0, kW, 3), kBackdrop);    // above it (top at 3.6)
    EXPECT_AREA(card, QRect(8, 12, 144, 30), shaded);
    // The corner is cut round: its outermost pixel is mostly backdrop.
    QVERIFY(card.pixelColor(7, 4).red() < 40);
    QVERIFY(card.pixelColor(12, 4).red() > 100);

    const QImage in = renderEffect(QStringLiteral("_cardIn"), 0.625);
    EXPECT_AREA(in, QRect(0, 0, kW, 40), shaded);
}

void TestTransitionSheets::splitHalvesPartFromTheCentreLine_data()
{
    QTest::addColumn<double>("t");
    QTest::newRow("early") << 0.25;
    QTest::newRow("middle") << 0.5;
    QTest::newRow("late") << 0.8;
}

// Each half keeps its own content, moved x × W / 2 away from the centre line; the incoming
// shows, unmoved, in the widening gap.
void TestTransitionSheets::splitHalvesPartFromTheCentreLine()
{
    QFETCH(double, t);
    const QImage out = pattern();
    const QImage in = incomingPattern();
    const QImage image = renderEffect(QStringLiteral("split"), t, out, in);
    const int shift = qRound(Easing::easeInOut(t) * kW / 2);
    QVERIFY(shift > 5);
    QString failure = mismatchShifted(image, QRect(0, 0, kW / 2 - shift - 1, kH), out, -shift, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = mismatchShifted(image, QRect(kW / 2 - shift + 1, 0, 2 * shift - 2, kH), in, 0, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = mismatchShifted(image, QRect(kW / 2 + shift + 1, 0, kW / 2 - shift - 1, kH), out, shift, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestTransitionSheets::pageTurnFoldsFromTheRight_data()
{
    QTest::addColumn<double>("x");
    QTest::newRow("flat part left") << 0.3;
    QTest::newRow("back at its widest") << 2.0 / 3.0;
    QTest::newRow("nearly gone") << 0.9;
}

// With the fold at f = W u, the back J = min(W x / 2, W u) and the flat part L = W u − J: the
// outgoing in place left of L, the paper back from L to the fold, the shadow right of the fold.
void TestTransitionSheets::pageTurnFoldsFromTheRight()
{
    QFETCH(double, x);
    const double u = 1 - x;
    const double fold = kW * u;
    const double back = std::min(kW * x / 2, kW * u);
    const double flat = kW * u - back;
    const QImage out = pattern();
    const TransitionFrame frame = TransitionModel::effect(QStringLiteral("pageTurn"), kSize, tForX(x), 7);
    const QImage image = render(frame, out);

    // At x = 2/3 the back reaches the left edge: no flat part is left.
    QCOMPARE(countSource(frame, Source::Outgoing), flat > 0.5 ? 1 : 0);
    if (flat > 1) {
        const QString failure = mismatchShifted(image, QRect(0, 0, int(flat) - 1, kH), out, 0, 0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    // Paper, inside its 1-pixel edge and right of the 3.52-pixel fold shade.
    const int paperLeft = int(std::ceil(flat + 0.022 * kW)) + 1;
    const int paperRight = int(std::floor(fold)) - 2;
    if (paperRight >= paperLeft)
        EXPECT_AREA(image, QRect(paperLeft, 1, paperRight - paperLeft + 1, kH - 2), kPaper);
    EXPECT_PIXEL(image, int(flat + back / 2), 0, mix(kPaper, Qt::black, 0x59 / 255.0));
    EXPECT_PIXEL(image, int(flat + back / 2), kH - 1, mix(kPaper, Qt::black, 0x59 / 255.0));
    // The fold shade darkens the paper's left strip by 12 %.
    EXPECT_PIXEL(image, int(std::ceil(flat)) + 1, kH / 2, mix(kPaper, Qt::black, 0x1F / 255.0));
    // The shadow band right of the fold, (0.03 W + 4) u wide, then the incoming.
    const double shadow = (0.03 * kW + 4) * u;
    if (shadow > 3)
        EXPECT_AREA(image, QRect(int(std::ceil(fold)) + 1, 0, int(shadow) - 2, kH), mix(kBlue, Qt::black, 0x40 / 255.0));
    const int clear = int(std::ceil(fold + shadow)) + 1;
    EXPECT_AREA(image, QRect(clear, 0, kW - clear, kH), kBlue);
}

void TestTransitionSheets::glitchBandsOnlyAroundTheCut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::addColumn<bool>("bands");
    for (const char* name : {"glitch", "_glitchIn"}) {
        QTest::addRow("%s 0.1", name) << name << 0.1 << false;
        QTest::addRow("%s 0.18", name) << name << 0.18 << false;
        QTest::addRow("%s 0.19", name) << name << 0.19 << true;
        QTest::addRow("%s 0.4999", name) << name << 0.4999 << true;
        QTest::addRow("%s 0.5", name) << name << 0.5 << true;
        QTest::addRow("%s 0.81", name) << name << 0.81 << true;
        QTest::addRow("%s 0.82", name) << name << 0.82 << false;
        QTest::addRow("%s 0.95", name) << name << 0.95 << false;
    }
}

// The base cuts from the outgoing to the incoming at 0.5; for 0.18 < t < 0.82 twelve bands and
// the cyan and magenta bars lie over it, with intensity k = 1 − |t − 0.5| / 0.32.
void TestTransitionSheets::glitchBandsOnlyAroundTheCut()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    QFETCH(bool, bands);
    const TransitionFrame frame = TransitionModel::effect(name, kSize, t, 7);
    QCOMPARE(frame.layers.front().source, t < 0.5 ? Source::Outgoing : Source::Incoming);
    QCOMPARE(frame.layers.size(), std::size_t(bands ? 15 : 1));
    if (!bands)
        return;
    const double k = 1 - std::abs(t - 0.5) / 0.32;
    for (int i = 1; i <= 12; ++i) {
        const FrameLayer& band = frame.layers[std::size_t(i)];
        QVERIFY(band.source != Source::Fill);
        if (name == QLatin1String("_glitchIn"))
            QCOMPARE(band.source, Source::Incoming);
        // A full-width strip of its picture, in place but for a horizontal shift.
        QCOMPARE(band.rect.left(), 0.0);
        QCOMPARE(band.rect.width(), double(kW));
        QVERIFY(band.rect.height() >= 0.02 * kH - 1e-9 && band.rect.height() <= 0.13 * kH + 1e-9);
        QVERIFY(band.rect.top() >= 0 && band.rect.top() < kH);
        QCOMPARE(band.sourceRect.top(), band.rect.top() / kH);
        QCOMPARE(band.sourceRect.height(), band.rect.height() / kH);
        QCOMPARE(band.transform.type(), QTransform::TxTranslate);
        QCOMPARE(band.transform.dy(), 0.0);
        QVERIFY(std::abs(band.transform.dx()) <= 0.095 * kW * k + 1e-9);
    }
    const FrameLayer& cyan = frame.layers[13];
    const FrameLayer& magenta = frame.layers[14];
    QCOMPARE(cyan.fill, QColor(0, 229, 255));
    QCOMPARE(magenta.fill, QColor(255, 43, 214));
    QVERIFY(std::abs(cyan.opacity - 0.3 * k) < 1e-9);
    QVERIFY(std::abs(magenta.opacity - 0.3 * k) < 1e-9);
    QVERIFY(std::abs(cyan.rect.height() - 0.017 * kH) < 1e-9);
    QVERIFY(std::abs(magenta.rect.height() - 0.028 * kH) < 1e-9);
}

// The pattern is regenerated from the seed on every frame: the same frame twice is the same;
// within one of the 40 steps the bands stay where they are (only their swing follows k); the
// next step and another seed give other bands.
void TestTransitionSheets::glitchPatternIsFixedPerStep()
{
    const QString glitch = QStringLiteral("glitch");
    const TransitionFrame a = TransitionModel::effect(glitch, kSize, 0.31, 7);
    QVERIFY(sameLayers(a, TransitionModel::effect(glitch, kSize, 0.31, 7)));

    const TransitionFrame sameStep = TransitionModel::effect(glitch, kSize, 0.32, 7);  // floor(40 t) = 12
    for (int i = 1; i <= 12; ++i) {
        QCOMPARE(sameStep.layers[std::size_t(i)].rect, a.layers[std::size_t(i)].rect);
        QCOMPARE(sameStep.layers[std::size_t(i)].source, a.layers[std::size_t(i)].source);
    }
    QVERIFY(!sameLayers(a, sameStep));  // stronger swing closer to the cut

    const TransitionFrame nextStep = TransitionModel::effect(glitch, kSize, 0.33, 7);
    QVERIFY(nextStep.layers[1].rect != a.layers[1].rect);
    const TransitionFrame otherSeed = TransitionModel::effect(glitch, kSize, 0.31, 8);
    QVERIFY(otherSeed.layers[1].rect != a.layers[1].rect);
}

// Every pixel of a band's row that no later band or bar covers shows the band's picture moved
// by its shift; rows outside every band show the base.
void TestTransitionSheets::glitchBandsShowTheirSourceShifted()
{
    const QImage out = pattern();
    const QImage in = incomingPattern();
    const TransitionFrame frame = TransitionModel::effect(QStringLiteral("glitch"), kSize, 0.45, 11);
    QCOMPARE(frame.layers.size(), std::size_t(15));
    const QImage image = render(frame, out, in);
    int checkedBands = 0;
    int checkedBase = 0;
    for (int y = 0; y < kH; ++y) {
        // The topmost layer that covers this whole row, from the top of the stack down.
        int top = 0;
        bool partly = false;
        for (int i = 14; i >= 1; --i) {
            const QRectF r = frame.layers[std::size_t(i)].rect;
            if (r.top() <= y && r.bottom() >= y + 1) {
                top = i;
                break;
            }
            partly = partly || (r.top() < y + 1 && r.bottom() > y);
        }
        if (partly || top >= 13)
            continue;
        const FrameLayer& layer = frame.layers[std::size_t(top)];
        const QImage& source = layer.source == Source::Outgoing ? out : in;
        const int dx = qRound(layer.transform.dx());
        const QRect row(std::max(0, dx) + 1, y, kW - std::abs(dx) - 2, 1);
        const QString failure = mismatchShifted(image, row, source, dx, 0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        (top == 0 ? checkedBase : checkedBands)++;
    }
    QVERIFY(checkedBands > 5);
    QVERIFY(checkedBase > 5);
}

void TestTransitionSheets::rippleStripsTileTheFrameAndSway_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::newRow("ripple swelling") << "ripple" << 0.3;
    QTest::newRow("ripple middle") << "ripple" << 0.5;
    QTest::newRow("_rippleIn middle") << "_rippleIn" << 0.5;
    QTest::newRow("ripple end") << "ripple" << 1.0;
}

// A wavy copy is 32 strips that cover the frame's rows once each; strip i sways by
// d × 0.04 W sin(π t) × sin(18 i / 32 + 22 t), the outgoing's copy with d = +1 (ripple only),
// the incoming's with d = −1 at opacity x.
void TestTransitionSheets::rippleStripsTileTheFrameAndSway()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    const bool outgoingWaves = name == QLatin1String("ripple");
    const TransitionFrame frame = TransitionModel::effect(name, kSize, t, 7);
    QCOMPARE(frame.layers.size(), std::size_t(1 + (outgoingWaves ? 64 : 32)));
    QCOMPARE(frame.layers[0].source, Source::Outgoing);
    QCOMPARE(frame.layers[0].transform, QTransform());
    const double amplitude = 0.04 * kW * std::sin(std::numbers::pi * t);
    const double x = Easing::easeInOut(t);
    std::size_t next = 1;
    for (const double d : {1.0, -1.0}) {
        if (d > 0 && !outgoingWaves)
            continue;
        double row = 0;
        for (int i = 0; i < 32; ++i) {
            const FrameLayer& strip = frame.layers[next++];
            QCOMPARE(strip.source, d > 0 ? Source::Outgoing : Source::Incoming);
            QCOMPARE(strip.rect.top(), row);  // no gap and no overlap
            QVERIFY(std::abs(strip.rect.height() - kH / 32.0) < 1.0);  // whole rows
            QCOMPARE(strip.sourceRect.top(), strip.rect.top() / kH);
            row = strip.rect.bottom();
            const double sway = d * amplitude * std::sin(18.0 * i / 32 + 22 * t);
            QVERIFY(std::abs(strip.transform.dx() - sway) < 1e-9);
            QCOMPARE(strip.opacity, d > 0 ? 1.0 : x);
        }
        QCOMPARE(row, double(kH));
    }
}

// Half way through, every pixel of "_rippleIn" away from the swaying ends is an even mix of the
// two pictures: no row is painted twice by neighbouring strips. For "ripple" both copies sway
// in opposite directions over the still outgoing.
void TestTransitionSheets::rippleCrossfadesWithoutSeams()
{
    const int reach = int(std::ceil(0.04 * kW)) + 1;
    const QImage plain = renderEffect(QStringLiteral("_rippleIn"), 0.5);
    EXPECT_AREA(plain, QRect(reach, 0, kW - 2 * reach, kH), mix(kRed, kBlue, 0.5));

    const QImage out = pattern();
    const QImage in = incomingPattern();
    const TransitionFrame frame = TransitionModel::effect(QStringLiteral("ripple"), kSize, 0.5, 7);
    const QImage image = render(frame, out, in);
    for (int i = 0; i < 32; ++i) {
        const FrameLayer& outStrip = frame.layers[std::size_t(1 + i)];
        const FrameLayer& inStrip = frame.layers[std::size_t(33 + i)];
        const int outShift = qRound(outStrip.transform.dx());
        const int inShift = qRound(inStrip.transform.dx());
        for (int y = int(outStrip.rect.top()); y < int(outStrip.rect.bottom()); ++y) {
            for (int px = reach; px < kW - reach; px += 7) {
                const QColor expected = mix(out.pixelColor(px - outShift, y), in.pixelColor(px - inShift, y), 0.5);
                const QString failure = checkPixel(image, px, y, expected, 4);
                QVERIFY2(failure.isEmpty(), qPrintable(failure));
            }
        }
    }
}

QTEST_MAIN(TestTransitionSheets)
#include "tst_transition_sheets.moc"
