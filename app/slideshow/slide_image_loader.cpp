/*
 * Loads slide pictures from a file or the web, decodes them and keeps the results in memory. A
 * call to load is answered from the cache, joins a load already running for the same key, or does
 * the work itself and passes the image or error on to those waiting.
 */
#include "slide_image_loader.h"

#include "image_decoder.h"
#include "net/media_http_client.h"
#include "shell/memory_and_input.h"

#include <QPointer>

#include <exception>

namespace qb {

SlideImageLoader::SlideImageLoader(MediaHttpClient& media, ImageDecoder& decoder, const MemoryAndInput& shell,
                                   DecodeWidth::DisplayPixels display, QObject* parent)
    : QObject(parent)
    , m_media(media)
    , m_decoder(decoder)
    , m_width(shell, std::move(display))
    , m_cache([this, &shell] { return DecodedImageCache::forSlides(shell.imageCacheLimits(), m_width.value()); })
{
}

QString SlideImageLoader::keyOf(const QString& url, const std::optional<QString>& file)
{
    // With a file the address plays no part, so two addresses with the same file share one entry.
    return file ? QStringLiteral("file:") + *file : QStringLiteral("url:") + url;
}

std::optional<QImage> SlideImageLoader::cached(const QString& url, const std::optional<QString>& file)
{
    return m_cache.find(keyOf(url, file));
}

QCoro::Task<QImage> SlideImageLoader::load(QString url, std::optional<QString> file)
{
    const QString key = keyOf(url, file);
    if (std::optional<QImage> hit = m_cache.find(key))
        co_return *hit;
    if (const auto running = m_running.constFind(key); running != m_running.constEnd()) {
        // Copied before the await, because the map entry is removed when the running load ends.
        const Completion<QImage> shared = *running;
        co_return co_await shared.wait();
    }

    Completion<QImage> result;
    // Registered before the first await, so a second request for the key joins this load.
    m_running.insert(key, result);
    QPointer<SlideImageLoader> self(this);
    std::exception_ptr error;
    QImage image;
    try {
        image = co_await fetchAndDecode(url, file, m_width.value());
    } catch (...) {
        error = std::current_exception();
    }
    // The loader may be destroyed during the await; its maps are then left alone, but waiters
    // still get their result below. A failure is removed and not cached, so the next call tries
    // again.
    if (self) {
        m_running.remove(key);
        if (!error)
            m_cache.insert(key, image);
    }
    if (error) {
        result.fail(error);
        std::rethrow_exception(error);
    }
    result.complete(image);
    co_return image;
}

QCoro::Task<QImage> SlideImageLoader::fetchAndDecode(QString url, std::optional<QString> file, int width)
{
    if (file)
        co_return co_await m_decoder.decode(ImageInput::fromFile(*file), width);

    // Only web addresses are fetched: a playlist must not make the player read local files.
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw ImageDecodeError(QStringLiteral("not a web address: ") + url);
    const HttpResponse response = co_await m_media.get(address, kDownloadTimeout, MediaHttpClient::kMaxPictureBytes);
    if (!response.isSuccess())
        throw ImageDecodeError(QStringLiteral("HTTP request failed, statusCode: ") + QString::number(response.status)
                               + QStringLiteral(", ") + url);
    co_return co_await m_decoder.decode(ImageInput::fromData(response.body), width);
}

} // namespace qb
