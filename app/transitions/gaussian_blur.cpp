#include "transitions/gaussian_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QB_BLUR_SSE2 1
#endif
// With GCC and Clang on x86 a version for AVX2 is built too and chosen when the processor has it.
#if defined(QB_BLUR_SSE2) && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QB_BLUR_AVX2 1
#endif

namespace qb {

namespace {

// The kernel reaches this many sigmas either side; the tail beyond is under 0.3 %.
constexpr double kKernelReach = 3.0;
// Weights and interpolation factors are fractions of this.
constexpr int kUnit = 256;
constexpr int kHalfUnit = kUnit / 2;
constexpr int kUnitBits = 8;

// Weights of a Gaussian of `sigma` from -radius to radius in units of 1/256, summing to 256.
// Each is the difference of the rounded running sums, so every running sum is exact to half a
// unit; weights that round to nothing at the ends are dropped.
std::vector<quint16> gaussianWeights(qreal sigma)
{
    const int radius = std::max(1, int(std::ceil(kKernelReach * sigma)));
    std::vector<double> exact(std::size_t(2 * radius + 1));
    double total = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        exact[std::size_t(i + radius)] = std::exp(-(i * i) / (2.0 * sigma * sigma));
        total += exact[std::size_t(i + radius)];
    }
    std::vector<quint16> weights;
    weights.reserve(exact.size());
    double running = 0.0;
    int given = 0;
    for (const double w : exact) {
        running += w / total;
        const int upTo = int(std::lround(running * kUnit));
        weights.push_back(quint16(upTo - given));
        given = upTo;
    }
    // The rounding is symmetric, so equal numbers of empty weights sit at both ends.
    while (weights.size() > 1 && weights.front() == 0 && weights.back() == 0) {
        weights.erase(weights.begin());
        weights.pop_back();
    }
    return weights;
}

// out[i] = (sum over k of weights[k] * taps[k][i] + 128) / 256 for i in [from, n): one output
// row of a convolution, each tap a row (or a shifted row) of 8-bit values. Sums stay below
// 65536 since the weights add up to 256.
void weightedSumPlain(const quint8* const* taps, const std::vector<quint16>& weights, quint8* out, std::size_t from,
                      std::size_t n)
{
    const std::size_t count = weights.size();
    for (std::size_t i = from; i < n; ++i) {
        unsigned sum = kHalfUnit;
        for (std::size_t k = 0; k < count; ++k)
            sum += unsigned(weights[k]) * taps[k][i];
        out[i] = quint8(sum >> kUnitBits);
    }
}

#ifdef QB_BLUR_AVX2
// The same with AVX2, thirty-two values at a time.
__attribute__((target("avx2"))) std::size_t weightedSumAvx2(const quint8* const* taps,
                                                              const std::vector<quint16>& weights, quint8* out,
                                                              std::size_t n)
{
    const std::size_t count = weights.size();
    const __m256i half = _mm256_set1_epi16(kHalfUnit);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i low = half;
        __m256i high = half;
        for (std::size_t k = 0; k < count; ++k) {
            const __m256i weight = _mm256_set1_epi16(short(weights[k]));
            const __m128i* at = reinterpret_cast<const __m128i*>(taps[k] + i);
            low = _mm256_add_epi16(low, _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(at)), weight));
            high = _mm256_add_epi16(high, _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(at + 1)), weight));
        }
        // packus works within 128-bit lanes; put the quarters back in order.
        const __m256i packed =
            _mm256_packus_epi16(_mm256_srli_epi16(low, kUnitBits), _mm256_srli_epi16(high, kUnitBits));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}

bool hasAvx2()
{
    return __builtin_cpu_supports("avx2");
}
#endif

void weightedSum(const quint8* const* taps, const std::vector<quint16>& weights, quint8* out, std::size_t n,
                 bool avx2)
{
    std::size_t i = 0;
#ifdef QB_BLUR_AVX2
    if (avx2)
        i = weightedSumAvx2(taps, weights, out, n);
#else
    Q_UNUSED(avx2);
#endif
#ifdef QB_BLUR_SSE2
    // Sixteen values at a time, their sums held in registers across all taps.
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(kHalfUnit);
    for (; i + 16 <= n; i += 16) {
        __m128i low = half;
        __m128i high = half;
        for (std::size_t k = 0; k < weights.size(); ++k) {
            const __m128i weight = _mm_set1_epi16(short(weights[k]));
            const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[k] + i));
            low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(values, zero), weight));
            high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(values, zero), weight));
        }
        const __m128i result = _mm_packus_epi16(_mm_srli_epi16(low, kUnitBits), _mm_srli_epi16(high, kUnitBits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), result);
    }
#endif
    weightedSumPlain(taps, weights, out, i, n);
}

// A row convolved with `weights` along its length into `out`, the edge pixels repeated beyond
// either end.
class RowBlur {
public:
    RowBlur(const std::vector<quint16>& weights, int width, bool avx2)
        : m_weights(weights), m_width(width), m_radius(int(weights.size() / 2)), m_avx2(avx2),
          m_taps(weights.size())
    {
        // Narrow rows are padded whole; wide ones only at their ends.
        m_padded.resize(std::size_t(m_width < 2 * m_radius ? m_width + 2 * m_radius : 3 * m_radius) * 4);
    }

    void operator()(const quint8* row, quint8* out)
    {
        const std::size_t r = std::size_t(m_radius);
        const std::size_t w = std::size_t(m_width);
        if (m_width < 2 * m_radius) {
            pad(row, -m_radius, m_width + 2 * m_radius);
            run(m_padded.data(), out, w);
            return;
        }
        // The middle straight from the row, each output value from the values r pixels around.
        run(row, out + 4 * r, w - 2 * r);
        // The ends from the row's end pixels repeated.
        pad(row, -m_radius, 3 * m_radius);
        run(m_padded.data(), out, r);
        pad(row, m_width - 2 * m_radius, 3 * m_radius);
        run(m_padded.data(), out + 4 * (w - r), r);
    }

private:
    // m_padded[j] = row pixel (first + j), clamped to the row, for j in [0, count).
    void pad(const quint8* row, int first, int count)
    {
        for (int j = 0; j < count; ++j) {
            const int x = std::clamp(first + j, 0, m_width - 1);
            std::memcpy(m_padded.data() + std::size_t(j) * 4, row + std::size_t(x) * 4, 4);
        }
    }

    // `pixels` outputs, output pixel x from input pixels x .. x + 2r of `from`.
    void run(const quint8* from, quint8* out, std::size_t pixels)
    {
        for (std::size_t k = 0; k < m_taps.size(); ++k)
            m_taps[k] = from + k * 4;
        weightedSum(m_taps.data(), m_weights, out, pixels * 4, m_avx2);
    }

    const std::vector<quint16>& m_weights;
    const int m_width;
    const int m_radius;
    const bool m_avx2;
    std::vector<const quint8*> m_taps;
    std::vector<quint8> m_padded;
};

} // namespace

QImage gaussianBlurred(const QImage& picture, qreal sigma, QImage into)
{
    if (picture.isNull())
        return QImage();
    // Channels are blurred as they are stored: premultiplied (or opaque) ARGB32 only.
    const QImage source = picture.format() == QImage::Format_RGB32
            || picture.format() == QImage::Format_ARGB32_Premultiplied
        ? picture
        : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage result = std::move(into);
    if (result.size() != source.size() || result.format() != QImage::Format_ARGB32_Premultiplied
        || !result.isDetached() || result.constBits() == source.constBits())
        result = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return result;
    result.setDevicePixelRatio(source.devicePixelRatio());
    const std::vector<quint16> weights = sigma > 0.0 ? gaussianWeights(sigma) : std::vector<quint16>{kUnit};
    const int w = source.width();
    const int h = source.height();
    const std::size_t values = std::size_t(w) * 4;
    if (weights.size() <= 1) {
        for (int y = 0; y < h; ++y)
            std::memcpy(result.scanLine(y), source.constScanLine(y), values);
        return result;
    }
#ifdef QB_BLUR_AVX2
    const bool avx2 = hasAvx2();
#else
    const bool avx2 = false;
#endif
    // Rows are blurred along their length into a ring of the last 2r + 1 of them, from which
    // each output row is the weighted sum down the columns: no intermediate image.
    const int radius = int(weights.size() / 2);
    const std::size_t ringSize = weights.size();
    std::vector<quint8> ring(ringSize * values);
    const auto slot = [&](int row) { return ring.data() + std::size_t(row) % ringSize * values; };
    RowBlur rowBlur(weights, w, avx2);
    std::vector<const quint8*> taps(weights.size());
    int blurredUpTo = 0;  // rows [0, blurredUpTo) have been blurred into the ring
    for (int y = 0; y < h; ++y) {
        for (const int last = std::min(y + radius, h - 1); blurredUpTo <= last; ++blurredUpTo)
            rowBlur(source.constScanLine(blurredUpTo), slot(blurredUpTo));
        for (std::size_t k = 0; k < taps.size(); ++k)
            taps[k] = slot(std::clamp(y + int(k) - radius, 0, h - 1));
        weightedSum(taps.data(), weights, result.scanLine(y), values, avx2);
    }
    return result;
}

void gaussianBlur(QImage& image, qreal sigma)
{
    if (image.isNull() || !(sigma > 0.0))
        return;
    image = gaussianBlurred(image, sigma);
}

} // namespace qb
