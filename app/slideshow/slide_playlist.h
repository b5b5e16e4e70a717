#pragma once

#include "playlist/playlist_records.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <memory>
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

    const std::vector<Json>& slides() const { return *m_slides; }
    const Json& header() const { return m_header; }
    int size() const { return int(m_slides->size()); }
    bool empty() const { return m_slides->empty(); }
    // The record at index when it lies inside the list and is a JSON object.
    std::optional<Json> slideAt(int index) const;
    // Lists with equal signatures are the same playlist (volatile fields aside). Handed over with
    // the list by whoever read it, or worked out once per list: on a worker right away for a long
    // list (a tenth of a second for 100,000 slides), here for a short one or when asked first.
    QString signature() const;

    // `signature`, when given, is PlaylistRecords::playlistSig(slides).
    void setSlides(std::vector<Json> slides, std::optional<QString> signature = std::nullopt);
    void setHeader(Json header);

Q_SIGNALS:
    void changed();

private:
    using Slides = std::shared_ptr<const std::vector<Json>>;
    // A worker working out the signature holds the list it reads: a list replaced meanwhile
    // stays whole until it is done.
    void workOutSignatureSoon();
    QCoro::Task<> workOutSignature(Slides slides);
    static void freeSlides(Slides slides);

    Slides m_slides;
    Json m_header;
    mutable std::optional<QString> m_signature;
};

} // namespace qb
