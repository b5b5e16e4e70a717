#pragma once

#include "core/clock.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

// Which group of effects draws a transition.
enum class TransitionFamily {
    Fade,
    Dip,
    KenBurns,
    Blur,
    Move,
    Zoom,
    ThreeD,
    Card,
    Wipe,
    SoftMask,
    Shape,
    Split,
    Page,
    Glitch,
    Ripple,
    Strips,
    Tiles,
    FlipTiles,
    OutTiles,
    Bubbles,
    Pieces,
};

// The vocabulary of slide transitions: turns whatever a slide record carries into one of the
// catalogue names, gives each name its animation length and maps names to the incoming-only
// variants used when the outgoing picture is not part of the transition. Pure and stateless.
// Names are case-sensitive.
class TransitionCatalogue {
public:
    static constexpr int kCount = 69;
    static constexpr Duration kDefaultDuration = std::chrono::milliseconds(1400);
    static constexpr Duration kMinCappedDuration = std::chrono::milliseconds(600);
    static constexpr Duration kCapPerSecond = std::chrono::milliseconds(500);

    // The name every unrecognised value falls back to.
    static QString fallbackName() { return QStringLiteral("crossfade"); }

    // The catalogue name for a slide's "transition" value (an absent value is the empty text):
    // trimmed, then an exact catalogue name or an alias; anything else is "crossfade".
    static QString transitionKey(const QString& value);

    // The animation length for a catalogue name on a slide shown for dataTiming seconds: the
    // base duration, capped at half the display time but never cut below 600 ms by that cap.
    // A display time of zero or less leaves the base unchanged. Names outside the catalogue
    // (the internal variants among them) have a base of 1400 ms.
    static Duration transitionDuration(const QString& name, int dataTiming);

    // The variant that animates only the incoming picture over a still background; names
    // without a variant map to themselves.
    static QString inOverStatic(const QString& name);

    // Whether the effect takes the outgoing picture apart (played in reverse when only the
    // incoming can be animated).
    static bool isOutgoingEffect(const QString& name);

    static bool isCatalogueName(const QString& name);
    static std::optional<Duration> baseDuration(const QString& name);
    static std::optional<TransitionFamily> family(const QString& name);

    // All catalogue names, in catalogue order.
    static QStringList names();
    // The effects that act on the outgoing picture.
    static QStringList outgoingEffects();
};

} // namespace qb
