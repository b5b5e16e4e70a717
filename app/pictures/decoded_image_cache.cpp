/*
 * Keeps images in a list ordered by use, a hash from key to list node, and a byte total that has
 * to match the listed images. find() moves a hit to the front, so insert() can evict from the
 * back.
 */
#include "decoded_image_cache.h"

#include "shell/memory_and_input.h"

#include <algorithm>

namespace qb {

ImageCacheLimits DecodedImageCache::forSlides(const ImageCacheLimits& memoryClass, int decodeWidth)
{
    const qint64 width = std::max(decodeWidth, 1);
    // The height is rounded up to whole rows: width 1920 gives 1080 rows and 8,294,400 bytes, so
    // three screenfuls come to 24,883,200.
    const qint64 screenful = width * ((width * 9 + 15) / 16) * 4;
    return ImageCacheLimits{std::min(memoryClass.maxImages, kScreenfuls),
                            std::min(memoryClass.maxBytes, kScreenfuls * screenful)};
}

DecodedImageCache::DecodedImageCache(std::function<ImageCacheLimits()> limits)
    : m_limits(std::move(limits))
{
}

std::optional<QImage> DecodedImageCache::find(const QString& key)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd())
        return std::nullopt;
    // splice() relinks the node without moving it, so the iterator in m_index stays valid.
    m_entries.splice(m_entries.begin(), m_entries, *it);
    return m_entries.front().image;
}

void DecodedImageCache::insert(const QString& key, const QImage& image)
{
    if (const auto it = m_index.constFind(key); it != m_index.constEnd()) {
        m_bytes -= (*it)->image.sizeInBytes();
        m_entries.erase(*it);
        m_index.erase(it);
    }
    m_entries.push_front(Entry{key, image});
    m_index.insert(key, m_entries.begin());
    m_bytes += image.sizeInBytes();

    const ImageCacheLimits limits = m_limits();
    // The newest picture always stays: it is about to be shown.
    while (m_entries.size() > 1 && (int(m_entries.size()) > limits.maxImages || m_bytes > limits.maxBytes)) {
        m_bytes -= m_entries.back().image.sizeInBytes();
        // Unindexed before pop_back(), since the key lives in the node being destroyed.
        m_index.remove(m_entries.back().key);
        m_entries.pop_back();
    }
}

void DecodedImageCache::clear()
{
    m_entries.clear();
    m_index.clear();
    m_bytes = 0;
}

} // namespace qb
