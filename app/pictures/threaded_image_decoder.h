#pragma once

#include "image_decoder.h"

#include <QObject>
#include <QThreadPool>

namespace qb {

// Decodes JPEG, PNG, GIF, WebP and BMP pictures only (told by their first bytes, whatever other
// formats Qt's plugins could read) with QImageReader on its own worker threads, reading JPEG pictures directly at the
// reduced size, so a 6000 x 4000 photo never holds up the UI thread nor lands in memory at its
// full size. Results come back on the thread that owns the decoder.
class ThreadedImageDecoder final : public QObject, public ImageDecoder {
    Q_OBJECT

public:
    static constexpr int kThreads = 2;

    explicit ThreadedImageDecoder(QObject* parent = nullptr);
    // Waits for decodes that are still running.
    ~ThreadedImageDecoder() override;

    QCoro::Task<QImage> decode(ImageInput input, int width) override;

    // The decoding itself, on the calling thread: the picture turned upright (EXIF orientation),
    // scaled down to `width` when it is wider (never up), in a format that paints fast. Throws
    // ImageDecodeError.
    static QImage decodeNow(const ImageInput& input, int width);

    // The reader format ("jpeg", "png", "gif", "webp", "bmp") for a picture starting with `head`
    // (its first 12 bytes), or empty when it is none of those.
    static QByteArray formatOf(const QByteArray& head);
    // The reader formats above, in that order.
    static QList<QByteArray> formats();
    // Those of them this Qt has no reader for (a plug-in not installed): pictures of such a format
    // never show.
    static QList<QByteArray> missingFormats();

private:
    QThreadPool m_pool;
};

} // namespace qb
