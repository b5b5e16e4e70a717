/*
 * Scales pictures to a view's pixel size on a worker thread and hands back the original until the
 * copy is there. A request that finds no copy queues one; its result returns through a queued call
 * to the object's own thread, which stores it and signals a redraw. Both lists are touched only on
 * that thread, so they need no lock, while the worker handles only its own captured values.
 */
#include "transitions/prepared_pictures.h"

#include <algorithm>

namespace qb {

namespace {

// The picture at `size`, in a format the renderer draws fast.
QImage copyAt(const QImage& picture, QSize size)
{
    QImage image = picture.size() == size ? picture
                                          : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
    return image;
}

} // namespace

PreparedPictures::PreparedPictures(QObject* parent) : QObject(parent)
{
    // One thread makes the copies one after another, in the order they were started.
    m_pool.setMaxThreadCount(1);
}

PreparedPictures::~PreparedPictures()
{
    // A running task still posts to this object, so it must end first; calls queued but not yet
    // delivered are dropped by QObject's destructor.
    m_pool.waitForDone();
}

bool PreparedPictures::needsCopy(const QImage& picture, QSize size)
{
    // The formats accepted here must match those copyAt leaves alone.
    return !picture.isNull() && !size.isEmpty()
           && (picture.size() != size
               || (picture.format() != QImage::Format_RGB32
                   && picture.format() != QImage::Format_ARGB32_Premultiplied));
}

bool PreparedPictures::isReady(const QImage& picture, QSize size) const
{
    if (!needsCopy(picture, size))
        return true;
    return std::any_of(m_ready.begin(), m_ready.end(), [&](const Copy& copy) {
        // Changing an image's pixels changes its cacheKey, so an older copy no longer matches.
        return copy.key == picture.cacheKey() && copy.size == size;
    });
}

QImage PreparedPictures::at(const QImage& picture, QSize size)
{
    if (!needsCopy(picture, size))
        return picture;
    const auto it = std::find_if(m_ready.begin(), m_ready.end(), [&](const Copy& copy) {
        return copy.key == picture.cacheKey() && copy.size == size;
    });
    if (it != m_ready.end()) {
        // Moves the hit to the front and keeps the others' order: A, B becomes B, A when B is
        // asked for.
        std::rotate(m_ready.begin(), it, std::next(it));
        return m_ready.front().image;
    }
    prepare(picture, size);
    return picture;
}

void PreparedPictures::prepare(const QImage& picture, QSize size)
{
    if (!needsCopy(picture, size) || isReady(picture, size))
        return;
    const qint64 key = picture.cacheKey();
    const bool underWay = std::any_of(m_underWay.begin(), m_underWay.end(), [&](const Copy& copy) {
        return copy.key == key && copy.size == size;
    });
    if (underWay)
        return;
    // Noted before the task starts, so that asking again on each frame queues no second copy.
    m_underWay.push_back({key, size, QImage()});
    // The worker holds its own reference to the picture's pixels, which nobody changes.
    m_pool.start([this, picture, key, size]() {
        QImage image = copyAt(picture, size);
        // Back on this object's thread; the pool is waited for before this object goes.
        QMetaObject::invokeMethod(
            this, [this, key, size, image]() { finished(key, size, image); }, Qt::QueuedConnection);
    });
}

void PreparedPictures::finished(qint64 key, QSize size, QImage image)
{
    // Cleared even when the copy failed, so that a later request can try again.
    m_underWay.erase(std::remove_if(m_underWay.begin(), m_underWay.end(),
                                    [&](const Copy& copy) { return copy.key == key && copy.size == size; }),
                     m_underWay.end());
    if (image.isNull())
        return;
    // With A, B held, a new C leaves C, A.
    m_ready.push_front({key, size, std::move(image)});
    while (m_ready.size() > kKept)
        m_ready.pop_back();
    emit ready();
}

} // namespace qb
