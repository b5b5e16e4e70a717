#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>

#include <deque>
#include <vector>

namespace qb {

// Copies of a view's pictures at the view's pixel size, made on a worker thread, so that a new
// picture never holds up the frame that first shows it. Until its copy is ready the picture
// itself is drawn (the renderer stretches a picture of any size to the frame); once it is, the
// copy is drawn, a plain copy of pixels per frame. A copy is kept while it is among the last
// pictures asked for, so the incoming picture's copy serves again when it becomes the outgoing.
class PreparedPictures : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kKept = 2;

    explicit PreparedPictures(QObject* parent = nullptr);
    // Waits for a copy under way.
    ~PreparedPictures() override;

    // What to draw for `picture` at `size`: its copy when ready, else the picture itself (its
    // copy is then started). The picture itself when it needs no copy; null for a null picture.
    QImage at(const QImage& picture, QSize size);
    // Starts the copy of `picture` at `size` unless it needs none, is ready or is under way.
    void prepare(const QImage& picture, QSize size);
    // Whether `picture` can be drawn at `size` from a ready copy or needs none.
    bool isReady(const QImage& picture, QSize size) const;

signals:
    // A copy became ready: the view should be drawn again.
    void ready();

private:
    struct Copy {
        qint64 key = 0;
        QSize size;
        QImage image;
    };

    static bool needsCopy(const QImage& picture, QSize size);
    void finished(qint64 key, QSize size, QImage image);

    std::deque<Copy> m_ready;       // most recently used first
    std::vector<Copy> m_underWay;   // key and size only
    QThreadPool m_pool;
};

} // namespace qb
