/*
 * Settles on one pixel width from the display size, or from a viewport offered beforehand, and
 * freezes it at the first value() call, so later viewports have no effect.
 */
#include "decode_width.h"

#include "shell/memory_and_input.h"

#include <algorithm>
#include <cmath>

namespace qb {

DecodeWidth::DecodeWidth(const MemoryAndInput& shell, DisplayPixels display)
    : m_shell(shell)
    , m_display(std::move(display))
{
}

int DecodeWidth::compute(std::optional<QSizeF> physicalPixels, bool lowRam)
{
    int width = kFallback;
    if (physicalPixels) {
        const double longer = std::max(physicalPixels->width(), physicalPixels->height());
        if (std::isfinite(longer)) {
            // Range-checked while still a double, because casting an out-of-range double to int is
            // undefined; 0.4 rounds to 0 and leaves the fallback.
            const double rounded = std::round(longer);
            if (rounded >= 1 && rounded < 1e9)
                width = int(rounded);
        }
    }
    return std::clamp(width, kMin, lowRam ? kMaxLowRam : kMax);
}

int DecodeWidth::value()
{
    if (!m_value) {
        std::optional<QSizeF> pixels = m_display ? m_display() : std::nullopt;
        if (!pixels || pixels->isEmpty())
            pixels = m_viewport;
        m_value = compute(pixels, m_shell.lowRamMode());
    }
    return *m_value;
}

void DecodeWidth::offerViewport(const QSizeF& physicalPixels)
{
    if (!m_value && !physicalPixels.isEmpty())
        m_viewport = physicalPixels;
}

} // namespace qb
