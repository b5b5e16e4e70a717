#pragma once

// Helpers of the tile, strip and piece transition tests: the effect frame at the test seed,
// grid cells, finding the layer drawn for a cell, reading back a layer's placement, and the
// pattern lists drawn from the test seed in their documented order.

#include "frame_testing.h"
#include "transitions/seeded_random.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace qb::tiletest {

using namespace qb::frametest;

constexpr quint32 kSeed = 7;

inline TransitionFrame effectFrame(const QString& name, double t, quint32 seed = kSeed)
{
    return TransitionModel::effect(name, kSize, t, seed);
}

// The rectangle of a grid cell over the test frame, half a pixel larger to close seams.
inline QRectF cellRect(int columns, int rows, int column, int row)
{
    const double cw = double(kW) / columns;
    const double ch = double(kH) / rows;
    return QRectF(column * cw, row * ch, cw + 0.5, ch + 0.5);
}

inline bool sameRect(const QRectF& a, const QRectF& b)
{
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6
        && std::abs(a.width() - b.width()) < 1e-6 && std::abs(a.height() - b.height()) < 1e-6;
}

// The picture layer drawn for a cell (a piece built on the cell's rectangle), or null.
inline const FrameLayer* pieceAt(const TransitionFrame& frame, const QRectF& cell)
{
    for (const FrameLayer& layer : frame.layers) {
        if (layer.source != FrameLayer::Source::Fill && sameRect(layer.rect, cell))
            return &layer;
    }
    return nullptr;
}

// Picture layers smaller than the frame.
inline int pieceCount(const TransitionFrame& frame)
{
    int count = 0;
    for (const FrameLayer& layer : frame.layers) {
        const bool picture = layer.source != FrameLayer::Source::Fill;
        count += picture && !sameRect(layer.rect, QRectF(0, 0, kW, kH)) ? 1 : 0;
    }
    return count;
}

// Scale and clockwise turn (degrees) of an affine transform without shear.
inline double scaleOf(const QTransform& m)
{
    return std::hypot(m.m11(), m.m12());
}

inline double degreesOf(const QTransform& m)
{
    return std::atan2(m.m12(), m.m11()) * 180.0 / std::numbers::pi;
}

inline QPointF placedCentre(const FrameLayer& layer)
{
    return layer.transform.map(layer.rect.center());
}

// `count` draws × factor + offset, taken one after the other.
inline std::vector<double> draws(SeededRandom& random, int count, double factor, double offset = 0.0)
{
    std::vector<double> list;
    for (int i = 0; i < count; ++i)
        list.push_back(random.draw() * factor + offset);
    return list;
}

// The first list an effect draws from the test seed.
inline std::vector<double> startsOf(int count, double factor)
{
    SeededRandom random(kSeed);
    return draws(random, count, factor);
}

} // namespace qb::tiletest
