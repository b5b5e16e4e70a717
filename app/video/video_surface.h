#pragma once

#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qb {

class VideoFrames;

// Draws the latest picture of a player (its VideoFrames), stretched over the whole item (no
// aspect preservation), in the scene graph. With Qt Quick's software backend the picture is
// painted straight into the window with the renderer's QPainter; on the other backends (OpenGL,
// …) it becomes a texture. A picture the mk renderer drew with OpenGL already is a texture: it is
// drawn as it is, after a GPU-side wait for its drawing (no upload, no CPU wait). The backend is
// asked of the window at run time.
//
// Thread rules: the item lives on the UI thread; frames are set there. updatePaintNode runs on the
// scene graph's thread while the UI thread waits, and hands the node only a copy of the picture
// (or a reference to the texture, which keeps it from being drawn into while shown), so the node
// never touches the player or its VideoFrames.
class VideoSurface : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The player's pictures, as the slideshow controller hands them out (null = nothing drawn).
    Q_PROPERTY(QObject* frames READ framesObject WRITE setFramesObject NOTIFY framesChanged)
    // true: the picture covers the whole item with its aspect kept, centred, its edges cropped
    // (the live view); false: stretched over the item.
    Q_PROPERTY(bool cover READ cover WRITE setCover NOTIFY coverChanged)

public:
    explicit VideoSurface(QQuickItem* parent = nullptr);
    ~VideoSurface() override;

    QObject* framesObject() const;
    void setFramesObject(QObject* frames);
    // Holds the pictures while they are drawn, even if their player lets go of them.
    void setFrames(std::shared_ptr<VideoFrames> frames);
    bool cover() const { return m_cover; }
    void setCover(bool cover);

    // The part of a picture of `picture` pixels that covers `area` with the aspect kept, centred.
    static QRectF coverSource(QSize picture, QSizeF area);

Q_SIGNALS:
    void framesChanged();
    void coverChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    std::shared_ptr<VideoFrames> m_frames;
    QMetaObject::Connection m_ready;
    bool m_cover = false;
};

} // namespace qb
