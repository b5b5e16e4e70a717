#pragma once

#include "core/completion.h"
#include "decode_width.h"
#include "decoded_image_cache.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

namespace qb {

class ImageDecoder;
class MediaHttpClient;
class MemoryAndInput;

// Where the slide pictures of every slideshow screen come from: the cached file when there is one,
// else the network address, fetched through the media client (which follows redirects and keeps the
// server client out of it); always decoded at the decode width, kept in the decoded-picture cache
// (a few screenfuls: the pictures on screen and the next).
// Two requests for the same picture share one download and decode. One for the process.
class SlideImageLoader : public QObject {
    Q_OBJECT

public:
    static constexpr auto kDownloadTimeout = std::chrono::seconds(20);

    SlideImageLoader(MediaHttpClient& media, ImageDecoder& decoder, const MemoryAndInput& shell,
                     DecodeWidth::DisplayPixels display, QObject* parent = nullptr);

    // The picture, decoded. Throws std::exception with the reason when it cannot be had: a transport
    // error, an HTTP status other than success, an address that is not http(s), data that is not a
    // picture.
    QCoro::Task<QImage> load(QString url, std::optional<QString> file);
    // Starts decoding a picture ahead of the slide that will ask for it (the saved playlist's first
    // picture while the splash shows). A load() of the same picture meanwhile shares this decode;
    // when it fails, that load() decodes once more on its own, as if nothing had been started.
    // A failure is one log line and nothing else.
    void decodeEarly(const QString& url, const std::optional<QString>& file);
    // The picture when it is decoded already.
    std::optional<QImage> cached(const QString& url, const std::optional<QString>& file);

    int decodeWidth() { return m_width.value(); }
    DecodeWidth& width() { return m_width; }
    // Drops every decoded picture (a new playlist).
    void clearCache() { m_cache.clear(); }
    const DecodedImageCache& cache() const { return m_cache; }

    static QString keyOf(const QString& url, const std::optional<QString>& file);

private:
    struct Running {
        Completion<QImage> done;
        bool early = false;
    };

    QCoro::Task<QImage> loadAs(QString url, std::optional<QString> file, bool early);
    QCoro::Task<> runEarly(QString url, std::optional<QString> file);
    QCoro::Task<QImage> fetchAndDecode(QString url, std::optional<QString> file, int width);

    MediaHttpClient& m_media;
    ImageDecoder& m_decoder;
    DecodeWidth m_width;
    DecodedImageCache m_cache;
    QHash<QString, Running> m_running;
};

} // namespace qb
