#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <functional>
#include <list>
#include <optional>

namespace qb {

struct ImageCacheLimits;

// The decoded pictures of the slide layers, kept so that a picture decoded ahead of its slide is
// on screen at once. The least recently used pictures go first when the number of pictures or
// their bytes pass the limits.
class DecodedImageCache {
public:
    // A slideshow needs a few pictures at once: the one on screen, the one leaving it and the
    // next, decoded ahead. More would only spare a decode on a later pass, at the price of a
    // screenful of memory each for as long as the player runs.
    static constexpr int kScreenfuls = 3;

    // The limits of the device's memory class, narrowed to `kScreenfuls` pictures and to the
    // bytes of that many 16:9 pictures decoded at `decodeWidth` (4 bytes a pixel).
    static ImageCacheLimits forSlides(const ImageCacheLimits& memoryClass, int decodeWidth);

    // Read at every insertion, since the memory class is decided after start-up.
    explicit DecodedImageCache(std::function<ImageCacheLimits()> limits);

    std::optional<QImage> find(const QString& key);
    void insert(const QString& key, const QImage& image);
    void clear();

    int count() const { return static_cast<int>(m_entries.size()); }
    qint64 bytes() const { return m_bytes; }

private:
    struct Entry {
        QString key;
        QImage image;
    };

    std::function<ImageCacheLimits()> m_limits;
    std::list<Entry> m_entries; // most recent first
    QHash<QString, std::list<Entry>::iterator> m_index;
    qint64 m_bytes = 0;
};

} // namespace qb
