#pragma once

// Shared helpers of the transition frame tests: small solid or patterned pictures, rendering a
// frame of an effect or a request, and pixel comparisons with a failure message that names the
// first wrong pixel.

#include "transitions/easing.h"
#include "transitions/painter_renderer.h"
#include "transitions/transition_model.h"

#include <QtTest>

#include <cmath>

namespace qb::frametest {


constexpr int kW = 160;
constexpr int kH = 90;
constexpr int kTolerance = 3;

const QSize kSize(kW, kH);

inline QImage solid(QColor colour)
{
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Every pixel tells where it came from: red grows with the column, green with the row.
inline QImage pattern()
{
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            image.setPixelColor(x, y, QColor(60 + x, 2 * y, 0));
    }
    return image;
}

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kNone(0, 0, 0, 0);

inline QImage render(const TransitionFrame& frame, const QImage& outgoing = solid(kRed),
              const QImage& incoming = solid(kBlue))
{
    return PainterRenderer::renderImage(frame, outgoing, incoming);
}

inline QImage renderEffect(const QString& name, double t, const QImage& outgoing = solid(kRed),
                    const QImage& incoming = solid(kBlue))
{
    return render(TransitionModel::effect(name, kSize, t, 7), outgoing, incoming);
}

inline QImage renderRequest(FrameRequest request, const QImage& outgoing = solid(kRed),
                     const QImage& incoming = solid(kBlue))
{
    request.size = kSize;
    return render(TransitionModel::frame(request), outgoing, incoming);
}

inline bool near(QColor actual, QColor expected, int tolerance = kTolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

inline QString describe(QColor c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The first pixel of `area` that differs from `expected`, as a failure message, or empty.
inline QString mismatch(const QImage& image, const QRect& area, QColor expected)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor actual = image.pixelColor(x, y);
            if (!near(actual, expected))
                return QStringLiteral("pixel (%1, %2) is %3, expected %4")
                    .arg(x).arg(y).arg(describe(actual), describe(expected));
        }
    }
    return {};
}

// The first pixel of `area` that differs from `source` moved by (dx, dy), or empty.
inline QString mismatchShifted(const QImage& image, const QRect& area, const QImage& source, int dx, int dy,
                        qreal shade = 0.0)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            QColor expected = source.pixelColor(x - dx, y - dy);
            expected.setRgbF(expected.redF() * (1 - shade), expected.greenF() * (1 - shade),
                             expected.blueF() * (1 - shade));
            const QColor actual = image.pixelColor(x, y);
            if (!near(actual, expected))
                return QStringLiteral("pixel (%1, %2) is %3, expected %4")
                    .arg(x).arg(y).arg(describe(actual), describe(expected));
        }
    }
    return {};
}

#define EXPECT_AREA(image, area, colour)                                                           \
    do {                                                                                           \
        const QString failure = mismatch(image, area, colour);                                     \
        QVERIFY2(failure.isEmpty(), qPrintable(failure));                                          \
    } while (false)

const QRect kAll(0, 0, kW, kH);

inline QColor mix(QColor under, QColor over, qreal opacity)
{
    QColor c;
    c.setRgbF(under.redF() * (1 - opacity) + over.redF() * opacity,
              under.greenF() * (1 - opacity) + over.greenF() * opacity,
              under.blueF() * (1 - opacity) + over.blueF() * opacity);
    return c;
}


// The outgoing pattern's colour at a point of the picture in pixels (pixel centres at +0.5),
// as smooth scaling samples it.
inline QColor patternAt(qreal x, qreal y)
{
    QColor c;
    c.setRgbF((60 + x - 0.5) / 255.0, 2 * (y - 0.5) / 255.0, 0);
    return c;
}

// A second pattern, for the incoming: blue grows with the column, red with the row.
inline QImage incomingPattern()
{
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            image.setPixelColor(x, y, QColor(2 * y, 0, 60 + x));
    }
    return image;
}

inline QColor incomingPatternAt(qreal x, qreal y)
{
    QColor c;
    c.setRgbF(2 * (y - 0.5) / 255.0, 0, (60 + x - 0.5) / 255.0);
    return c;
}

// Where a pixel centre of the frame comes from in a full-size picture scaled by `scale` about
// the frame's centre.
inline QPointF unscaled(int x, int y, qreal scale)
{
    const QPointF centre(kW / 2.0, kH / 2.0);
    return centre + (QPointF(x + 0.5, y + 0.5) - centre) / scale;
}

} // namespace qb::frametest
