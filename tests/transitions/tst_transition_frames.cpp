#include "frame_testing.h"
#include "transitions/effects/effects.h"
#include "transitions/transition_catalogue.h"

#include <QtTest>

#include <cmath>
#include <numbers>
#include <optional>

using namespace qb;
using namespace qb::frametest;

namespace {

// The pattern at a point of the picture, its edge pixels repeated beyond their centres.
QColor clampedPatternAt(QPointF p)
{
    return patternAt(std::clamp(p.x(), 0.5, kW - 0.5), std::clamp(p.y(), 0.5, kH - 0.5));
}

// Every catalogue name and every incoming-only variant.
QStringList allEffectNames()
{
    QStringList names = TransitionCatalogue::names();
    for (const QString& name : TransitionCatalogue::names()) {
        const QString variant = TransitionCatalogue::inOverStatic(name);
        if (!names.contains(variant))
            names << variant;
    }
    return names;
}

// The frame's layers laid one after the other, each drawn alone, so that none is ever left out
// where others cover it.
QImage layerByLayer(const TransitionFrame& frame, const QImage& outgoing, const QImage& incoming)
{
    QImage image(frame.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const FrameLayer& layer : frame.layers)
        PainterRenderer::render(painter, TransitionFrame{frame.size, {layer}}, outgoing, incoming);
    return image;
}

// The first pixel where two images of one size differ by more than `steps` in a stored
// (premultiplied) channel, with a description of both; nothing when there is none.
std::optional<QString> firstDifference(const QImage& a, const QImage& b, int steps)
{
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (std::abs(qRed(p[x]) - qRed(q[x])) > steps || std::abs(qGreen(p[x]) - qGreen(q[x])) > steps
                || std::abs(qBlue(p[x]) - qBlue(q[x])) > steps || std::abs(qAlpha(p[x]) - qAlpha(q[x])) > steps) {
                return QStringLiteral("pixel (%1, %2): %3 against %4")
                    .arg(x).arg(y).arg(QString::number(p[x], 16), QString::number(q[x], 16));
            }
        }
    }
    return std::nullopt;
}

} // namespace

class TestTransitionFrames : public QObject {
    Q_OBJECT

private slots:
    void endsShowOnePicture_data();
    void endsShowOnePicture();
    void pushSeamFollowsTheCurve_data();
    void pushSeamFollowsTheCurve();
    void slidesLeaveTheOutgoingUntouched_data();
    void slidesLeaveTheOutgoingUntouched();
    void dipsPassThroughTheirColour_data();
    void dipsPassThroughTheirColour();
    void dipSecondHalfFadesInTheIncoming();
    void flashPeaksWhiteAndSwapsPictures();
    void crossfadeMixes();
    void uncoverDragsAShadowBand();
    void parallaxDriftsAndDarkensTheOutgoing();
    void zoomsScaleAboutTheCentre_data();
    void zoomsScaleAboutTheCentre();
    void wipeRevealsTheIncomingInPlace_data();
    void wipeRevealsTheIncomingInPlace();
    void softWipeEdgeTravelsAcross_data();
    void softWipeEdgeTravelsAcross();
    void softIrisOpensFromTheCentre_data();
    void softIrisOpensFromTheCentre();
    void softMasksShowOnlyTheOutgoingAtTheStart();
    void flipTurnsAboutTheCentreInPerspective_data();
    void flipTurnsAboutTheCentreInPerspective();
    void flipInTurnsTheIncomingOverTheOutgoing();
    void cubeSeamTravelsLeft_data();
    void cubeSeamTravelsLeft();
    void blurDissolveSpreadsSharpEdges();
    void blurInFocusesTheIncomingOverTheOutgoing();
    void rendererBlurIsGaussianWithSolidEdges_data();
    void rendererBlurIsGaussianWithSolidEdges();
    void blurCacheRedrawsTheSameFrame();
    void unknownNamesDrawTheCrossfade_data();
    void unknownNamesDrawTheCrossfade();
    void endOfTheAnimationIsTheIncomingAlone();
    void progressIsClamped();
    void missingOutgoingIsBlack();
    void overStaticLeavesTheOutgoingPlaceTransparent();
    void overStaticPlaysOutgoingEffectsBackwards();
    void outOnlyTakesThePictureAwayBackwards();
    void outOnlyDrawsNothingWithoutAPictureOrAtTheEnd();
    void outgoingScaleZoomsOnlyTheOutgoing();
    void rendererClipsEdgesHardOrSoft();
    void rendererAppliesGradientMaskBorderAndTransform();
    void rendererMissingPictures();
    void rendererTurnsPicturesExactly_data();
    void rendererTurnsPicturesExactly();
    void rendererReusesItsWorkingMemoryCleanly();
    void rendererSoftMasksKeepFadeAndDrop_data();
    void rendererSoftMasksKeepFadeAndDrop();
    void rendererBlursPicturesOfAnySizeAlike_data();
    void rendererBlursPicturesOfAnySizeAlike();
    void rendererSkipsOnlyWhatIsCovered_data();
    void rendererSkipsOnlyWhatIsCovered();
    void rendererDrawsTurnedPicturesAroundCoveredParts();
};

void TestTransitionFrames::endsShowOnePicture_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : allEffectNames())
        QTest::newRow(qPrintable(name)) << name;
}

void TestTransitionFrames::endsShowOnePicture()
{
    QFETCH(QString, name);
    EXPECT_AREA(renderEffect(name, 0.0), kAll, kRed);
    EXPECT_AREA(renderEffect(name, 1.0), kAll, kBlue);
    FrameRequest request{name};
    EXPECT_AREA(renderRequest(request), kAll, kRed);
    request.t = 1.0;
    EXPECT_AREA(renderRequest(request), kAll, kBlue);
}

void TestTransitionFrames::pushSeamFollowsTheCurve_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::newRow("push middle") << "push" << 0.5;
    QTest::newRow("push early") << "push" << 0.2;
    QTest::newRow("push late") << "push" << 0.85;
    QTest::newRow("pushUp middle") << "pushUp" << 0.5;
    QTest::newRow("pushDown early") << "pushDown" << 0.3;
}

// The outgoing leaves exactly as far as the incoming enters: one seam, where ease-in-out puts it,
// and each picture shows its own content moved, not stretched.
void TestTransitionFrames::pushSeamFollowsTheCurve()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    const QImage out = pattern();
    const QImage image = renderEffect(name, t, out);
    const double x = Easing::easeInOut(t);
    if (name == QLatin1String("push")) {
        const int seam = qRound(kW * (1 - x));
        if (t == 0.5)
            QCOMPARE(seam, kW / 2);
        const QString left = mismatchShifted(image, QRect(0, 0, seam - 1, kH), out, seam - kW, 0);
        QVERIFY2(left.isEmpty(), qPrintable(left));
        EXPECT_AREA(image, QRect(seam + 1, 0, kW - seam - 1, kH), kBlue);
    } else if (name == QLatin1String("pushUp")) {
        const int seam = qRound(kH * (1 - x));
        const QString top = mismatchShifted(image, QRect(0, 0, kW, seam - 1), out, 0, seam - kH);
        QVERIFY2(top.isEmpty(), qPrintable(top));
        EXPECT_AREA(image, QRect(0, seam + 1, kW, kH - seam - 1), kBlue);
    } else {
        const int seam = qRound(kH * x);
        EXPECT_AREA(image, QRect(0, 0, kW, seam - 1), kBlue);
        const QString bottom = mismatchShifted(image, QRect(0, seam + 1, kW, kH - seam - 1), out, 0, seam);
        QVERIFY2(bottom.isEmpty(), qPrintable(bottom));
    }
}

void TestTransitionFrames::slidesLeaveTheOutgoingUntouched_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("incomingArea");
    QTest::addColumn<QRect>("outgoingArea");
    QTest::newRow("slideOver") << "slideOver" << QRect(80, 0, 80, kH) << QRect(0, 0, 80, kH);
    QTest::newRow("slideFromLeft") << "slideFromLeft" << QRect(0, 0, 80, kH) << QRect(80, 0, 80, kH);
    QTest::newRow("slideUp") << "slideUp" << QRect(0, 45, kW, 45) << QRect(0, 0, kW, 45);
    QTest::newRow("slideDown") << "slideDown" << QRect(0, 0, kW, 45) << QRect(0, 45, kW, 45);
}

void TestTransitionFrames::slidesLeaveTheOutgoingUntouched()
{
    QFETCH(QString, name);
    QFETCH(QRect, incomingArea);
    QFETCH(QRect, outgoingArea);
    const QImage out = pattern();
    const QImage image = renderEffect(name, 0.5, out);
    EXPECT_AREA(image, incomingArea.adjusted(1, 1, -1, -1), kBlue);
    const QString still = mismatchShifted(image, outgoingArea.adjusted(1, 1, -1, -1), out, 0, 0);
    QVERIFY2(still.isEmpty(), qPrintable(still));
}

void TestTransitionFrames::dipsPassThroughTheirColour_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("dipBlack") << "dipBlack" << QColor(Qt::black);
    QTest::newRow("fadeWhite") << "fadeWhite" << QColor(Qt::white);
    QTest::newRow("brandDip") << "brandDip" << QColor(0xF7, 0xBB, 0x27);
}

void TestTransitionFrames::dipsPassThroughTheirColour()
{
    QFETCH(QString, name);
    QFETCH(QColor, colour);
    EXPECT_AREA(renderEffect(name, 0.5), kAll, colour);
    // On the way down the outgoing shows through an ease-in amount of the colour.
    EXPECT_AREA(renderEffect(name, 0.3), kAll, mix(kRed, colour, Easing::easeIn(0.6)));
}

void TestTransitionFrames::dipSecondHalfFadesInTheIncoming()
{
    EXPECT_AREA(renderEffect("dipBlack", 0.75), kAll, mix(Qt::black, kBlue, Easing::easeOut(0.5)));
}

void TestTransitionFrames::flashPeaksWhiteAndSwapsPictures()
{
    EXPECT_AREA(renderEffect("flash", 0.35), kAll, Qt::white);
    EXPECT_AREA(renderEffect("flash", 0.2), kAll, mix(kRed, Qt::white, Easing::easeInOutCubic(0.2 / 0.35)));
    EXPECT_AREA(renderEffect("flash", 0.6), kAll,
                mix(kBlue, Qt::white, 1 - Easing::easeInOutCubic(0.25 / 0.65)));
}

void TestTransitionFrames::crossfadeMixes()
{
    EXPECT_AREA(renderEffect("crossfade", 0.3), kAll, mix(kRed, kBlue, Easing::easeInOut(0.3)));
}

void TestTransitionFrames::uncoverDragsAShadowBand()
{
    const QImage image = renderEffect("uncover", 0.5);
    EXPECT_AREA(image, QRect(0, 0, 79, kH), kRed);
    EXPECT_AREA(image, QRect(81, 0, 6, kH), mix(kBlue, Qt::black, 0.25 * 0.5));
    EXPECT_AREA(image, QRect(89, 0, kW - 89, kH), kBlue);
}

void TestTransitionFrames::parallaxDriftsAndDarkensTheOutgoing()
{
    const QImage out = pattern();
    // At the middle the outgoing has drifted 0.3 × W × 0.5 = 24 pixels and is 22.5 % darker.
    const QImage image = renderEffect("parallaxSlide", 0.5, out);
    const QString drifted = mismatchShifted(image, QRect(0, 0, 79, kH), out, -24, 0, 0.225);
    QVERIFY2(drifted.isEmpty(), qPrintable(drifted));
    EXPECT_AREA(image, QRect(81, 0, 79, kH), kBlue);

    const QImage still = renderEffect("_parallaxIn", 0.5, out);
    const QString stayed = mismatchShifted(still, QRect(0, 0, 79, kH), out, 0, 0, 0.225);
    QVERIFY2(stayed.isEmpty(), qPrintable(stayed));
}

void TestTransitionFrames::zoomsScaleAboutTheCentre_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("outgoingScale");  // as a function of x: base + growth·x
    QTest::addColumn<double>("outgoingGrowth");
    QTest::addColumn<double>("incomingScale");
    QTest::addColumn<double>("incomingGrowth");
    QTest::newRow("zoom middle") << "zoom" << 0.5 << 1.0 << 0.0 << 0.55 << 0.45;
    QTest::newRow("zoom early") << "zoom" << 0.25 << 1.0 << 0.0 << 0.55 << 0.45;
    QTest::newRow("crossZoom middle") << "crossZoom" << 0.5 << 1.0 << 0.15 << 0.9 << 0.1;
    QTest::newRow("crossZoom early") << "crossZoom" << 0.2 << 1.0 << 0.15 << 0.9 << 0.1;
    QTest::newRow("_crossZoomIn") << "_crossZoomIn" << 0.4 << 1.0 << 0.0 << 0.9 << 0.1;
}

// Every pixel away from the incoming's edge shows the outgoing scaled about the centre, with
// the incoming scaled about the centre laid over it at opacity x inside its shrunken rectangle.
void TestTransitionFrames::zoomsScaleAboutTheCentre()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    QFETCH(double, outgoingScale);
    QFETCH(double, outgoingGrowth);
    QFETCH(double, incomingScale);
    QFETCH(double, incomingGrowth);
    const double x = Easing::easeInOut(t);
    const double outScale = outgoingScale + outgoingGrowth * x;
    const double inScale = incomingScale + incomingGrowth * x;
    const QImage image = renderEffect(name, t, pattern(), incomingPattern());

    const QRectF incomingRect(kW / 2.0 * (1 - inScale), kH / 2.0 * (1 - inScale), kW * inScale, kH * inScale);
    int inside = 0;
    int outside = 0;
    for (int py = 0; py < kH; ++py) {
        for (int px = 0; px < kW; ++px) {
            const QPointF centre(px + 0.5, py + 0.5);
            if (incomingRect.adjusted(-2, -2, 2, 2).contains(centre)
                && !incomingRect.adjusted(2, 2, -2, -2).contains(centre))
                continue;  // the incoming's edge blends
            const QPointF from = unscaled(px, py, outScale);
            QColor expected = patternAt(from.x(), from.y());
            if (incomingRect.contains(centre)) {
                const QPointF in = unscaled(px, py, inScale);
                expected = mix(expected, incomingPatternAt(in.x(), in.y()), x);
                ++inside;
            } else {
                ++outside;
            }
            const QColor actual = image.pixelColor(px, py);
            QVERIFY2(near(actual, expected, 4),
                     qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                    .arg(px).arg(py).arg(describe(actual), describe(expected))));
        }
    }
    // Both pictures were really looked at.
    QVERIFY(inside > 1000);
    QVERIFY(outside > 300);
}

void TestTransitionFrames::wipeRevealsTheIncomingInPlace_data()
{
    QTest::addColumn<double>("t");
    QTest::newRow("early") << 0.15;
    QTest::newRow("middle") << 0.5;
    QTest::newRow("late") << 0.9;
}

// Left of W×x the incoming is shown unmoved and unstretched; right of it the outgoing.
void TestTransitionFrames::wipeRevealsTheIncomingInPlace()
{
    QFETCH(double, t);
    const QImage in = incomingPattern();
    const QImage out = pattern();
    const QImage image = renderEffect("wipe", t, out, in);
    const double edge = kW * Easing::easeInOut(t);
    const int left = int(std::floor(edge));
    const int right = int(std::ceil(edge));
    QVERIFY(left > 0);
    QString failure = mismatchShifted(image, QRect(0, 0, left, kH), in, 0, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = mismatchShifted(image, QRect(right, 0, kW - right, kH), out, 0, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestTransitionFrames::softWipeEdgeTravelsAcross_data()
{
    QTest::addColumn<double>("t");
    QTest::newRow("entering") << 0.2;
    QTest::newRow("middle") << 0.5;
    QTest::newRow("leaving") << 0.85;
}

// Full incoming left of a, full outgoing right of b, a straight blend in the edge between.
void TestTransitionFrames::softWipeEdgeTravelsAcross()
{
    QFETCH(double, t);
    const double x = Easing::easeInOut(t);
    const double s = 1.35 * x - 0.35;
    const double a = std::clamp(s, 0.0, 1.0);
    const double b = std::clamp(s + 0.35, 0.0, 1.0);
    const QImage image = renderEffect("softWipe", t);
    int blended = 0;
    for (int px = 0; px < kW; ++px) {
        const double p = (px + 0.5) / kW;
        const double kept = p <= a ? 1.0 : p >= b ? 0.0 : (b - p) / (b - a);
        const QColor expected = mix(kRed, kBlue, kept);
        blended += kept > 0.1 && kept < 0.9;
        for (int py : {0, kH / 2, kH - 1}) {
            const QColor actual = image.pixelColor(px, py);
            QVERIFY2(near(actual, expected, 5),
                     qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                    .arg(px).arg(py).arg(describe(actual), describe(expected))));
        }
    }
    QVERIFY(blended > 5);
}

void TestTransitionFrames::softIrisOpensFromTheCentre_data()
{
    QTest::addColumn<double>("t");
    QTest::newRow("just opening") << 0.1;
    QTest::newRow("middle") << 0.5;
    QTest::newRow("late") << 0.8;
}

// Solid incoming within 0.6 of the radius, fading out to the radius, outgoing beyond.
void TestTransitionFrames::softIrisOpensFromTheCentre()
{
    QFETCH(double, t);
    const double x = Easing::easeInOut(t);
    const double radius = 0.85 * std::sqrt(double(kW * kW + kH * kH)) * x;
    const QImage image = renderEffect("softIris", t);
    const QPointF centre(kW / 2.0, kH / 2.0);
    int solid = 0;
    int outgoing = 0;
    for (int py = 0; py < kH; ++py) {
        for (int px = 0; px < kW; ++px) {
            const QPointF d = QPointF(px + 0.5, py + 0.5) - centre;
            const double r = std::hypot(d.x(), d.y()) / radius;
            const double kept = r <= 0.6 ? 1.0 : r >= 1.0 ? 0.0 : (1.0 - r) / 0.4;
            solid += kept == 1.0;
            outgoing += kept == 0.0;
            const QColor expected = mix(kRed, kBlue, kept);
            const QColor actual = image.pixelColor(px, py);
            QVERIFY2(near(actual, expected, 8),
                     qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                    .arg(px).arg(py).arg(describe(actual), describe(expected))));
        }
    }
    QVERIFY(solid > 0);
    if (t < 0.5) {
        // Just after it opens the iris is a few pixels across.
        QVERIFY(radius < 5);
        QVERIFY(outgoing > kW * kH - 100);
    }
}

void TestTransitionFrames::softMasksShowOnlyTheOutgoingAtTheStart()
{
    // The iris stays shut while x is below 0.01, the soft wipe at x = 0.
    for (const QString& name : {QStringLiteral("softIris"), QStringLiteral("softWipe")}) {
        const double t = name == QLatin1String("softIris") ? 0.06 : 0.0;
        if (name == QLatin1String("softIris"))
            QVERIFY(Easing::easeInOut(t) < 0.01);
        const TransitionFrame frame = TransitionModel::effect(name, kSize, t, 1);
        QCOMPARE(frame.layers.size(), std::size_t(1));
        QCOMPARE(frame.layers.front().source, FrameLayer::Source::Outgoing);
    }
    // Just after the start the soft wipe's edge has come in at the left.
    const QImage image = renderEffect("softWipe", 0.1);
    QVERIFY(image.pixelColor(0, 45).blue() > 40);
    EXPECT_AREA(image, QRect(40, 0, kW - 40, kH), kRed);
}

void TestTransitionFrames::flipTurnsAboutTheCentreInPerspective_data()
{
    QTest::addColumn<double>("t");
    QTest::newRow("quarter") << 0.25;
    QTest::newRow("late in the first half") << 0.4;
}

// The outgoing turns away about its vertical centre line, its right side receding: every pixel
// it covers shows the point of the picture that the perspective projection puts there.
void TestTransitionFrames::flipTurnsAboutTheCentreInPerspective()
{
    QFETCH(double, t);
    const QImage out = pattern();
    const QImage image = renderEffect("flip3d", t, out);
    const double angle = -Easing::easeIn(2 * t) * std::numbers::pi / 2;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double p = 0.8 / kW;
    const double cx = kW / 2.0;
    const double cy = kH / 2.0;
    // The right edge of the picture, seen at the height of the centre, is nearer than W.
    const double right = cx + cx * c / (1 - p * cx * s);
    QVERIFY(right < kW - 8);
    EXPECT_AREA(image, QRect(int(std::ceil(right)) + 1, 0, kW - int(std::ceil(right)) - 1, kH), Qt::black);
    // The receding side is shorter than the frame: black above and below it.
    EXPECT_AREA(image, QRect(int(right) - 3, 0, 2, 3), Qt::black);
    EXPECT_AREA(image, QRect(int(right) - 3, kH - 3, 2, 3), Qt::black);
    for (int px : {int(right) - 6, int(cx) + 20, int(cx), int(cx) - 20}) {
        for (int py : {10, int(cy), kH - 20}) {
            // Invert the projection: X = x·c / w and Y = y / w with w = 1 − p·x·s.
            const double fx = px + 0.5 - cx;
            const double x = fx / (c + p * fx * s);
            const double y = (py + 0.5 - cy) * (1 - p * x * s);
            const QColor expected = patternAt(x + cx, y + cy);
            QVERIFY2(near(image.pixelColor(px, py), expected, 4),
                     qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                    .arg(px).arg(py).arg(describe(image.pixelColor(px, py)),
                                                         describe(expected))));
        }
    }
    if (t >= 0.4) {
        // Turned far enough, even the near side is narrower than the frame.
        EXPECT_AREA(image, QRect(0, 0, 2, kH), Qt::black);
    }
    // In the second half the incoming turns in the other way; at the middle it is edge-on.
    EXPECT_AREA(renderEffect("flip3d", 0.5), kAll, Qt::black);
    const QImage second = renderEffect("flip3d", 0.75);
    EXPECT_AREA(second, QRect(0, 0, 4, kH), Qt::black);
    EXPECT_AREA(second, QRect(60, 30, 40, 30), kBlue);
}

void TestTransitionFrames::flipInTurnsTheIncomingOverTheOutgoing()
{
    const QImage image = renderEffect("_flipIn", 0.3);
    // Over the still outgoing, not black; the incoming covers the middle but not the edges.
    EXPECT_AREA(image, QRect(0, 0, 4, 4), kRed);
    EXPECT_AREA(image, QRect(kW - 4, 0, 4, 4), kRed);
    EXPECT_AREA(image, QRect(70, 20, 20, 50), kBlue);
}

void TestTransitionFrames::cubeSeamTravelsLeft_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::newRow("early") << "cube3d" << 0.3;
    QTest::newRow("middle") << "cube3d" << 0.5;
    QTest::newRow("late") << "cube3d" << 0.7;
    QTest::newRow("_cubeIn middle") << "_cubeIn" << 0.5;
}

// The shared edge of the two faces is at W·u, full height there; the far edges of the faces
// shrink towards the middle, showing black behind the cube.
void TestTransitionFrames::cubeSeamTravelsLeft()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    const QImage image = renderEffect(name, t);
    const double u = 1 - Easing::easeInOut(t);
    const int seam = qRound(kW * u);
    QVERIFY(seam > 20 && seam < kW - 20);
    EXPECT_AREA(image, QRect(seam - 3, 3, 2, kH - 6), kRed);
    EXPECT_AREA(image, QRect(seam + 2, 3, 2, kH - 6), kBlue);
    // The incoming's far edge, W·cos(u·90°) / (1 + 0.8·sin(u·90°)) right of the seam.
    const double a = u * std::numbers::pi / 2;
    const double reach = kW * std::cos(a) / (1 + 0.8 * std::sin(a));
    if (name == QLatin1String("cube3d")) {
        if (seam + reach < kW - 3)
            EXPECT_AREA(image, QRect(int(std::ceil(seam + reach)) + 1, 0, 2, kH), Qt::black);
        EXPECT_AREA(image, QRect(0, 0, 2, kH), Qt::black);
    } else {
        EXPECT_AREA(image, QRect(0, 0, seam - 1, kH), kRed);
    }
    // Mid-way, the middle of the frame is the hinge.
    if (t == 0.5)
        QCOMPARE(seam, kW / 2);
}

// A picture with a sharp vertical edge comes out of it spread over several columns; away from
// the edge and at the frame's own edges the colours are unchanged.
void TestTransitionFrames::blurDissolveSpreadsSharpEdges()
{
    QImage halves(kSize, QImage::Format_ARGB32_Premultiplied);
    halves.fill(Qt::black);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW / 2; ++x)
            halves.setPixelColor(x, y, Qt::white);
    }
    const QImage image = renderEffect("blurDissolve", 0.5, halves, solid(kBlue));
    // Both layers at half opacity over nothing: the outgoing's white or black, then blue.
    const QColor whiteSide = image.pixelColor(2, 45);
    const QColor blackSide = image.pixelColor(kW - 3, 45);
    QVERIFY2(near(whiteSide, QColor(85, 85, 255, 191)), qPrintable(describe(whiteSide)));
    QVERIFY2(near(blackSide, QColor(0, 0, 170, 191)), qPrintable(describe(blackSide)));
    int spread = 0;
    int previous = 255;
    for (int x = 0; x < kW; ++x) {
        const int red = image.pixelColor(x, 45).red();
        QVERIFY(red <= previous);
        previous = red;
        spread += red > 10 && red < 75;
    }
    QVERIFY2(spread >= 6, qPrintable(QString::number(spread)));
    // Sharp again once the incoming is in focus; the outgoing sharp at the start.
    EXPECT_AREA(renderEffect("blurDissolve", 0.0, halves), QRect(0, 0, kW / 2, kH), Qt::white);
    EXPECT_AREA(renderEffect("blurDissolve", 0.0, halves), QRect(kW / 2, 0, kW / 2, kH), Qt::black);
}

void TestTransitionFrames::blurInFocusesTheIncomingOverTheOutgoing()
{
    const TransitionFrame frame = TransitionModel::effect("_blurIn", kSize, 0.3, 1);
    QCOMPARE(frame.layers.size(), std::size_t(2));
    QCOMPARE(frame.layers[0].blurSigma, 0.0);
    const double x = Easing::easeInOut(0.3);
    QCOMPARE(frame.layers[1].blurSigma, 8 * (1 - x));
    // The still outgoing shows through the fading incoming, solid to the frame's corners.
    EXPECT_AREA(renderEffect("_blurIn", 0.3), kAll, mix(kRed, kBlue, x));
    // Fully in focus the sigma still stays above zero.
    QCOMPARE(TransitionModel::effect("_blurIn", kSize, 1.0, 1).layers[1].blurSigma, 0.01);
}

void TestTransitionFrames::rendererBlurIsGaussianWithSolidEdges_data()
{
    QTest::addColumn<double>("sigma");
    QTest::newRow("small") << 1.5;
    QTest::newRow("widest at full size") << 2.45;
    QTest::newRow("narrowest reduced") << 2.5;
    QTest::newRow("medium") << 3.0;
    QTest::newRow("large") << 8.0;
}

// A step from white to black along x = 80, blurred, follows the Gaussian's cumulative curve
// along rows, is untouched along columns and keeps full colour at the frame's edges.
void TestTransitionFrames::rendererBlurIsGaussianWithSolidEdges()
{
    QFETCH(double, sigma);
    TransitionFrame frame{kSize, {}};
    FrameLayer layer;
    layer.source = FrameLayer::Source::Outgoing;
    layer.rect = QRectF(0, 0, kW, kH);
    layer.blurSigma = sigma;
    frame.layers.push_back(layer);
    QImage step(kSize, QImage::Format_ARGB32_Premultiplied);
    step.fill(Qt::black);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW / 2; ++x)
            step.setPixelColor(x, y, Qt::white);
    }
    const QImage image = render(frame, step);
    for (int x = 60; x < 100; ++x) {
        const double d = (kW / 2.0 - (x + 0.5)) / sigma;
        const int expected = qRound(255 * 0.5 * (1 + std::erf(d / std::sqrt(2.0))));
        for (int y : {0, 45, kH - 1}) {
            const QColor actual = image.pixelColor(x, y);
            QVERIFY2(std::abs(actual.red() - expected) <= 4 && actual.alpha() == 255,
                     qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected red %4")
                                    .arg(x).arg(y).arg(describe(actual)).arg(expected)));
        }
    }
    EXPECT_AREA(image, QRect(0, 0, 2, kH), Qt::white);
    EXPECT_AREA(image, QRect(kW - 2, 0, 2, kH), Qt::black);

    // A blurred layer at half opacity over a sharp one keeps its opacity.
    frame.layers.front().source = FrameLayer::Source::Fill;
    frame.layers.front().fill = kRed;
    FrameLayer over = layer;
    over.source = FrameLayer::Source::Incoming;
    over.opacity = 0.5;
    frame.layers.push_back(over);
    EXPECT_AREA(render(frame), kAll, mix(kRed, kBlue, 0.5));
}

// Frames drawn through the blur cache look like frames blurred afresh, a repeated sigma is not
// blurred again, and another picture is never served from the cache.
void TestTransitionFrames::blurCacheRedrawsTheSameFrame()
{
    PainterRenderer::BlurCache cache;
    const QImage outgoing = pattern();
    const QImage incoming = incomingPattern();
    for (double t : {0.2, 0.5, 0.8}) {
        const TransitionFrame frame = TransitionModel::effect("blurDissolve", kSize, t, 1);
        const QImage fresh = PainterRenderer::renderImage(frame, outgoing, incoming);
        QImage cached(kSize, QImage::Format_ARGB32_Premultiplied);
        cached.fill(Qt::transparent);
        {
            QPainter painter(&cached);
            PainterRenderer::render(painter, frame, outgoing, incoming, &cache);
        }
        for (int y = 0; y < kH; y += 7) {
            for (int x = 0; x < kW; x += 7)
                QVERIFY2(near(cached.pixelColor(x, y), fresh.pixelColor(x, y), 4),
                         qPrintable(QStringLiteral("t %1 pixel (%2, %3)").arg(t).arg(x).arg(y)));
        }
    }
    QCOMPARE(cache.size(), PainterRenderer::BlurCache::kCapacity);

    // The same frame again is drawn from the cache: a changed picture with the same key would show.
    const TransitionFrame last = TransitionModel::effect("blurDissolve", kSize, 0.8, 1);
    QImage again(kSize, QImage::Format_ARGB32_Premultiplied);
    again.fill(Qt::transparent);
    {
        QPainter painter(&again);
        PainterRenderer::render(painter, last, outgoing, incoming, &cache);
    }
    QCOMPARE(cache.size(), PainterRenderer::BlurCache::kCapacity);

    // Other pictures (new keys) are blurred afresh.
    QImage red(kSize, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::transparent);
    {
        QPainter painter(&red);
        PainterRenderer::render(painter, last, solid(kRed), solid(kRed), &cache);
    }
    EXPECT_AREA(red, kAll, PainterRenderer::renderImage(last, solid(kRed), solid(kRed)).pixelColor(80, 45));
    QCOMPARE(cache.size(), PainterRenderer::BlurCache::kCapacity);
}

void TestTransitionFrames::unknownNamesDrawTheCrossfade_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("unknown") << "noSuchEffect";
    QTest::newRow("empty") << "";
    QTest::newRow("wrong case") << "Push";
}

void TestTransitionFrames::unknownNamesDrawTheCrossfade()
{
    QFETCH(QString, name);
    EXPECT_AREA(renderEffect(name, 0.4), kAll, mix(kRed, kBlue, Easing::easeInOut(0.4)));
}

void TestTransitionFrames::endOfTheAnimationIsTheIncomingAlone()
{
    FrameRequest request{"dipBlack"};
    request.size = kSize;
    request.t = 1.0;
    const TransitionFrame frame = TransitionModel::frame(request);
    QCOMPARE(frame.layers.size(), std::size_t(1));
    QCOMPARE(frame.layers.front().source, FrameLayer::Source::Incoming);
    QCOMPARE(frame.layers.front().opacity, 1.0);
}

void TestTransitionFrames::progressIsClamped()
{
    EXPECT_AREA(renderEffect("push", -0.5), kAll, kRed);
    EXPECT_AREA(renderEffect("push", 1.5), kAll, kBlue);
    EXPECT_AREA(renderEffect("push", std::nan("")), kAll, kRed);
    FrameRequest request{"push"};
    request.t = 2.0;
    EXPECT_AREA(renderRequest(request), kAll, kBlue);
}

void TestTransitionFrames::missingOutgoingIsBlack()
{
    FrameRequest request{"push"};
    request.t = 0.5;
    request.hasOutgoing = false;
    const QImage image = renderRequest(request);
    EXPECT_AREA(image, QRect(0, 0, 79, kH), Qt::black);
    EXPECT_AREA(image, QRect(81, 0, 79, kH), kBlue);
    // The frame itself says black: a renderer given a picture anyway does not show it.
    for (const FrameLayer& layer : TransitionModel::frame(request).layers)
        QVERIFY(layer.source != FrameLayer::Source::Outgoing);
}

void TestTransitionFrames::overStaticLeavesTheOutgoingPlaceTransparent()
{
    // "push" has an incoming-only variant ("slideOver"); "dipBlack" has none.
    FrameRequest request{"push"};
    request.t = 0.5;
    request.overStatic = true;
    QImage image = renderRequest(request);
    EXPECT_AREA(image, QRect(0, 0, 79, kH), kNone);
    EXPECT_AREA(image, QRect(81, 0, 79, kH), kBlue);

    request.name = "crossfade";
    request.t = 0.3;
    image = renderRequest(request);
    // Only the fading-in incoming, over nothing.
    EXPECT_AREA(image, kAll, QColor(0, 0, 255, qRound(255 * Easing::easeInOut(0.3))));
}

void TestTransitionFrames::overStaticPlaysOutgoingEffectsBackwards()
{
    // "uncover" takes the outgoing apart; over a still background the incoming takes the
    // outgoing's place and the effect runs backwards, so the incoming slides in from the left.
    FrameRequest request{"uncover"};
    request.overStatic = true;
    request.t = 0.5;
    const QImage in = pattern();
    const QImage image = renderRequest(request, solid(kRed), in);
    const QString arriving = mismatchShifted(image, QRect(0, 0, 79, kH), in, -80, 0);
    QVERIFY2(arriving.isEmpty(), qPrintable(arriving));
    // The shadow band is drawn, but nothing of the outgoing.
    EXPECT_AREA(image, QRect(89, 0, 71, kH), kNone);

    request.t = 0.0;
    EXPECT_AREA(renderRequest(request, solid(kRed), in), QRect(0, 0, 79, kH), kNone);
}

void TestTransitionFrames::outOnlyTakesThePictureAwayBackwards()
{
    // "slideOver" brings the incoming in from the right, so the outgoing leaves to the right.
    FrameRequest request{"slideOver"};
    request.outOnly = true;
    const QImage out = pattern();
    request.t = 0.0;
    QString failure = mismatchShifted(renderRequest(request, out), kAll, out, 0, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    request.t = 0.25;
    const int shift = qRound(kW * (1 - Easing::easeInOut(0.75)));
    QImage image = renderRequest(request, out);
    EXPECT_AREA(image, QRect(0, 0, shift - 1, kH), kNone);
    failure = mismatchShifted(image, QRect(shift + 1, 0, kW - shift - 1, kH), out, shift, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // An effect that takes the outgoing apart plays forwards over nothing.
    request.name = "uncover";
    request.t = 0.5;
    image = renderRequest(request, out);
    failure = mismatchShifted(image, QRect(0, 0, 79, kH), out, -80, 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    EXPECT_AREA(image, QRect(89, 0, 71, kH), kNone);
}

void TestTransitionFrames::outOnlyDrawsNothingWithoutAPictureOrAtTheEnd()
{
    FrameRequest request{"slideOver"};
    request.size = kSize;
    request.outOnly = true;
    request.t = 1.0;
    QVERIFY(TransitionModel::frame(request).layers.empty());
    request.t = 0.4;
    QVERIFY(!TransitionModel::frame(request).layers.empty());
    request.hasOutgoing = false;
    QVERIFY(TransitionModel::frame(request).layers.empty());
}

void TestTransitionFrames::outgoingScaleZoomsOnlyTheOutgoing()
{
    FrameRequest request{"crossfade"};
    request.outgoingScale = 1.08;
    request.t = 0.0;
    const QImage out = pattern();
    const QImage image = renderRequest(request, out);
    // The centre stays put; the edges show pixels from further in.
    QVERIFY(near(image.pixelColor(80, 45), out.pixelColor(80, 45), 4));
    const int inset = qRound(kW * (1 - 1 / 1.08) / 2);
    QVERIFY2(near(image.pixelColor(0, 45), out.pixelColor(inset, 45), 4),
             qPrintable(describe(image.pixelColor(0, 45))));

    request.t = 0.5;
    request.size = kSize;
    for (const FrameLayer& layer : TransitionModel::frame(request).layers) {
        if (layer.source == FrameLayer::Source::Incoming)
            QCOMPARE(layer.sourceRect, QRectF(0, 0, 1, 1));
        else
            QVERIFY(layer.sourceRect.width() < 0.95);
    }
}

void TestTransitionFrames::rendererClipsEdgesHardOrSoft()
{
    TransitionFrame frame{kSize, {}};
    FrameLayer layer;
    layer.source = FrameLayer::Source::Incoming;
    layer.rect = QRectF(0, 0, kW, kH);
    QPainterPath circle;
    circle.addEllipse(QPointF(80, 45), 30.3, 30.3);
    layer.clip = FrameClip{circle, ClipEdge::Hard};
    frame.layers.push_back(layer);

    auto partial = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const int a = qAlpha(image.pixel(x, y));
                count += a > 10 && a < 245;
            }
        }
        return count;
    };
    QImage hard = render(frame, QImage(), solid(kBlue));
    QVERIFY(near(hard.pixelColor(80, 45), kBlue));
    QVERIFY(near(hard.pixelColor(80, 10), kNone));
    QVERIFY(near(hard.pixelColor(20, 45), kNone));
    QCOMPARE(partial(hard), 0);

    frame.layers.front().clip->edge = ClipEdge::Antialiased;
    QImage soft = render(frame, QImage(), solid(kBlue));
    QVERIFY(near(soft.pixelColor(80, 45), kBlue));
    QVERIFY(near(soft.pixelColor(80, 10), kNone));
    QVERIFY(partial(soft) > 20);

    // The same shapes for a fill.
    frame.layers.front().source = FrameLayer::Source::Fill;
    frame.layers.front().fill = Qt::green;
    soft = render(frame);
    QVERIFY(near(soft.pixelColor(80, 45), QColor(Qt::green)));
    QVERIFY(partial(soft) > 20);
}

void TestTransitionFrames::rendererAppliesGradientMaskBorderAndTransform()
{
    TransitionFrame frame{kSize, {}};
    FrameLayer layer;
    layer.source = FrameLayer::Source::Incoming;
    layer.rect = QRectF(0, 0, kW, kH);
    GradientMask mask;
    mask.start = QPointF(0, 0);
    mask.end = QPointF(kW, 0);
    mask.stops = {{0.0, QColor(255, 255, 255, 255)}, {0.5, QColor(255, 255, 255, 255)},
                  {0.5001, QColor(255, 255, 255, 0)}, {1.0, QColor(255, 255, 255, 0)}};
    layer.mask = mask;
    frame.layers.push_back(layer);
    QImage image = render(frame);
    EXPECT_AREA(image, QRect(0, 0, 78, kH), kBlue);
    EXPECT_AREA(image, QRect(82, 0, 78, kH), kNone);

    // A fill in a piece of the frame, moved, with a ring inside its edge.
    FrameLayer card;
    card.source = FrameLayer::Source::Fill;
    card.fill = Qt::white;
    card.rect = QRectF(10, 10, 40, 20);
    card.transform = QTransform::fromTranslate(100, 50);
    card.border = FrameBorder{QPen(QColor(Qt::black), 1)};
    frame.layers = {card};
    image = render(frame);
    EXPECT_AREA(image, QRect(10, 10, 40, 20), kNone);
    EXPECT_AREA(image, QRect(111, 61, 38, 18), Qt::white);
    EXPECT_AREA(image, QRect(110, 60, 40, 1), Qt::black);
    EXPECT_AREA(image, QRect(110, 60, 1, 20), Qt::black);
    EXPECT_AREA(image, QRect(149, 60, 1, 20), Qt::black);
    EXPECT_AREA(image, QRect(151, 60, 9, 30), kNone);
}

void TestTransitionFrames::rendererMissingPictures()
{
    const TransitionFrame frame = TransitionModel::effect("push", kSize, 0.5, 1);
    QImage image = render(frame, QImage(), solid(kBlue));
    EXPECT_AREA(image, QRect(0, 0, 79, kH), Qt::black);
    image = render(frame, solid(kRed), QImage());
    EXPECT_AREA(image, QRect(0, 0, 79, kH), kRed);
    EXPECT_AREA(image, QRect(81, 0, 79, kH), kNone);
    // Nothing outside the frame is touched, even when the painter's device is larger.
    QImage larger(kW * 2, kH, QImage::Format_ARGB32_Premultiplied);
    larger.fill(Qt::transparent);
    {
        QPainter painter(&larger);
        PainterRenderer::render(painter, frame, solid(kRed), solid(kBlue));
    }
    EXPECT_AREA(larger, QRect(kW, 0, kW, kH), kNone);
    // Rings too stay inside the frame.
    FrameLayer ring;
    ring.rect = QRectF(140, 10, 50, 20);
    ring.opacity = 1.0;
    ring.fill = Qt::white;
    ring.border = FrameBorder{QPen(QColor(Qt::black), 2)};
    {
        QPainter painter(&larger);
        PainterRenderer::render(painter, TransitionFrame{kSize, {ring}}, QImage(), QImage());
    }
    EXPECT_AREA(larger, QRect(140, 10, 2, 20), Qt::black);
    EXPECT_AREA(larger, QRect(kW, 0, kW, kH), kNone);
    QVERIFY(PainterRenderer::renderImage(TransitionFrame{}, QImage(), QImage()).isNull());
}

void TestTransitionFrames::rendererTurnsPicturesExactly_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<double>("degrees");
    QTest::addColumn<bool>("piece");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<int>("ratio");
    // An opaque (RGB32) picture turned about the vertical axis is written straight into the
    // target's pixels where it covers them wholly.
    QTest::addColumn<bool>("opaque");
    QTest::newRow("vertical axis, whole picture") << true << -35.0 << false << 1.0 << 1 << false;
    QTest::newRow("vertical axis, nearly edge-on") << true << 78.0 << false << 1.0 << 1 << false;
    QTest::newRow("horizontal axis, whole picture") << false << 40.0 << false << 1.0 << 1 << false;
    QTest::newRow("vertical axis, moved piece, half opacity") << true << 50.0 << true << 0.5 << 1 << false;
    QTest::newRow("horizontal axis, moved piece") << false << -60.0 << true << 1.0 << 1 << false;
    QTest::newRow("vertical axis, device pixel ratio 2") << true << -35.0 << false << 1.0 << 2 << false;
    QTest::newRow("horizontal axis, device pixel ratio 2") << false << 25.0 << true << 0.5 << 2 << false;
    QTest::newRow("vertical axis, opaque picture") << true << -35.0 << false << 1.0 << 1 << true;
    QTest::newRow("vertical axis, opaque, nearly edge-on") << true << 78.0 << false << 1.0 << 1 << true;
    QTest::newRow("vertical axis, opaque moved piece") << true << 50.0 << true << 1.0 << 1 << true;
    QTest::newRow("vertical axis, opaque, half opacity") << true << -20.0 << true << 0.5 << 1 << true;
    QTest::newRow("vertical axis, opaque, device pixel ratio 2") << true << 30.0 << true << 1.0 << 2 << true;
}

// A picture turned in perspective shows, at every pixel well inside it, the point of the picture
// that the inverse projection finds there (smoothly sampled), and leaves every pixel well outside
// it untouched: checked against the transform itself, not against another way of drawing.
void TestTransitionFrames::rendererTurnsPicturesExactly()
{
    QFETCH(bool, vertical);
    QFETCH(double, degrees);
    QFETCH(bool, piece);
    QFETCH(double, opacity);
    QFETCH(int, ratio);
    QFETCH(bool, opaque);
    const QRectF rect = piece ? QRectF(40, 20, 60.5, 45.5) : QRectF(0, 0, kW, kH);
    FrameLayer layer = effects::piece(FrameLayer::Source::Outgoing, QSizeF(kSize), rect);
    layer.opacity = opacity;
    QVERIFY(effects::turnInPerspective(layer, vertical ? effects::TurnAxis::Vertical : effects::TurnAxis::Horizontal,
                                       degrees, rect.center(), 0.0035));
    if (piece)
        layer.transform *= QTransform::fromTranslate(7.25, -3.5);
    QCOMPARE(layer.transform.type(), QTransform::TxProject);

    QImage target(kSize * ratio, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    target.fill(kBlue);
    {
        QPainter painter(&target);
        const QImage picture = opaque ? pattern().convertToFormat(QImage::Format_RGB32) : pattern();
        PainterRenderer::render(painter, TransitionFrame{kSize, {layer}}, picture, QImage());
    }
    const QTransform inverse = layer.transform.inverted();
    const QTransform& forward = layer.transform;
    // Where a point of the frame comes from in the layer, if the layer faces it there.
    const auto origin = [&](QPointF p, QPointF& from) {
        from = inverse.map(p);
        return forward.m13() * from.x() + forward.m23() * from.y() + forward.m33() > 0.0;
    };
    const auto inside = [&](QPointF p) {
        QPointF from;
        return origin(p, from) && rect.contains(from);
    };
    int checkedInside = 0;
    int checkedOutside = 0;
    for (int py = 0; py < target.height(); ++py) {
        for (int px = 0; px < target.width(); ++px) {
            const QPointF p((px + 0.5) / ratio, (py + 0.5) / ratio);
            // Only pixels a pixel and a half or more from the picture's edge count.
            int in = 0;
            for (const double dx : {-1.5, 0.0, 1.5}) {
                for (const double dy : {-1.5, 0.0, 1.5})
                    in += inside(p + QPointF(dx, dy)) ? 1 : 0;
            }
            const QColor actual = target.pixelColor(px, py);
            if (in == 0) {
                ++checkedOutside;
                QVERIFY2(near(actual, kBlue, 1), qPrintable(QStringLiteral("pixel (%1, %2) outside is %3")
                                                                .arg(px).arg(py).arg(describe(actual))));
            } else if (in == 9) {
                ++checkedInside;
                QPointF from;
                origin(p, from);
                const QColor expected = mix(kBlue, clampedPatternAt(from), opacity);
                QVERIFY2(near(actual, expected, 3),
                         qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4 from (%5, %6)")
                                        .arg(px).arg(py).arg(describe(actual), describe(expected))
                                        .arg(from.x()).arg(from.y())));
            }
        }
    }
    QVERIFY(checkedInside > 200 * ratio * ratio);
    QVERIFY(checkedOutside > 200 * ratio * ratio);
}

// A renderer with a cache keeps working images, transposed pictures and spare blur images from
// frame to frame. Whatever it drew before never shows through: every frame equals the same frame
// drawn afresh, also after the picture itself changed.
void TestTransitionFrames::rendererReusesItsWorkingMemoryCleanly()
{
    PainterRenderer::BlurCache cache;
    QImage outgoing = pattern();
    const QImage incoming = incomingPattern();
    const auto check = [&](const QString& name, double t) {
        const TransitionFrame frame = TransitionModel::effect(name, kSize, t, 3);
        const QImage fresh = PainterRenderer::renderImage(frame, outgoing, incoming);
        QImage kept(kSize, QImage::Format_ARGB32_Premultiplied);
        kept.fill(Qt::transparent);
        {
            QPainter painter(&kept);
            PainterRenderer::render(painter, frame, outgoing, incoming, &cache);
        }
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (!near(kept.pixelColor(x, y), fresh.pixelColor(x, y), 1))
                    return QStringLiteral("%1 at %2: pixel (%3, %4) is %5, afresh %6")
                        .arg(name).arg(t).arg(x).arg(y)
                        .arg(describe(kept.pixelColor(x, y)), describe(fresh.pixelColor(x, y)));
            }
        }
        return QString();
    };
    // Large turns, then small ones in the same working images; masks of both kinds; tiles.
    const std::vector<std::pair<QString, double>> frames{
        {"flip3d", 0.1}, {"flip3d", 0.45}, {"cube3d", 0.3}, {"cube3d", 0.8}, {"tilesFlip", 0.5},
        {"blinds", 0.4}, {"softIris", 0.6}, {"softWipe", 0.3}, {"softIris", 0.3}, {"_flipIn", 0.7},
        {"centerOut", 0.5}, {"flip3d", 0.2}};
    for (const auto& [name, t] : frames) {
        const QString failure = check(name, t);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    // The picture changes in place: the turn shows the new picture, not a kept copy of the old.
    {
        QPainter painter(&outgoing);
        painter.fillRect(QRect(0, 0, kW / 2, kH), Qt::white);
    }
    for (const auto& [name, t] : {std::pair<QString, double>{"flip3d", 0.2}, {"cube3d", 0.3}}) {
        const QString failure = check(name, t);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
}

void TestTransitionFrames::rendererSoftMasksKeepFadeAndDrop_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("opacity");
    // 0: across to the right, 1: up the frame, 2: radial, 3: diagonal, 4: rising alpha, 5: all kept,
    // 6: ends half kept, before the frame's end, 7: radial ending half kept
    QTest::newRow("linear across") << 0 << 1.0;
    QTest::newRow("linear across, half opacity") << 0 << 0.5;
    QTest::newRow("linear upwards") << 1 << 1.0;
    QTest::newRow("radial") << 2 << 1.0;
    QTest::newRow("radial, 0.7 opacity") << 2 << 0.7;
    QTest::newRow("diagonal") << 3 << 1.0;
    QTest::newRow("alpha rising along the gradient") << 4 << 0.6;
    QTest::newRow("kept everywhere") << 5 << 1.0;
    QTest::newRow("half kept beyond its end") << 6 << 1.0;
    QTest::newRow("radial, half kept beyond its end") << 7 << 1.0;
}

// A layer under a soft mask shows at every pixel in the proportion the gradient gives at the
// pixel's centre, whatever the gradient's direction and shape, with no seam where the parts the
// mask keeps whole meet the parts it keeps partly.
void TestTransitionFrames::rendererSoftMasksKeepFadeAndDrop()
{
    QFETCH(int, kind);
    QFETCH(double, opacity);
    const QColor kept(255, 255, 255, 255);
    const QColor dropped(255, 255, 255, 0);
    GradientMask mask;
    mask.stops = {{0.0, kept}, {0.3, kept}, {0.7, dropped}, {1.0, dropped}};
    switch (kind) {
    case 0:
        mask.start = QPointF(10, 0);
        mask.end = QPointF(150, 0);
        break;
    case 1:
        mask.start = QPointF(0, 85);
        mask.end = QPointF(0, 5);
        break;
    case 2:
        mask.kind = GradientMask::Kind::Radial;
        mask.center = QPointF(70.3, 40.6);
        mask.radius = 60;
        break;
    case 3:
        mask.start = QPointF(0, 0);
        mask.end = QPointF(kW, kH);
        break;
    case 4:
        mask.start = QPointF(0, 0);
        mask.end = QPointF(kW, 0);
        mask.stops = {{0.0, dropped}, {0.5, kept}, {1.0, kept}};
        break;
    case 5:
        mask.start = QPointF(0, 0);
        mask.end = QPointF(kW, 0);
        mask.stops = {{0.0, kept}, {1.0, kept}};
        break;
    case 6:
        mask.start = QPointF(0, 0);
        mask.end = QPointF(kW / 3.0, 0);
        mask.stops = {{0.0, kept}, {0.5, QColor(255, 255, 255, 128)}, {1.0, QColor(255, 255, 255, 128)}};
        break;
    default:
        mask.kind = GradientMask::Kind::Radial;
        mask.center = QPointF(80, 45);
        mask.radius = 20;
        mask.stops = {{0.0, kept}, {0.5, kept}, {1.0, QColor(255, 255, 255, 128)}};
        break;
    }
    // The alpha the gradient gives at a point, padded beyond its ends.
    const auto keptAt = [&](QPointF p) {
        qreal t = 0.0;
        if (mask.kind == GradientMask::Kind::Radial) {
            t = QLineF(mask.center, p).length() / mask.radius;
        } else {
            const QPointF axis = mask.end - mask.start;
            t = QPointF::dotProduct(p - mask.start, axis) / QPointF::dotProduct(axis, axis);
        }
        t = std::clamp(t, 0.0, 1.0);
        for (qsizetype i = 1; i < mask.stops.size(); ++i) {
            const QGradientStop& a = mask.stops[i - 1];
            const QGradientStop& b = mask.stops[i];
            if (t <= b.first) {
                const qreal f = b.first > a.first ? (t - a.first) / (b.first - a.first) : 1.0;
                return (a.second.alphaF() * (1 - f) + b.second.alphaF() * f);
            }
        }
        return qreal(mask.stops.back().second.alphaF());
    };
    FrameLayer under = effects::fill(kRed, QRectF(QPointF(0, 0), QSizeF(kSize)));
    FrameLayer over = effects::picture(FrameLayer::Source::Incoming, QSizeF(kSize));
    over.mask = mask;
    over.opacity = opacity;
    const QImage image = render(TransitionFrame{kSize, {under, over}});
    int partial = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const qreal k = keptAt(QPointF(x + 0.5, y + 0.5));
            partial += k > 0.05 && k < 0.95;
            const QColor expected = mix(kRed, kBlue, k * opacity);
            QVERIFY2(near(image.pixelColor(x, y), expected, 5),
                     qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                    .arg(x).arg(y).arg(describe(image.pixelColor(x, y)), describe(expected))));
        }
    }
    if (kind < 5)
        QVERIFY(partial > 100);
}

void TestTransitionFrames::rendererBlursPicturesOfAnySizeAlike_data()
{
    QTest::addColumn<double>("sigma");
    QTest::newRow("full size") << 1.5;
    QTest::newRow("reduced") << 5.0;
}

// A blurred layer looks the same whether its picture has the frame's size (blurred straight from
// the picture) or another size (drawn into the frame first), and so does a picture with
// transparency.
void TestTransitionFrames::rendererBlursPicturesOfAnySizeAlike()
{
    QFETCH(double, sigma);
    QImage step(kSize, QImage::Format_ARGB32_Premultiplied);
    step.fill(Qt::transparent);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW / 2; ++x)
            step.setPixelColor(x, y, QColor(255, 128, 0));
    }
    FrameLayer layer = effects::picture(FrameLayer::Source::Outgoing, QSizeF(kSize));
    layer.blurSigma = sigma;
    const TransitionFrame frame{kSize, {layer}};
    const QImage direct = render(frame, step);
    const QImage doubled = render(frame, step.scaled(kSize * 2));
    for (int y = 0; y < kH; y += 3) {
        for (int x = 0; x < kW; ++x)
            QVERIFY2(near(direct.pixelColor(x, y), doubled.pixelColor(x, y), 3),
                     qPrintable(QStringLiteral("pixel (%1, %2) is %3 from the frame-size picture, %4 from the larger")
                                    .arg(x).arg(y)
                                    .arg(describe(direct.pixelColor(x, y)), describe(doubled.pixelColor(x, y)))));
    }
    // The transparent half fades in as the Gaussian says, premultiplied colour with it.
    for (int x = 60; x < 100; ++x) {
        const double d = (kW / 2.0 - (x + 0.5)) / sigma;
        const int alpha = qRound(255 * 0.5 * (1 + std::erf(d / std::sqrt(2.0))));
        const QRgb pixel = direct.pixel(x, kH / 2);
        QVERIFY2(std::abs(qAlpha(pixel) - alpha) <= 4 && std::abs(qRed(pixel) - qAlpha(pixel)) <= 2,
                 qPrintable(QStringLiteral("pixel (%1) is %2, expected alpha %3").arg(x).arg(pixel, 8, 16).arg(alpha)));
    }
}

void TestTransitionFrames::rendererSkipsOnlyWhatIsCovered_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : allEffectNames())
        QTest::newRow(qPrintable(name)) << name;
}

// A layer is not drawn where opaque layers above it cover it entirely. Drawn whole, a frame of
// opaque pictures looks as its layers laid one after the other, each drawn alone (so nothing is
// ever skipped), at every stage of every transition. A pixel left out wrongly would differ by
// far more than the few steps QPainter's antialiased edges may move under a clip of several
// rectangles.
void TestTransitionFrames::rendererSkipsOnlyWhatIsCovered()
{
    QFETCH(QString, name);
    const QImage outgoing = pattern().convertToFormat(QImage::Format_RGB32);
    const QImage incoming = incomingPattern().convertToFormat(QImage::Format_RGB32);
    for (const double t : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        const TransitionFrame frame = TransitionModel::effect(name, kSize, t, 11);
        const std::optional<QString> difference =
            firstDifference(render(frame, outgoing, incoming), layerByLayer(frame, outgoing, incoming), 4);
        QVERIFY2(!difference, qPrintable(QStringLiteral("t = %1, drawn whole against layer by layer, ").arg(t)
                                         + difference.value_or(QString())));
    }
}

// An opaque turned picture under a smaller opaque piece is drawn around the piece (its clip then
// has a hole), the same as when the two are laid one after the other.
void TestTransitionFrames::rendererDrawsTurnedPicturesAroundCoveredParts()
{
    const QImage outgoing = pattern().convertToFormat(QImage::Format_RGB32);
    const QImage incoming = incomingPattern().convertToFormat(QImage::Format_RGB32);
    FrameLayer turned = effects::picture(FrameLayer::Source::Outgoing, QSizeF(kSize));
    QVERIFY(effects::turnInPerspective(turned, effects::TurnAxis::Vertical, -30.0, QPointF(kW / 2.0, kH / 2.0),
                                       0.0035));
    const FrameLayer cover = effects::piece(FrameLayer::Source::Incoming, QSizeF(kSize), QRectF(50, 30, 40, 20));
    const TransitionFrame frame{kSize, {turned, cover}};
    const std::optional<QString> difference =
        firstDifference(render(frame, outgoing, incoming), layerByLayer(frame, outgoing, incoming), 1);
    QVERIFY2(!difference, qPrintable(QStringLiteral("drawn whole against layer by layer, ") + difference.value_or(QString())));
}

QTEST_MAIN(TestTransitionFrames)
#include "tst_transition_frames.moc"
