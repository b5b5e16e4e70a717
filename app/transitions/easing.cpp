/*
 * Turns a raw progress value into an eased one, along cubic Bézier curves or a piecewise bounce,
 * and supplies a time-window ramp and a perspective matrix. A Bézier curve gives both x and y as
 * functions of a separate parameter, so cubicBezier first searches for the parameter whose x
 * equals the progress, then evaluates y there. The curves clamp their input first, and no state is
 * kept between calls.
 */
#include "easing.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

constexpr double kEpsilon = 1e-9;
constexpr int kNewtonSteps = 8;
constexpr int kBisectionSteps = 64;

double clamp01(double t)
{
    // std::clamp would hand a NaN straight back, so it is caught first.
    if (std::isnan(t))
        return 0.0;
    return std::clamp(t, 0.0, 1.0);
}

// One coordinate of the Bézier with end points 0 and 1 and inner control points a and b.
double bezier(double a, double b, double s)
{
    const double r = 1.0 - s;
    return 3.0 * r * r * s * a + 3.0 * r * s * s * b + s * s * s;
}

// The derivative of bezier by s, which Newton's step divides by.
double bezierSlope(double a, double b, double s)
{
    const double r = 1.0 - s;
    return 3.0 * r * r * a + 6.0 * r * s * (b - a) + 3.0 * s * s * (1.0 - b);
}

// The curve parameter whose x equals x.
double solveForX(double x1, double x2, double x)
{
    double s = x;
    for (int i = 0; i < kNewtonSteps; ++i) {
        const double error = bezier(x1, x2, s) - x;
        if (std::abs(error) < kEpsilon)
            return s;
        const double slope = bezierSlope(x1, x2, s);
        if (std::abs(slope) < 1e-6)
            break;
        s -= error / slope;
        if (s < 0.0 || s > 1.0)
            break;
    }
    // Newton left the interval or stalled on a flat spot: bisect, x grows with s on [0, 1].
    double low = 0.0;
    double high = 1.0;
    // The first probe is x itself, not the midpoint; each pass then narrows [low, high] around the
    // solution.
    s = x;
    for (int i = 0; i < kBisectionSteps; ++i) {
        const double value = bezier(x1, x2, s);
        if (std::abs(value - x) < kEpsilon)
            break;
        if (value < x)
            low = s;
        else
            high = s;
        s = 0.5 * (low + high);
    }
    return s;
}

} // namespace

double Easing::apply(Curve curve, double t)
{
    switch (curve) {
    case Curve::Linear:
        return clamp01(t);
    case Curve::EaseInOut:
        return easeInOut(t);
    case Curve::EaseIn:
        return easeIn(t);
    case Curve::EaseOut:
        return easeOut(t);
    case Curve::EaseInCubic:
        return easeInCubic(t);
    case Curve::EaseOutCubic:
        return easeOutCubic(t);
    case Curve::EaseInOutCubic:
        return easeInOutCubic(t);
    case Curve::EaseOutBack:
        return easeOutBack(t);
    case Curve::BounceOut:
        return bounceOut(t);
    }
    return clamp01(t);
}

double Easing::cubicBezier(double x1, double y1, double x2, double y2, double t)
{
    const double x = clamp01(t);
    // The ends are returned exactly, free of the solver's tolerance.
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    return bezier(y1, y2, solveForX(x1, x2, x));
}

double Easing::bounceOut(double t)
{
    // k equals d squared, so the first parabola reaches 1 at x = 1/d and the later arcs meet at 1
    // too. For t = 0.5 the second arc applies: v is about -0.04545, giving 0.015625 + 0.75 =
    // 0.765625.
    constexpr double k = 7.5625;
    constexpr double d = 2.75;
    const double x = clamp01(t);
    if (x < 1.0 / d)
        return k * x * x;
    if (x < 2.0 / d) {
        const double v = x - 1.5 / d;
        return k * v * v + 0.75;
    }
    if (x < 2.5 / d) {
        const double v = x - 2.25 / d;
        return k * v * v + 0.9375;
    }
    const double v = x - 2.625 / d;
    return k * v * v + 0.984375;
}

double Easing::seg(double t, double start, double length)
{
    // Keeps a zero length out of the division below. Otherwise seg(0.5, 0.2, 0.4) gives 0.3 / 0.4
    // = 0.75.
    if (length <= 0.0)
        return t >= start ? 1.0 : 0.0;
    return clamp01((t - start) / length);
}

QMatrix4x4 Easing::persp(double p)
{
    QMatrix4x4 matrix;
    matrix(3, 2) = static_cast<float>(p);
    return matrix;
}

} // namespace qb
