#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace qb {

// A picture of the slide layer: its address (none = no picture), its cached file (none = it came
// from the network) and the decoded picture the view draws. kenBurns marks a picture that was shown
// with the "kenBurns" transition, so that it leaves at its zoomed scale.
struct SlidePicture {
    std::optional<QString> url;
    std::optional<QString> file;
    QImage image;
    bool kenBurns = false;

    bool isSet() const { return url.has_value(); }
    void clear() { *this = SlidePicture(); }
};

} // namespace qb
