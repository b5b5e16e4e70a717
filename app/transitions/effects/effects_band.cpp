#include "transitions/effects/effects.h"
#include "transitions/seeded_random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace qb::effects {

namespace {

using Source = FrameLayer::Source;

// Glitch: bands jitter around a hard cut at the middle, strongest there and gone 0.32 away.
constexpr double kGlitchReach = 0.32;
constexpr double kNoIntensity = 1e-9;
constexpr int kGlitchBands = 12;
constexpr int kGlitchPatterns = 40;  // the pattern jumps this many times over the transition
constexpr quint64 kGlitchSeedFactor = 31;
constexpr double kBandMinHeight = 0.02;
constexpr double kBandHeightRange = 0.11;
constexpr double kBandShift = 0.19;
constexpr double kBarOpacity = 0.3;
const QColor kCyan(0, 229, 255);
const QColor kMagenta(255, 43, 214);
constexpr double kCyanHeight = 0.017;
constexpr double kMagentaHeight = 0.028;

// Ripple: horizontal strips swaying on a sine, the swing swelling and settling with sin(πt).
constexpr int kRippleStrips = 32;
constexpr double kRippleAmplitude = 0.04;
constexpr double kRippleWaveLength = 18.0;
constexpr double kRippleSpeed = 22.0;

void glitchFrame(const EffectInput& in, std::vector<FrameLayer>& out, bool incomingBands)
{
    const double w = in.size.width();
    const double h = in.size.height();
    const bool cut = in.t >= 0.5;
    const Source base = cut ? Source::Incoming : Source::Outgoing;
    const Source other = cut ? Source::Outgoing : Source::Incoming;
    out.push_back(picture(base, in.size));
    const double k = std::clamp(1.0 - std::abs(in.t - 0.5) / kGlitchReach, 0.0, 1.0);
    // At 0.82, 0.82 - 0.5 comes out a hair below 0.32 in floating point: an intensity that small
    // is the end of the glitch, not a last frame of bands.
    if (k <= kNoIntensity)
        return;
    const quint64 step = quint64(std::floor(kGlitchPatterns * in.t));
    SeededRandom random(quint64(in.seed) * kGlitchSeedFactor + step);
    for (int i = 0; i < kGlitchBands; ++i) {
        const double r1 = random.draw();
        const double r2 = random.draw();
        const double r3 = random.draw();
        const bool c = random.coin();
        const Source source = incomingBands ? Source::Incoming : c ? base : other;
        const QRectF band(0, r1 * h, w, (kBandMinHeight + kBandHeightRange * r2) * h);
        FrameLayer layer = piece(source, in.size, band);
        layer.transform = QTransform::fromTranslate((r3 - 0.5) * kBandShift * w * k, 0);
        out.push_back(layer);
    }
    const double r4 = random.draw();
    out.push_back(fill(kCyan, QRectF(0, r4 * h, w, kCyanHeight * h), kBarOpacity * k));
    const double r5 = random.draw();
    out.push_back(fill(kMagenta, QRectF(0, r5 * h, w, kMagentaHeight * h), kBarOpacity * k));
}

void glitch(const EffectInput& in, std::vector<FrameLayer>& out)
{
    glitchFrame(in, out, false);
}

void glitchIn(const EffectInput& in, std::vector<FrameLayer>& out)
{
    glitchFrame(in, out, true);
}

// A wavy copy of a picture: its horizontal strips, each shifted by direction × A × a sine that
// travels down the strips over time. The strips meet on whole pixel rows without overlapping:
// the incoming's copy is translucent, and a row painted by two strips would show as a darker
// line across the picture.
void wavy(const EffectInput& in, std::vector<FrameLayer>& out, Source source, double direction,
          qreal opacity)
{
    const double w = in.size.width();
    const double strip = in.size.height() / kRippleStrips;
    const double amplitude = kRippleAmplitude * w * std::sin(std::numbers::pi * in.t);
    for (int i = 0; i < kRippleStrips; ++i) {
        const double top = std::round(i * strip);
        const double bottom = std::round((i + 1) * strip);
        if (!(bottom > top))
            continue;
        FrameLayer layer = piece(source, in.size, QRectF(0, top, w, bottom - top));
        const double phase = kRippleWaveLength * i / kRippleStrips + kRippleSpeed * in.t;
        layer.transform = QTransform::fromTranslate(direction * amplitude * std::sin(phase), 0);
        layer.opacity = opacity;
        out.push_back(layer);
    }
}

void rippleFrame(const EffectInput& in, std::vector<FrameLayer>& out, bool outgoingWaves)
{
    out.push_back(picture(Source::Outgoing, in.size));
    if (outgoingWaves)
        wavy(in, out, Source::Outgoing, 1.0, 1.0);
    if (in.x > 0.0)
        wavy(in, out, Source::Incoming, -1.0, in.x);
}

void ripple(const EffectInput& in, std::vector<FrameLayer>& out)
{
    rippleFrame(in, out, true);
}

void rippleIn(const EffectInput& in, std::vector<FrameLayer>& out)
{
    rippleFrame(in, out, false);
}

struct Named {
    const char* name;
    EffectFn fn;
};

constexpr std::array<Named, 4> kBands{{
    {"glitch", &glitch},
    {"_glitchIn", &glitchIn},
    {"ripple", &ripple},
    {"_rippleIn", &rippleIn},
}};

} // namespace

EffectFn bandEffect(const QString& name)
{
    for (const Named& entry : kBands) {
        if (name == QLatin1String(entry.name))
            return entry.fn;
    }
    return nullptr;
}

} // namespace qb::effects
