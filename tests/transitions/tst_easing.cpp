/*
 * Checks the easing curves, the time window function and the perspective matrix against values
 * worked out apart from the code under test. The curve tests run from data tables: a _data() slot
 * fills the rows and the slot of the same name fetches one row per run. Bézier curves are checked
 * by computing a point from its parameter and asking for the same point by its x. Other tests
 * check properties over a sweep of times, such as never falling, mirroring and staying in range.
 * The tests share no state, so their order does not matter.
 */
#include "transitions/easing.h"

#include <QVector3D>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace qb;
using Curve = Easing::Curve;

// Lets the enum be a column type in the data tables. The macro has to stand outside any namespace,
// hence the full name.
Q_DECLARE_METATYPE(qb::Easing::Curve)

namespace {

// Wide enough for the table of known values, where figures are rounded to seven decimals (an error
// of at most 5e-8).
constexpr double kTolerance = 1e-6;

struct Controls {
    double x1, y1, x2, y2;
};

// The test's own copy of the control points, to be kept equal to those of the curves. The default
// is the straight line, which is right for Linear only: BounceOut is no Bézier curve and must not
// be looked up here.
Controls controlsOf(Curve curve)
{
    switch (curve) {
    case Curve::EaseInOut: return {0.42, 0.0, 0.58, 1.0};
    case Curve::EaseIn: return {0.42, 0.0, 1.0, 1.0};
    case Curve::EaseOut: return {0.0, 0.0, 0.58, 1.0};
    case Curve::EaseInCubic: return {0.55, 0.055, 0.675, 0.19};
    case Curve::EaseOutCubic: return {0.215, 0.61, 0.355, 1.0};
    case Curve::EaseInOutCubic: return {0.645, 0.045, 0.355, 1.0};
    case Curve::EaseOutBack: return {0.175, 0.885, 0.32, 1.275};
    default: return {0.0, 0.0, 1.0, 1.0};
    }
}

// A point of the curve straight from its parameter, independent of any solving.
double bernstein(double a, double b, double s)
{
    // One coordinate of a cubic Bézier from 0 to 1; the start point's term is zero and left out.
    // Ease-in at s = 0.5 has x = 0.375 * 0.42 + 0.375 * 1 + 0.125 = 0.6575 and y = 0 + 0.375 +
    // 0.125 = 0.5.
    return 3 * (1 - s) * (1 - s) * s * a + 3 * (1 - s) * s * s * b + s * s * s;
}

// Every curve; without the overshooting ones (back and bounce) only those that never fall.
void addCurves(bool withOvershooting = true)
{
    QTest::addColumn<Curve>("curve");
    QTest::newRow("linear") << Curve::Linear;
    QTest::newRow("ease-in-out") << Curve::EaseInOut;
    QTest::newRow("ease-in") << Curve::EaseIn;
    QTest::newRow("ease-out") << Curve::EaseOut;
    QTest::newRow("ease-in-cubic") << Curve::EaseInCubic;
    QTest::newRow("ease-out-cubic") << Curve::EaseOutCubic;
    QTest::newRow("ease-in-out-cubic") << Curve::EaseInOutCubic;
    // The two curves below rise above 1 or fall back between touches, so they would fail a test
    // for steady growth.
    if (!withOvershooting)
        return;
    QTest::newRow("ease-out-back") << Curve::EaseOutBack;
    QTest::newRow("bounce-out") << Curve::BounceOut;
}

} // namespace

class TstEasing : public QObject {
    Q_OBJECT

private slots:
    void endpointsAndClamping_data() { addCurves(); }

    void endpointsAndClamping()
    {
        QFETCH(Curve, curve);
        // QCOMPARE is fuzzy relative to the smaller value, so against 0.0 it accepts nothing but
        // an exact zero.
        QCOMPARE(Easing::apply(curve, 0.0), 0.0);
        QCOMPARE(Easing::apply(curve, 1.0), 1.0);
        QCOMPARE(Easing::apply(curve, -0.5), 0.0);
        QCOMPARE(Easing::apply(curve, 1.5), 1.0);
        // NaN fails every ordered comparison, so a plain clamp could let it through; it has to
        // count as the start.
        QCOMPARE(Easing::apply(curve, std::numeric_limits<double>::quiet_NaN()), 0.0);
        QCOMPARE(Easing::apply(curve, std::numeric_limits<double>::infinity()), 1.0);
    }

    void knownValues_data()
    {
        QTest::addColumn<Curve>("curve");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("expected");

        QTest::newRow("ease-in-out 0.25") << Curve::EaseInOut << 0.25 << 0.1291619;
        QTest::newRow("ease-in-out 0.5") << Curve::EaseInOut << 0.5 << 0.5;
        QTest::newRow("ease-in-out 0.75") << Curve::EaseInOut << 0.75 << 0.8708381;
        QTest::newRow("ease-in 0.5") << Curve::EaseIn << 0.5 << 0.3153568;
        QTest::newRow("ease-out 0.5") << Curve::EaseOut << 0.5 << 0.6846432;
        QTest::newRow("ease-in-cubic 0.5") << Curve::EaseInCubic << 0.5 << 0.1452684;
        QTest::newRow("ease-out-cubic 0.25") << Curve::EaseOutCubic << 0.25 << 0.6003001;
        // Not 0.5, as this curve is not symmetric: x = 0.5 lies at s = 0.5, where y = 0.375 *
        // (0.045 + 1) + 0.125 = 0.516875.
        QTest::newRow("ease-in-out-cubic 0.5") << Curve::EaseInOutCubic << 0.5 << 0.5168750;
        QTest::newRow("ease-out-back overshoots") << Curve::EaseOutBack << 0.75 << 1.0758749;
        // The first arc is 7.5625 * t * t, with 7.5625 = 2.75 squared: 0.2 gives 0.3025 and 1 /
        // 2.75 gives 1. The next arc is centred on 1.5 / 2.75 and raised by 0.75, so 0.5 gives
        // 0.015625 + 0.75.
        QTest::newRow("bounce-out 0.2") << Curve::BounceOut << 0.2 << 0.3025;
        QTest::newRow("bounce-out first touch") << Curve::BounceOut << 1 / 2.75 << 1.0;
        QTest::newRow("bounce-out 0.5") << Curve::BounceOut << 0.5 << 0.765625;
        QTest::newRow("bounce-out second touch") << Curve::BounceOut << 2 / 2.75 << 1.0;
        QTest::newRow("bounce-out 0.8") << Curve::BounceOut << 0.8 << 0.94;
        QTest::newRow("bounce-out third touch") << Curve::BounceOut << 2.5 / 2.75 << 1.0;
        QTest::newRow("bounce-out 0.95") << Curve::BounceOut << 0.95 << 0.98453125;
    }

    void knownValues()
    {
        QFETCH(Curve, curve);
        QFETCH(double, t);
        QFETCH(double, expected);
        const double value = Easing::apply(curve, t);
        // Ten digits, because the default six could hide a difference near the tolerance.
        QVERIFY2(std::abs(value - expected) < kTolerance, qPrintable(QString::number(value, 'g', 10)));
    }

    // Any point of a Bézier curve taken from its parameter must be found again from its x,
    // including the flat ends where the solver's Newton steps stall (ease-out near 0, ease-in
    // near 1).
    void bezierFindsPointsOfTheCurve_data()
    {
        QTest::addColumn<Curve>("curve");
        QTest::addColumn<double>("s");
        // Both arrays and the loop's count of 7 go together by index; a new curve needs a change
        // in all three and in controlsOf().
        const Curve curves[] = {Curve::EaseInOut, Curve::EaseIn, Curve::EaseOut, Curve::EaseInCubic,
                                Curve::EaseOutCubic, Curve::EaseInOutCubic, Curve::EaseOutBack};
        const char* names[] = {"ease-in-out", "ease-in", "ease-out", "ease-in-cubic",
                               "ease-out-cubic", "ease-in-out-cubic", "ease-out-back"};
        for (int i = 0; i < 7; ++i) {
            // The parameters crowd towards both ends. For ease-out, s = 0.001 gives x of about
            // 1.74e-6 and y of about 3.0e-6, so a solver that simply returned 0 there would miss
            // by more than the tolerance.
            for (double s : {0.001, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 0.999})
                QTest::addRow("%s s=%g", names[i], s) << curves[i] << s;
        }
    }

    void bezierFindsPointsOfTheCurve()
    {
        QFETCH(Curve, curve);
        QFETCH(double, s);
        const Controls c = controlsOf(curve);
        const double x = bernstein(c.x1, c.x2, s);
        const double y = bernstein(c.y1, c.y2, s);
        const double value = Easing::apply(curve, x);
        QVERIFY2(std::abs(value - y) < kTolerance,
                 qPrintable(QStringLiteral("x=%1 got %2 want %3").arg(x).arg(value, 0, 'g', 10).arg(y, 0, 'g', 10)));
        // Ties the named curve to the control points above far more tightly than the tolerance
        // does.
        QCOMPARE(Easing::cubicBezier(c.x1, c.y1, c.x2, c.y2, x), value);
    }

    void monotonicCurvesNeverFall_data() { addCurves(false); }

    void monotonicCurvesNeverFall()
    {
        QFETCH(Curve, curve);
        double previous = 0.0;
        for (int i = 1; i <= 2000; ++i) {
            const double t = i / 2000.0;
            const double value = Easing::apply(curve, t);
            // The slack absorbs rounding in the solver, which may differ slightly between
            // neighbouring times.
            QVERIFY2(value >= previous - 1e-12, qPrintable(QStringLiteral("falls at t=%1").arg(t)));
            QVERIFY(value <= 1.0 + 1e-12);
            previous = value;
        }
    }

    void easeInAndOutMirrorEachOther()
    {
        for (int i = 0; i <= 100; ++i) {
            const double t = i / 100.0;
            // Turning ease-in's control points half round the centre (0.5, 0.5) gives ease-out's:
            // (0.42, 0) becomes (0.58, 1) and (1, 1) becomes (0, 0). Ease-in-out turns into
            // itself, so its values at t and 1 - t add up to 1.
            QVERIFY(std::abs(Easing::easeOut(t) - (1.0 - Easing::easeIn(1.0 - t))) < kTolerance);
            QVERIFY(std::abs(Easing::easeInOut(t) + Easing::easeInOut(1.0 - t) - 1.0) < kTolerance);
        }
    }

    void easeOutBackOvershootsThenSettles()
    {
        double peak = 0.0;
        for (int i = 0; i <= 1000; ++i)
            peak = std::max(peak, Easing::easeOutBack(i / 1000.0));
        // A range rather than a value, since the sweep need not hit the exact top; the table above
        // already has 1.0758749 at 0.75.
        QVERIFY(peak > 1.05);
        QVERIFY(peak < 1.2);
        QCOMPARE(Easing::easeOutBack(1.0), 1.0);
    }

    void bounceOutIsContinuous()
    {
        // The pieces meet: just below each branch boundary the curve is already at the bounce.
        for (double boundary : {1 / 2.75, 2 / 2.75, 2.5 / 2.75}) {
            // The slope at the first touch is 2 * 7.5625 / 2.75 = 5.5, so a step of 1e-9 moves the
            // value by about 5.5e-9, far inside the tolerance.
            QVERIFY(std::abs(Easing::bounceOut(boundary - 1e-9) - 1.0) < kTolerance);
            QVERIFY(std::abs(Easing::bounceOut(boundary + 1e-9) - 1.0) < kTolerance);
        }
        for (int i = 0; i <= 1000; ++i) {
            const double value = Easing::bounceOut(i / 1000.0);
            QVERIFY(value >= 0.0 && value <= 1.0 + 1e-12);
        }
    }

    void seg_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("expected");

        QTest::newRow("before the window") << 0.1 << 0.25 << 0.5 << 0.0;
        QTest::newRow("at the start") << 0.25 << 0.25 << 0.5 << 0.0;
        // (0.5 - 0.25) / 0.5 = 0.5: the share of the window that has passed.
        QTest::newRow("middle") << 0.5 << 0.25 << 0.5 << 0.5;
        QTest::newRow("at the end") << 0.75 << 0.25 << 0.5 << 1.0;
        QTest::newRow("after the window") << 1.0 << 0.25 << 0.5 << 1.0;
        QTest::newRow("window from zero") << 0.3 << 0.0 << 0.6 << 0.5;
        // With a length of zero or less the window is a step: 0 before the start and 1 from the
        // start on, without dividing by the length.
        QTest::newRow("empty window at start") << 0.3 << 0.3 << 0.0 << 1.0;
        QTest::newRow("empty window before start") << 0.2999 << 0.3 << 0.0 << 0.0;
        QTest::newRow("negative window after start") << 0.5 << 0.3 << -0.1 << 1.0;
        QTest::newRow("negative window before start") << 0.2 << 0.3 << -0.1 << 0.0;
    }

    void seg()
    {
        QFETCH(double, t);
        QFETCH(double, start);
        QFETCH(double, length);
        QFETCH(double, expected);
        QVERIFY(std::abs(Easing::seg(t, start, length) - expected) < 1e-12);
    }

    void perspDefault()
    {
        const QMatrix4x4 m = Easing::persp();
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 4; ++col) {
                // The identity plus one entry in the bottom row, which adds 0.0012 * z to w.
                const float expected = row == 3 && col == 2 ? 0.0012f : (row == col ? 1.0f : 0.0f);
                QCOMPARE(m(row, col), expected);
            }
        }
    }

    void perspDividesByDepth()
    {
        // Mapping a QVector3D divides all three coordinates by w, so z shrinks too: 200 / 1.2 is
        // about 166.7.
        const QVector3D mapped = Easing::persp(0.001).map(QVector3D(100, 50, 200));
        // w = 1 + 0.001 * 200
        QVERIFY(qFuzzyCompare(mapped.x(), 100.0f / 1.2f));
        QVERIFY(qFuzzyCompare(mapped.y(), 50.0f / 1.2f));
        QVERIFY(qFuzzyCompare(mapped.z(), 200.0f / 1.2f));

        // At z = 0, w stays 1 whatever the strength, so points in the picture's own plane do not
        // move.
        const QVector3D flat = Easing::persp(0.8 / 1920).map(QVector3D(10, 20, 0));
        QCOMPARE(flat, QVector3D(10, 20, 0));
        QVERIFY(Easing::persp(0.0).isIdentity());
    }
};

// No application object is created, as the tests need no event loop. The moc include has to follow
// because the test class is declared in this source file.
QTEST_APPLESS_MAIN(TstEasing)
#include "tst_easing.moc"
