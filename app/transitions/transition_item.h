#pragma once

#include "core/clock.h"
#include "transitions/frame_pacing.h"
#include "transitions/ken_burns.h"
#include "transitions/painter_renderer.h"
#include "transitions/prepared_pictures.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRegion>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace qb {

class TransitionController;

struct SlideFrame;

// The slide layer of the slideshow: draws one frame of a named transition between the outgoing
// and the incoming picture, at the progress of its controller, with the build modes of the
// slideshow (over a still player layer, out-only, the outgoing's Ken Burns scale). Pictures are
// stretched to the item; each is scaled once to the item's size in device pixels (the logical
// size times the window's device-pixel ratio), so a frame is a few blits at full resolution.
// The frame is built in logical units and laid out at device pixels to be drawn. On Qt Quick's
// software backend it is drawn straight into the window's frame; on the others it goes up as a
// texture. A "kenBurns" slide keeps zooming after its crossfade, keyed by `zoomKey`; the window's
// frames pace that zoom as they pace the transitions (each frame draws the zoom of the moment it
// began, the next is asked for one display refresh later, and nothing ticks once it has ended).
class TransitionItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qb::TransitionController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QString transition READ transition WRITE setTransition NOTIFY transitionChanged)
    // Assigning undefined (no picture) resets a picture to none.
    Q_PROPERTY(QImage incoming READ incoming WRITE setIncoming RESET resetIncoming NOTIFY incomingChanged)
    Q_PROPERTY(QImage outgoing READ outgoing WRITE setOutgoing RESET resetOutgoing NOTIFY outgoingChanged)
    Q_PROPERTY(double seed READ seed WRITE setSeed NOTIFY seedChanged)
    Q_PROPERTY(double zoomKey READ zoomKey WRITE setZoomKey NOTIFY zoomKeyChanged)
    Q_PROPERTY(int dataTiming READ dataTiming WRITE setDataTiming NOTIFY dataTimingChanged)
    Q_PROPERTY(double outgoingScale READ outgoingScale WRITE setOutgoingScale NOTIFY outgoingScaleChanged)
    Q_PROPERTY(bool overStatic READ overStatic WRITE setOverStatic NOTIFY overStaticChanged)
    Q_PROPERTY(bool outOnly READ outOnly WRITE setOutOnly NOTIFY outOnlyChanged)

public:
    explicit TransitionItem(QQuickItem* parent = nullptr);
    ~TransitionItem() override;

    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void releaseResources() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

    TransitionController* controller() const { return m_controller; }
    void setController(TransitionController* controller);
    QString transition() const { return m_transition; }
    void setTransition(const QString& transition);
    QImage incoming() const { return m_incoming; }
    void setIncoming(const QImage& image);
    void resetIncoming() { setIncoming(QImage()); }
    QImage outgoing() const { return m_outgoing; }
    void setOutgoing(const QImage& image);
    void resetOutgoing() { setOutgoing(QImage()); }
    double seed() const { return m_seed; }
    void setSeed(double seed);
    double zoomKey() const { return m_zoomKey; }
    void setZoomKey(double key);
    int dataTiming() const { return m_dataTiming; }
    void setDataTiming(int seconds);
    double outgoingScale() const { return m_outgoingScale; }
    void setOutgoingScale(double scale);
    bool overStatic() const { return m_overStatic; }
    void setOverStatic(bool on);
    bool outOnly() const { return m_outOnly; }
    void setOutOnly(bool on);

    // The frame as it would be painted now, into an image of the item's size times `ratio`
    // (tests, grabs).
    QImage renderNow(qreal ratio = 1.0);
    // Whether both pictures are drawn from copies at the item's pixel size (made on a worker
    // thread after a picture changes; until then the picture itself is stretched as it is drawn).
    bool picturesReady() const;
    // The blurred pictures the item keeps from frame to frame while a transition runs (tests).
    std::size_t blurredPicturesHeld() const { return m_blurCache.size(); }
    // The device pixels the last frame repainted on the software backend (tests).
    QRegion repaintedLastFrame() const { return m_repainted; }

    // The window's frames, followed by the item (public for tests): a frame begins, a frame was
    // shown.
    void zoomFrameStarting();
    void zoomFrameShown();
    // The Ken Burns scale of the incoming picture in the frame being made: the zoom at the
    // moment the frame began (1 without a zoom).
    double frameIncomingScale();

signals:
    // A Ken Burns zoom running after its crossfade wants its next frame.
    void zoomFrameWanted();
    void controllerChanged();
    void transitionChanged();
    void incomingChanged();
    void outgoingChanged();
    void seedChanged();
    void zoomKeyChanged();
    void dataTimingChanged();
    void outgoingScaleChanged();
    void overStaticChanged();
    void outOnlyChanged();

private:
    SlideFrame slideFrame(QSize pixels, double t, qint64 zoomMs);
    double incomingScale(qint64 atMs);
    bool zooming() const;
    void updateZoom();
    void followWindow(QQuickWindow* window);
    qreal pixelRatio() const;
    QSize pixelSize(qreal ratio) const;
    QSize pixelSize() const { return pixelSize(pixelRatio()); }

    QPointer<TransitionController> m_controller;
    QMetaObject::Connection m_valueConnection;
    QMetaObject::Connection m_frameConnection;
    QString m_transition;
    QImage m_incoming;
    QImage m_outgoing;
    double m_seed = 0.0;
    double m_zoomKey = 0.0;
    int m_dataTiming = 10;
    double m_outgoingScale = 1.0;
    bool m_overStatic = false;
    bool m_outOnly = false;
    KenBurns m_kenBurns;
    std::unique_ptr<FramePacer> m_zoomPacer;
    std::optional<qint64> m_frameMs;  // when the frame being made began
    QMetaObject::Connection m_windowFrameStarting;
    QMetaObject::Connection m_windowFrameShown;
    PreparedPictures m_pictures;
    PainterRenderer::BlurCache m_blurCache;
    QRegion m_repainted;
};

} // namespace qb
