#pragma once

#include "playlist/playlist_records.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace qb {

// The playlist one slideshow screen plays: its header and slide records in play order. Filled
// when the screen opens and refilled in place by refreshes; the sequencer re-reads it at every
// step, the download queue reads it for what to fetch next.
class SlidePlaylist : public QObject {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    explicit SlidePlaylist(Playlist playlist, QObject* parent = nullptr);
    ~SlidePlaylist() override;

    const std::vector<Json>& slides() const { return m_slides; }
    const Json& header() const { return m_header; }
    int size() const { return int(m_slides.size()); }
    bool empty() const { return m_slides.empty(); }
    // The record at index when it lies inside the list and is a JSON object.
    std::optional<Json> slideAt(int index) const;
    // Lists with equal signatures are the same playlist (volatile fields aside). Worked out once
    // per list (a long list takes a while), or handed over with the list by whoever read it.
    QString signature() const;

    // `signature`, when given, is PlaylistRecords::playlistSig(slides).
    void setSlides(std::vector<Json> slides, std::optional<QString> signature = std::nullopt);
    void setHeader(Json header);

Q_SIGNALS:
    void changed();

private:
    std::vector<Json> m_slides;
    Json m_header;
    mutable std::optional<QString> m_signature;
};

} // namespace qb
