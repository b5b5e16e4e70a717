#pragma once

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace qb {

// The play limit of advertisements on one slideshow screen. An advertisement carries
// "impressions_left": how many more plays the server allows. Plays are counted per address; a new
// value from the server starts the count again. The counts live and die with the screen.
class AdLimits {
public:
    using Json = nlohmann::ordered_json;

    // The slide's "impressions_left" as an integer; none when the slide has none, it is null or it
    // does not parse (no limit).
    static std::optional<int> adLeft(const Json& slide);

    // True when the advertisement has used up its plays. Remembers the value seen and restarts the
    // count when the server sends a different one. "impressions_left" 0 is never shown.
    bool adExhausted(const Json& slide);

    // One play of the slide; logs the count. Slides without a limit are not counted.
    void countAdPlay(const Json& slide);

    int plays(const QString& url) const { return m_adPlays.value(url, 0); }

private:
    QHash<QString, int> m_adPlays;
    QHash<QString, int> m_adLimitSeen;
};

} // namespace qb
