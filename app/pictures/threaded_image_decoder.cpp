/*
 * Decodes pictures on a private thread pool and hands each result back through a Completion.
 * decode() queues decodeNow(), which identifies the format, ties the reader to it and sets a
 * reduced size before reading. The worker turns exceptions into text, and a queued call on the
 * decoder's thread rebuilds an ImageDecodeError from it. formatOf() and formats() have to name the
 * same formats.
 */
#include "threaded_image_decoder.h"

#include "core/completion.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cmath>
#include <exception>

namespace qb {

QByteArray ThreadedImageDecoder::formatOf(const QByteArray& head)
{
    if (head.startsWith("\xFF\xD8\xFF"))
        return QByteArrayLiteral("jpeg");
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return QByteArrayLiteral("png");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    // RIFF also wraps other data, such as WAV sound, so bytes 8 to 11 decide; this is the test
    // that needs a head of 12 bytes.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return QByteArrayLiteral("webp");
    if (head.startsWith("BM"))
        return QByteArrayLiteral("bmp");
    return {};
}

QList<QByteArray> ThreadedImageDecoder::formats()
{
    return {QByteArrayLiteral("jpeg"), QByteArrayLiteral("png"), QByteArrayLiteral("gif"), QByteArrayLiteral("webp"),
            QByteArrayLiteral("bmp")};
}

QList<QByteArray> ThreadedImageDecoder::missingFormats()
{
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    QList<QByteArray> missing;
    for (const QByteArray& format : formats()) {
        if (!readable.contains(format))
            missing << format;
    }
    return missing;
}

ThreadedImageDecoder::ThreadedImageDecoder(QObject* parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(kThreads);
}

ThreadedImageDecoder::~ThreadedImageDecoder()
{
    // The jobs use `this` as the target of their queued call, so they must have ended before the
    // QObject base is destroyed.
    m_pool.waitForDone();
}

QImage ThreadedImageDecoder::decodeNow(const ImageInput& input, int width)
{
    // Both are declared ahead of the reader, which holds only a pointer to the one in use and must
    // not outlive it.
    QFile file;
    QBuffer buffer;
    QIODevice* device = nullptr;
    if (input.isFile()) {
        file.setFileName(input.filePath);
        if (!file.open(QIODevice::ReadOnly))
            throw ImageDecodeError(QStringLiteral("cannot open ") + input.filePath + QStringLiteral(": ") + file.errorString());
        device = &file;
    } else {
        buffer.setData(input.data);
        buffer.open(QIODevice::ReadOnly);
        device = &buffer;
    }

    // Only the picture formats a slide may have, told by their first bytes and read by that
    // format's reader alone: whatever else an installed plugin could read (SVG, TIFF, ...) is refused.
    const QByteArray format = formatOf(device->peek(12));
    if (format.isEmpty())
        throw ImageDecodeError(QStringLiteral("not a JPEG, PNG, GIF, WebP or BMP picture"));
    // peek() left the device at its start, so the reader still gets the whole picture.
    QImageReader reader(device, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    // A reader that cannot tell the size beforehand gives an invalid one; the picture is then read
    // unscaled, as it is for a width of 0 or less.
    if (stored.isValid() && width > 0) {
        // The width that counts is the one on screen, after the EXIF turn.
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        // The Rotate90 bit is set in each transformation that swaps the sides, the 270 degree turn
        // included.
        const QSize upright = turned ? stored.transposed() : stored;
        if (upright.width() > width) {
            // At least one row is kept: 10000 x 2 at width 1920 works out at 0.384, which rounds
            // to 0 and is raised to 1.
            const int height = std::max(1, int(std::lround(double(upright.height()) * width / upright.width())));
            const QSize scaled(width, height);
            // Scaling comes before the turn, so the size is given as stored: 6000 x 4000 with a
            // quarter turn is 4000 x 6000 upright, becomes 1920 x 2880 at width 1920, and is
            // passed as 2880 x 1920.
            reader.setScaledSize(turned ? scaled.transposed() : scaled);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        const QString reason = reader.errorString();
        throw ImageDecodeError(reason.isEmpty() ? QStringLiteral("not a picture") : reason);
    }
    const QImage::Format fast = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != fast)
        image.convertTo(fast);
    return image;
}

QCoro::Task<QImage> ThreadedImageDecoder::decode(ImageInput input, int width)
{
    Completion<QImage> result;
    m_pool.start([this, input, width, result]() {
        QImage image;
        QString error;
        try {
            image = decodeNow(input, width);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            // An empty `error` means success below, so an exception without a message needs some
            // text.
            if (error.isEmpty())
                error = QStringLiteral("decoding failed");
        }
        // Back to the decoder's thread; dropped if the decoder is gone by then.
        QMetaObject::invokeMethod(
            this,
            [result, image, error]() mutable {
                if (error.isEmpty())
                    result.complete(image);
                else
                    result.fail(std::make_exception_ptr(ImageDecodeError(error)));
            },
            Qt::QueuedConnection);
    });
    co_return co_await result.wait();
}

} // namespace qb
