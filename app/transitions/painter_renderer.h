#pragma once

#include "transitions/frame_layer.h"
#include "transitions/turned_strips.h"

#include <QImage>
#include <QPainter>

#include <deque>
#include <optional>
#include <vector>

namespace qb {

// Draws transition frames with QPainter into any paint device. The frame occupies
// (0, 0, frame.size) in the painter's current coordinates and nothing is drawn outside it.
// Pictures are stretched to the frame; a null outgoing picture draws black, a null incoming
// picture draws nothing. A layer with a blur sigma is drawn alone, blurred with a Gaussian of
// that sigma on both axes (the frame's edge pixels repeat beyond it), then laid on the frame.
class PainterRenderer {
public:
    // Remembers the last few blurred pictures. With a cache, a whole picture blurred the same way
    // as in a recent frame (its sigma rounded to steps of 0.25, 0.5 from sigma 2 on) is drawn
    // from here instead of being blurred again, so a blur transition computes a new blur only
    // every few frames. One cache per place that renders (the slide layer, a tool).
    // It also holds working memory kept between frames while they need it: what the drawing of
    // pictures turned in perspective keeps (transposed pictures, working images; see
    // TurnedStrips), blurred pictures no longer shown (reused for new blurs, which so write into
    // memory already mapped rather than into fresh pages) and the working images of soft masks
    // and reduced blurs. Two frames in a row without turned, blurred or masked layers let go of
    // the memory for them.
    class BlurCache {
    public:
        static constexpr std::size_t kCapacity = 4;
        void clear()
        {
            m_entries.clear();
            m_strips.clear();
            m_spare.clear();
            m_maskStore = QImage();
            m_reducedStore = QImage();
            m_reducedBlurStore = QImage();
        }
        // The number of blurred pictures held.
        std::size_t size() const { return m_entries.size(); }
        // The picture of `layer` (its sigma rounded) blurred from the picture `imageKey` in a frame
        // of `frameSize`, when a recent frame blurred it so; it is now the most recent.
        std::optional<QImage> recent(const FrameLayer& layer, qint64 imageKey, const QSize& frameSize);
        // Holds `blurred` as the most recent; the oldest beyond kCapacity goes, its memory kept for
        // the next blur.
        void keep(const FrameLayer& layer, qint64 imageKey, const QSize& frameSize, const QImage& blurred);

    private:
        friend class PainterRenderer;
        void letIdleMemoryGo(const TransitionFrame& frame);
        TurnedStrips m_strips;
        std::vector<QImage> m_spare;
        QImage m_maskStore;
        QImage m_reducedStore;
        QImage m_reducedBlurStore;
        // Frames in a row that drew no turned, blurred or masked layer.
        int m_stripsIdle = 0;
        int m_blurIdle = 0;
        int m_maskIdle = 0;
        struct Entry {
            qint64 imageKey = 0;
            int source = 0;
            QRectF sourceRect;
            QRectF rect;
            QTransform transform;
            qreal sigma = 0.0;
            QSize frameSize;
            QImage blurred;
        };
        std::deque<Entry> m_entries;  // most recent first
    };

    // `area` (frame pixels; empty for all) is the part of the frame to draw: the caller clips
    // to it, and working images (soft masks) are made only for it.
    static void render(QPainter& painter, const TransitionFrame& frame, const QImage& outgoing,
                       const QImage& incoming, BlurCache* cache = nullptr, const QRect& area = QRect());

    // Convenience: the frame drawn into a new premultiplied ARGB image of the frame's size,
    // transparent where no layer draws.
    static QImage renderImage(const TransitionFrame& frame, const QImage& outgoing, const QImage& incoming);
};

} // namespace qb
