#include "transitions/transition_item.h"

#include "transitions/painter_renderer.h"
#include "transitions/transition_controller.h"
#include "transitions/transition_model.h"

#include <QPainter>

#include <cmath>

namespace qb {

namespace {

const QString kKenBurns = QStringLiteral("kenBurns");

quint32 seedOf(double value)
{
    if (!std::isfinite(value))
        return 0;
    return quint32(qint64(value) & 0xFFFFFFFF);
}

} // namespace

TransitionItem::TransitionItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFillColor(Qt::transparent);
    connect(&m_pictures, &PreparedPictures::ready, this, [this] { update(); });
}

TransitionItem::~TransitionItem() = default;

void TransitionItem::setController(TransitionController* controller)
{
    if (m_controller == controller)
        return;
    QObject::disconnect(m_valueConnection);
    m_zoomTimer.reset();
    m_controller = controller;
    if (controller) {
        m_valueConnection = connect(controller, &TransitionController::valueChanged, this, [this] {
            updateZoomTimer();
            update();
        });
    }
    updateZoomTimer();
    emit controllerChanged();
    update();
}

void TransitionItem::setTransition(const QString& transition)
{
    if (m_transition == transition)
        return;
    m_transition = transition;
    if (transition != kKenBurns)
        m_kenBurns.clear();
    updateZoomTimer();
    emit transitionChanged();
    update();
}

void TransitionItem::setIncoming(const QImage& image)
{
    if (m_incoming.cacheKey() == image.cacheKey())
        return;
    m_incoming = image;
    // Its copy at the item's size is started now, to be ready by the time it is drawn.
    m_pictures.prepare(m_incoming, pixelSize());
    emit incomingChanged();
    update();
}

void TransitionItem::setOutgoing(const QImage& image)
{
    if (m_outgoing.cacheKey() == image.cacheKey())
        return;
    m_outgoing = image;
    m_pictures.prepare(m_outgoing, pixelSize());
    emit outgoingChanged();
    update();
}

void TransitionItem::setSeed(double seed)
{
    if (m_seed == seed)
        return;
    m_seed = seed;
    emit seedChanged();
    update();
}

void TransitionItem::setZoomKey(double key)
{
    if (m_zoomKey == key)
        return;
    m_zoomKey = key;
    emit zoomKeyChanged();
    update();
}

void TransitionItem::setDataTiming(int seconds)
{
    if (m_dataTiming == seconds)
        return;
    m_dataTiming = seconds;
    emit dataTimingChanged();
}

void TransitionItem::setOutgoingScale(double scale)
{
    if (m_outgoingScale == scale)
        return;
    m_outgoingScale = scale;
    emit outgoingScaleChanged();
    update();
}

void TransitionItem::setOverStatic(bool on)
{
    if (m_overStatic == on)
        return;
    m_overStatic = on;
    emit overStaticChanged();
    update();
}

void TransitionItem::setOutOnly(bool on)
{
    if (m_outOnly == on)
        return;
    m_outOnly = on;
    updateZoomTimer();
    emit outOnlyChanged();
    update();
}

double TransitionItem::incomingScale()
{
    if (m_outOnly || m_transition != kKenBurns || !m_controller)
        return 1.0;
    const qint64 now = m_controller->clock().monotonicMs();
    m_kenBurns.ensure(quint64(qint64(m_zoomKey)), m_dataTiming, now);
    return m_kenBurns.scale(now);
}

// Keeps repainting while a Ken Burns zoom runs on after its crossfade (the controller's ticks
// drive the repaints while the crossfade itself runs).
void TransitionItem::updateZoomTimer()
{
    const bool zooming = m_controller && !m_outOnly && m_transition == kKenBurns
                         && !(m_kenBurns.isActive() && m_kenBurns.isFinished(m_controller->clock().monotonicMs()));
    if (!zooming) {
        m_zoomTimer.reset();
        return;
    }
    if (m_zoomTimer)
        return;
    m_zoomTimer = std::make_unique<ClockTimer>(m_controller->clock());
    m_zoomTimer->startPeriodic(kZoomFrameInterval, [this] {
        update();
        if (m_kenBurns.isActive() && m_controller
            && m_kenBurns.isFinished(m_controller->clock().monotonicMs())) {
            m_zoomTimer.reset();
        }
    });
}

QSize TransitionItem::pixelSize() const
{
    return QSize(qRound(width()), qRound(height()));
}

bool TransitionItem::picturesReady() const
{
    const QSize size = pixelSize();
    return m_pictures.isReady(m_incoming, size) && m_pictures.isReady(m_outgoing, size);
}

void TransitionItem::draw(QPainter& painter, QSize size)
{
    if (size.isEmpty())
        return;
    FrameRequest request;
    request.name = m_transition;
    request.size = size;
    request.t = m_controller ? m_controller->value() : 1.0;
    request.seed = seedOf(m_seed);
    request.overStatic = m_overStatic;
    request.outOnly = m_outOnly;
    request.hasOutgoing = !m_outgoing.isNull();
    request.outgoingScale = m_outgoingScale;
    request.incomingScale = incomingScale();
    const TransitionFrame frame = TransitionModel::frame(request);
    const QImage outgoing = m_pictures.at(m_outgoing, size);
    const QImage incoming = m_pictures.at(m_incoming, size);
    PainterRenderer::render(painter, frame, outgoing, incoming, &m_blurCache);
}

void TransitionItem::paint(QPainter* painter)
{
    draw(*painter, pixelSize());
}

QImage TransitionItem::renderNow()
{
    const QSize size = pixelSize();
    if (size.isEmpty())
        return QImage();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, size);
    return image;
}

} // namespace qb
