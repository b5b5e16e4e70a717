#pragma once

#include <QMatrix4x4>

namespace qb {

// Easing curves and small progress helpers of the transitions. Curves take a progress in 0..1
// (values outside are clamped, a NaN counts as 0) and map 0 to 0 and 1 to 1.
class Easing {
public:
    enum class Curve {
        Linear,
        EaseInOut,
        EaseIn,
        EaseOut,
        EaseInCubic,
        EaseOutCubic,
        EaseInOutCubic,
        EaseOutBack,
        BounceOut,
    };

    static constexpr double kDefaultPerspective = 0.0012;

    static double apply(Curve curve, double t);

    // The cubic Bézier easing through (0, 0), (x1, y1), (x2, y2), (1, 1), evaluated at x = t:
    // the curve parameter is solved for x (Newton steps, bisection when they do not converge),
    // then y is returned. x1 and x2 must lie in 0..1 so that x grows with the parameter.
    static double cubicBezier(double x1, double y1, double x2, double y2, double t);

    static double easeInOut(double t) { return cubicBezier(0.42, 0.0, 0.58, 1.0, t); }
    static double easeIn(double t) { return cubicBezier(0.42, 0.0, 1.0, 1.0, t); }
    static double easeOut(double t) { return cubicBezier(0.0, 0.0, 0.58, 1.0, t); }
    static double easeInCubic(double t) { return cubicBezier(0.55, 0.055, 0.675, 0.19, t); }
    static double easeOutCubic(double t) { return cubicBezier(0.215, 0.61, 0.355, 1.0, t); }
    static double easeInOutCubic(double t) { return cubicBezier(0.645, 0.045, 0.355, 1.0, t); }
    // Overshoots above 1 before settling at 1.
    static double easeOutBack(double t) { return cubicBezier(0.175, 0.885, 0.32, 1.275, t); }
    // Four bounces, touching 1 at each bounce and at the end.
    static double bounceOut(double t);

    // Progress through the window [start, start + length] of t, clamped to 0..1. An empty or
    // negative window is a step: 1 from start on, 0 before.
    static double seg(double t, double start, double length);

    // The identity with the perspective entry (row 3, column 2, counted from 0) set to p, so
    // that a point's w becomes 1 + p·z.
    static QMatrix4x4 persp(double p = kDefaultPerspective);
};

} // namespace qb
