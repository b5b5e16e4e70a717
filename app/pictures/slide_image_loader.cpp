/*
 * Turns a slide's file or address into a decoded image, trying the cache first, then a decode
 * already under way, and only then a file read or download. load() and decodeEarly() both end in
 * loadAs(), which registers its Completion in m_running so that later requests for the same key
 * wait on it. The outcome is stored before the waiters are told.
 */
#include "slide_image_loader.h"

#include "image_decoder.h"
#include "net/media_address.h"
#include "net/media_http_client.h"
#include "core/print.h"
#include "shell/memory_and_input.h"

#include <QPointer>

#include <exception>

namespace qb {

// The limits are asked for at each insertion, so `shell` has to outlive the loader.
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
    // The prefix keeps a path and an address with the same text apart. With a file the address
    // plays no part, so two addresses backed by one file share a picture.
    return file ? QStringLiteral("file:") + *file : QStringLiteral("url:") + url;
}

std::optional<QImage> SlideImageLoader::cached(const QString& url, const std::optional<QString>& file)
{
    return m_cache.find(keyOf(url, file));
}

QCoro::Task<QImage> SlideImageLoader::load(QString url, std::optional<QString> file)
{
    return loadAs(std::move(url), std::move(file), false);
}

void SlideImageLoader::decodeEarly(const QString& url, const std::optional<QString>& file)
{
    const QString key = keyOf(url, file);
    if (m_cache.find(key) || m_running.contains(key))
        return;
    // The task is dropped: a QCoro task starts at once and runs on without an owner, which is why
    // runEarly() takes copies and handles failures itself.
    runEarly(url, file);
}

QCoro::Task<> SlideImageLoader::runEarly(QString url, std::optional<QString> file)
{
    try {
        co_await loadAs(url, file, true);
    } catch (const std::exception& e) {
        appPrint(QStringLiteral("⚠️ Early picture decode failed, the slide decodes it itself: ")
                 + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<QImage> SlideImageLoader::loadAs(QString url, std::optional<QString> file, bool early)
{
    const QString key = keyOf(url, file);
    if (std::optional<QImage> hit = m_cache.find(key))
        co_return *hit;
    QPointer<SlideImageLoader> self(this);
    if (const auto running = m_running.constFind(key); running != m_running.constEnd()) {
        // Copied, because the entry leaves m_running when the decode ends, while this request
        // still waits.
        const Running shared = *running;
        if (!shared.early)
            co_return co_await shared.done.wait();
        std::optional<QImage> image;
        try {
            image = co_await shared.done.wait();
        } catch (...) {
            // What went wrong was said by the early decode; this request starts afresh below.
        }
        if (image)
            co_return *image;
        if (!self)
            throw ImageDecodeError(QStringLiteral("the picture loader has ended: ") + url);
        // With several requests waiting on one failed early decode, the first to get here
        // registers an ordinary load, and the others join it while it runs.
        co_return co_await loadAs(url, file, false);
    }

    Completion<QImage> result;
    // Registered before the first suspension, so that a request arriving during the fetch finds
    // it.
    m_running.insert(key, Running{result, early});
    std::exception_ptr error;
    QImage image;
    try {
        image = co_await fetchAndDecode(url, file, m_width.value());
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        // Removed before the waiters hear of it: one that retries after a failure must not find
        // this finished entry again.
        m_running.remove(key);
        if (!error)
            m_cache.insert(key, image);
    }
    if (error) {
        // Told even when the loader is gone, or the waiters would be left without an answer.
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
    const std::optional<QUrl> address = webMediaAddress(url);
    if (!address)
        throw ImageDecodeError(QStringLiteral("not a web address: ") + url);
    const HttpResponse response = co_await m_media.get(*address, kDownloadTimeout, MediaHttpClient::kMaxPictureBytes);
    if (!response.isSuccess())
        throw ImageDecodeError(QStringLiteral("HTTP request failed, statusCode: ") + QString::number(response.status)
                               + QStringLiteral(", ") + url);
    co_return co_await m_decoder.decode(ImageInput::fromData(response.body), width);
}

} // namespace qb
