/*
 * Looks names up in fixed tables: one holds every catalogue name with its base length and family,
 * two more map one name to another, and a last one lists the effects that act on the outgoing
 * picture. Text from a slide goes through transitionKey first, which yields a catalogue name
 * whatever it is given. The other lookups expect such a name and do no trimming or alias
 * resolution of their own. All tables are compile-time constants and the functions keep no state,
 * so calls may come in any order.
 */
#include "transition_catalogue.h"

#include <QLatin1String>

#include <algorithm>
#include <array>

namespace qb {

namespace {

// One catalogue row; baseMs is in milliseconds, before the display time caps it.
struct Entry {
    const char* name;
    int baseMs;
    TransitionFamily family;
};

// The array's size is fixed by kCount, so a row beyond it does not compile. A row removed without
// lowering kCount does compile and leaves a last entry with a null name, which compares equal to
// empty text; change both together. The order of the rows is the order names() returns.
constexpr std::array<Entry, TransitionCatalogue::kCount> kEntries{{
    {"crossfade", 1400, TransitionFamily::Fade},
    {"dipBlack", 1600, TransitionFamily::Dip},
    {"fadeWhite", 1600, TransitionFamily::Dip},
    {"brandDip", 1600, TransitionFamily::Dip},
    {"flash", 1200, TransitionFamily::Dip},
    {"kenBurns", 1800, TransitionFamily::KenBurns},
    {"blurDissolve", 1600, TransitionFamily::Blur},
    {"push", 1300, TransitionFamily::Move},
    {"slideOver", 1300, TransitionFamily::Move},
    {"slideFromLeft", 1300, TransitionFamily::Move},
    {"slideUp", 1300, TransitionFamily::Move},
    {"slideDown", 1300, TransitionFamily::Move},
    {"pushUp", 1300, TransitionFamily::Move},
    {"pushDown", 1300, TransitionFamily::Move},
    {"uncover", 1300, TransitionFamily::Move},
    {"parallaxSlide", 1400, TransitionFamily::Move},
    {"zoom", 1300, TransitionFamily::Zoom},
    {"crossZoom", 1800, TransitionFamily::Zoom},
    {"flip3d", 1400, TransitionFamily::ThreeD},
    {"cube3d", 1700, TransitionFamily::ThreeD},
    {"cardStack", 1600, TransitionFamily::Card},
    {"wipe", 1400, TransitionFamily::Wipe},
    {"wipeTop", 1400, TransitionFamily::Wipe},
    {"wipeBottom", 1400, TransitionFamily::Wipe},
    {"wipeRight", 1400, TransitionFamily::Wipe},
    {"explodeCenter", 1400, TransitionFamily::Wipe},
    {"explodeTopLeft", 1400, TransitionFamily::Wipe},
    {"explodeTopRight", 1400, TransitionFamily::Wipe},
    {"explodeBottomLeft", 1400, TransitionFamily::Wipe},
    {"explodeBottomRight", 1400, TransitionFamily::Wipe},
    {"barnDoors", 1500, TransitionFamily::Wipe},
    {"diagonalWipe", 1500, TransitionFamily::Wipe},
    {"venetianVertical", 1500, TransitionFamily::Wipe},
    {"venetianHorizontal", 1500, TransitionFamily::Wipe},
    {"softWipe", 1600, TransitionFamily::SoftMask},
    {"softIris", 1600, TransitionFamily::SoftMask},
    {"circleReveal", 1600, TransitionFamily::Shape},
    {"heartReveal", 1600, TransitionFamily::Shape},
    {"checkerboard", 1600, TransitionFamily::Shape},
    {"randomDissolve", 1800, TransitionFamily::Shape},
    {"hexagon", 2000, TransitionFamily::Shape},
    {"spiral", 2200, TransitionFamily::Shape},
    {"split", 1500, TransitionFamily::Split},
    {"pageTurn", 1800, TransitionFamily::Page},
    {"glitch", 1400, TransitionFamily::Glitch},
    {"ripple", 1800, TransitionFamily::Ripple},
    {"stripeWipe", 1500, TransitionFamily::Strips},
    {"combHorizontal", 1500, TransitionFamily::Strips},
    {"combVertical", 1500, TransitionFamily::Strips},
    {"stripsFall", 1700, TransitionFamily::Tiles},
    {"domino", 2000, TransitionFamily::Strips},
    {"tilesFlip", 2200, TransitionFamily::FlipTiles},
    {"blinds", 1700, TransitionFamily::FlipTiles},
    {"centerOut", 2000, TransitionFamily::FlipTiles},
    {"boxesRise", 2000, TransitionFamily::Tiles},
    {"mosaicPop", 1800, TransitionFamily::Tiles},
    {"wavePop", 1800, TransitionFamily::Tiles},
    {"spinIn", 1800, TransitionFamily::Tiles},
    {"dropBounce", 2000, TransitionFamily::Tiles},
    {"mosaicOut", 1800, TransitionFamily::OutTiles},
    {"burstOut", 1800, TransitionFamily::OutTiles},
    {"spinOut", 1800, TransitionFamily::OutTiles},
    {"rain", 2000, TransitionFamily::OutTiles},
    {"bubblesUp", 2400, TransitionFamily::Bubbles},
    {"bubblesIn", 2400, TransitionFamily::Bubbles},
    {"bubblePop", 2200, TransitionFamily::Bubbles},
    {"boxPop", 2200, TransitionFamily::Bubbles},
    {"puzzle", 2200, TransitionFamily::Pieces},
    {"shatter", 2200, TransitionFamily::Pieces},
}};

// A one-way renaming, used for both the aliases and the incoming-only variants.
struct Mapping {
    const char* from;
    const char* to;
};

// Each target must itself be a row of kEntries, because transitionKey returns it without looking
// it up again. Aliases are tried after the catalogue, so one spelled like a catalogue name would
// have no effect.
constexpr Mapping kAliases[] = {
    {"slideLeft", "slideOver"},
    {"slideRight", "slideOver"},
    {"left", "slideOver"},
    {"right", "slideOver"},
    {"cardSwap", "slideOver"},
    {"rotate", "zoom"},
    {"scale", "zoom"},
    {"zoomIn", "zoom"},
    {"zoomOut", "zoom"},
    {"fadeZoom", "zoom"},
    {"flipX", "flip3d"},
    {"flipY", "flip3d"},
    {"flip", "flip3d"},
    {"pageCurl", "pageTurn"},
    {"blur", "blurDissolve"},
    {"cube", "cube3d"},
};

// Incoming-only variants. Names starting with an underscore are internal to the transition view
// and never accepted from slide records.
constexpr Mapping kOverStatic[] = {
    {"push", "slideOver"},
    {"blurDissolve", "_blurIn"},
    {"flip3d", "_flipIn"},
    {"cube3d", "_cubeIn"},
    {"tilesFlip", "_tilesFlipIn"},
    {"blinds", "_blindsIn"},
    {"centerOut", "_centerOutIn"},
    {"bubblesUp", "bubblesIn"},
    {"kenBurns", "crossfade"},
    {"crossZoom", "_crossZoomIn"},
    {"glitch", "_glitchIn"},
    {"ripple", "_rippleIn"},
    {"parallaxSlide", "_parallaxIn"},
    {"cardStack", "_cardIn"},
    {"pushUp", "slideUp"},
    {"pushDown", "slideDown"},
};

// Membership can't be derived from the family: "uncover" is listed while "push", also of the Move
// family, is not, and "bubblesUp" is while "bubblesIn" is not. A new effect of this kind has to be
// added here as well as to kEntries.
constexpr const char* kOutgoingEffects[] = {
    "bubblesUp", "bubblePop", "boxPop", "split", "pageTurn", "domino",
    "shatter", "mosaicOut", "burstOut", "spinOut", "rain", "uncover",
};

// Linear search by exact, case-sensitive comparison. The pointer refers into the constant table,
// so it stays valid for the whole program; null means the name is not in the catalogue.
const Entry* findEntry(const QString& name)
{
    const auto it = std::find_if(kEntries.begin(), kEntries.end(),
                                 [&](const Entry& e) { return name == QLatin1String(e.name); });
    return it == kEntries.end() ? nullptr : &*it;
}

// The table's length is deduced from the array, so rows can be added without a count to maintain.
// Only one step is taken: the target is not looked up again. Null tells "no mapping" apart from
// any target, and each caller chooses its own fallback.
template <std::size_t N>
const char* mapped(const Mapping (&table)[N], const QString& name)
{
    for (const Mapping& m : table) {
        if (name == QLatin1String(m.from))
            return m.to;
    }
    return nullptr;
}

} // namespace

QString TransitionCatalogue::transitionKey(const QString& value)
{
    // For example " cube " is trimmed to "cube", is no catalogue name, and becomes "cube3d"
    // through the aliases. "Push" with a capital matches neither table and ends as "crossfade", as
    // does an internal name such as "_flipIn".
    const QString trimmed = value.trimmed();
    if (findEntry(trimmed))
        return trimmed;
    if (const char* target = mapped(kAliases, trimmed))
        return QLatin1String(target);
    return fallbackName();
}

Duration TransitionCatalogue::transitionDuration(const QString& name, int dataTiming)
{
    // Only catalogue names have a base of their own, so ask with the name from before
    // inOverStatic: "cube3d" gives 1700 ms, its variant "_cubeIn" the default 1400 ms.
    const Duration base = baseDuration(name).value_or(kDefaultDuration);
    if (dataTiming <= 0)
        return base;
    // In the duration's wide integer: a very long display time must not wrap the cap around.
    const Duration cap = std::max<Duration>(kMinCappedDuration, kCapPerSecond * Duration::rep(dataTiming));
    // For "bubblesUp" (2400 ms), 3 seconds of display give a cap of 1500 ms and so 1500 ms; 1
    // second gives 500 ms, raised to 600 ms; 10 seconds give 5000 ms, which leaves the base as it
    // is. The minimum raises the cap, not the result, so a base shorter than 600 ms would stay
    // short.
    return std::min(base, cap);
}

QString TransitionCatalogue::inOverStatic(const QString& name)
{
    // The result may be an underscore name, for which isCatalogueName, baseDuration and family
    // find nothing.
    if (const char* target = mapped(kOverStatic, name))
        return QLatin1String(target);
    return name;
}

bool TransitionCatalogue::isOutgoingEffect(const QString& name)
{
    return std::any_of(std::begin(kOutgoingEffects), std::end(kOutgoingEffects),
                       [&](const char* effect) { return name == QLatin1String(effect); });
}

bool TransitionCatalogue::isCatalogueName(const QString& name)
{
    return findEntry(name) != nullptr;
}

std::optional<Duration> TransitionCatalogue::baseDuration(const QString& name)
{
    // An alias yields nullopt here, like any unknown name; resolve it with transitionKey first.
    if (const Entry* entry = findEntry(name))
        return Duration(entry->baseMs);
    return std::nullopt;
}

std::optional<TransitionFamily> TransitionCatalogue::family(const QString& name)
{
    if (const Entry* entry = findEntry(name))
        return entry->family;
    return std::nullopt;
}

QStringList TransitionCatalogue::names()
{
    QStringList result;
    result.reserve(kCount);
    for (const Entry& entry : kEntries)
        result.append(QLatin1String(entry.name));
    return result;
}

QStringList TransitionCatalogue::outgoingEffects()
{
    QStringList result;
    for (const char* effect : kOutgoingEffects)
        result.append(QLatin1String(effect));
    return result;
}

} // namespace qb
