#include "transitions/transition_model.h"

#include "transitions/easing.h"
#include "transitions/effects/effects.h"
#include "transitions/transition_catalogue.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

using Source = FrameLayer::Source;

// What a picture place of an effect shows once the build mode has been applied.
enum class Shown { Outgoing, Incoming, Black, Nothing };

double clampProgress(double t)
{
    if (!std::isfinite(t))
        return t > 0 ? 1.0 : 0.0;
    return std::clamp(t, 0.0, 1.0);
}

effects::EffectFn findEffect(const QString& name)
{
    // Names no family draws (including "crossfade" itself) draw the crossfade.
    for (auto family : {&effects::fadeEffect, &effects::dipEffect, &effects::moveEffect,
                        &effects::zoomEffect, &effects::wipeEffect, &effects::turnEffect,
                        &effects::blurEffect, &effects::sheetEffect, &effects::bandEffect,
                        &effects::shapeEffect, &effects::tileEffect, &effects::stripEffect,
                        &effects::pieceEffect}) {
        if (effects::EffectFn fn = family(name))
            return fn;
    }
    return &effects::crossfade;
}

// The part of the outgoing picture shown in the frame when it is zoomed by `scale` about its
// centre and clipped to the frame.
QRectF zoomedSource(double scale)
{
    if (!std::isfinite(scale) || scale <= 0.0 || scale == 1.0)
        return QRectF(0, 0, 1, 1);
    const double side = 1.0 / scale;
    return QRectF((1.0 - side) / 2, (1.0 - side) / 2, side, side);
}

// `inner` is normalised to `outer`; the result is normalised to the whole picture.
QRectF within(const QRectF& outer, const QRectF& inner)
{
    return QRectF(outer.x() + inner.x() * outer.width(), outer.y() + inner.y() * outer.height(),
                  inner.width() * outer.width(), inner.height() * outer.height());
}

// Replaces the effect's picture places by what the build mode shows there: places showing
// nothing are dropped, places showing the outgoing picture see it through its zoom.
TransitionFrame mapPlaces(TransitionFrame frame, Shown outgoingPlace, Shown incomingPlace,
                          double outgoingScale, double incomingScale = 1.0)
{
    const QRectF zoom = zoomedSource(outgoingScale);
    const QRectF incomingZoom = zoomedSource(incomingScale);
    std::vector<FrameLayer> layers;
    layers.reserve(frame.layers.size());
    for (FrameLayer& layer : frame.layers) {
        if (layer.source != Source::Fill) {
            const Shown shown = layer.source == Source::Outgoing ? outgoingPlace : incomingPlace;
            if (shown == Shown::Nothing)
                continue;
            if (shown == Shown::Black) {
                layer.source = Source::Fill;
                layer.fill = Qt::black;
            } else {
                layer.source = shown == Shown::Outgoing ? Source::Outgoing : Source::Incoming;
            }
            if (shown == Shown::Outgoing)
                layer.sourceRect = within(zoom, layer.sourceRect);
            else if (shown == Shown::Incoming)
                layer.sourceRect = within(incomingZoom, layer.sourceRect);
        }
        layers.push_back(std::move(layer));
    }
    frame.layers = std::move(layers);
    return frame;
}

TransitionFrame incomingAlone(QSize size, double incomingScale)
{
    TransitionFrame frame;
    frame.size = size;
    FrameLayer incoming = effects::picture(Source::Incoming, QSizeF(size));
    incoming.sourceRect = zoomedSource(incomingScale);
    frame.layers.push_back(incoming);
    return frame;
}

// Only the outgoing picture being taken away, over whatever lies beneath.
TransitionFrame outOnlyFrame(const FrameRequest& request, double t)
{
    if (t >= 1.0 || !request.hasOutgoing)
        return TransitionFrame{request.size, {}};
    const QString& name = request.name;
    if (TransitionCatalogue::isOutgoingEffect(name)) {
        return mapPlaces(TransitionModel::effect(name, request.size, t, request.seed), Shown::Outgoing,
                         Shown::Nothing, request.outgoingScale);
    }
    if (name == QLatin1String("bubblesIn")) {
        return mapPlaces(TransitionModel::effect(QStringLiteral("bubblesUp"), request.size, t, request.seed),
                         Shown::Outgoing, Shown::Nothing, request.outgoingScale);
    }
    // The incoming-only effect played backwards: the picture leaves the way it would have come.
    return mapPlaces(TransitionModel::effect(TransitionCatalogue::inOverStatic(name), request.size,
                                             1.0 - t, request.seed),
                     Shown::Nothing, Shown::Outgoing, request.outgoingScale);
}

} // namespace

TransitionFrame TransitionModel::effect(const QString& name, QSize size, double t, quint32 seed)
{
    effects::EffectInput in;
    in.name = name;
    in.size = QSizeF(size);
    in.t = clampProgress(t);
    in.x = Easing::easeInOut(in.t);
    in.u = 1.0 - in.x;
    in.seed = seed;

    TransitionFrame frame;
    frame.size = size;
    findEffect(name)(in, frame.layers);
    return frame;
}

TransitionFrame TransitionModel::frame(const FrameRequest& request)
{
    const double t = clampProgress(request.t);
    if (request.outOnly)
        return outOnlyFrame(request, t);
    if (t >= 1.0)
        return incomingAlone(request.size, request.incomingScale);

    // Over a still background the outgoing place is transparent; with no outgoing picture it
    // is black.
    const Shown outgoing = request.overStatic ? Shown::Nothing
                           : request.hasOutgoing ? Shown::Outgoing
                                                 : Shown::Black;
    const QString& name = request.name;
    if (request.overStatic && TransitionCatalogue::isOutgoingEffect(name)
        && name != QLatin1String("bubblesUp")) {
        // An effect that takes a picture apart, played backwards on the incoming, assembles it
        // over whatever lies beneath.
        return mapPlaces(effect(name, request.size, 1.0 - t, request.seed), Shown::Incoming, outgoing,
                         request.outgoingScale, request.incomingScale);
    }
    const QString shownName = request.overStatic ? TransitionCatalogue::inOverStatic(name) : name;
    return mapPlaces(effect(shownName, request.size, t, request.seed), outgoing, Shown::Incoming,
                     request.outgoingScale, request.incomingScale);
}

} // namespace qb
