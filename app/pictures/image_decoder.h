#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>

#include <stdexcept>

namespace qb {

// Encoded picture data: a file on disk, or bytes that came from the network.
struct ImageInput {
    QString filePath; // used when not empty
    QByteArray data;

    static ImageInput fromFile(const QString& path) { return ImageInput{path, {}}; }
    static ImageInput fromData(const QByteArray& bytes) { return ImageInput{{}, bytes}; }
    bool isFile() const { return !filePath.isEmpty(); }
};

// A picture that could not be read or decoded; what() is the reason.
class ImageDecodeError : public std::runtime_error {
public:
    explicit ImageDecodeError(const QString& reason)
        : std::runtime_error(reason.toStdString())
    {
    }
};

// Turns encoded pictures into images at most `width` pixels wide (height in proportion), never at
// their full file size. Production decodes on a worker thread; the UI thread only awaits.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    // Throws ImageDecodeError when the input is no readable picture.
    virtual QCoro::Task<QImage> decode(ImageInput input, int width) = 0;
};

} // namespace qb
