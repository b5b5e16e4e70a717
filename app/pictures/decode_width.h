#pragma once

#include <QSizeF>

#include <functional>
#include <optional>

namespace qb {

class MemoryAndInput;

// The width pictures are decoded at: the longer side of the first display in physical pixels,
// worked out once per process. 1920 when there is no display or its size makes no sense; clamped
// to 720…3840 on low-memory devices and 720…7680 otherwise.
class DecodeWidth {
public:
    using DisplayPixels = std::function<std::optional<QSizeF>()>;

    static constexpr int kFallback = 1920;
    static constexpr int kMin = 720;
    static constexpr int kMaxLowRam = 3840;
    static constexpr int kMax = 7680;

    // display: the first display's size in physical pixels, none when there is none.
    DecodeWidth(const MemoryAndInput& shell, DisplayPixels display);

    int value();
    // The slideshow's own view size in physical pixels; used only when the display cannot tell and
    // the width has not been worked out yet.
    void offerViewport(const QSizeF& physicalPixels);

    static int compute(std::optional<QSizeF> physicalPixels, bool lowRam);

private:
    const MemoryAndInput& m_shell;
    DisplayPixels m_display;
    std::optional<QSizeF> m_viewport;
    std::optional<int> m_value;
};

} // namespace qb
