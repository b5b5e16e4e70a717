#include "slide_playlist.h"

#include "core/off_thread.h"

#include <utility>

namespace qb {

SlidePlaylist::SlidePlaylist(Playlist playlist, QObject* parent)
    : QObject(parent)
    , m_slides(std::move(playlist.slides))
    , m_header(playlist.header.is_object() ? std::move(playlist.header) : Json::object())
    , m_signature(std::move(playlist.signature))
{
}

SlidePlaylist::~SlidePlaylist()
{
    freeOffThread(std::move(m_slides));
}

std::optional<SlidePlaylist::Json> SlidePlaylist::slideAt(int index) const
{
    if (index < 0 || index >= size())
        return std::nullopt;
    const Json& slide = m_slides[size_t(index)];
    if (!slide.is_object())
        return std::nullopt;
    return slide;
}

QString SlidePlaylist::signature() const
{
    if (!m_signature)
        m_signature = PlaylistRecords::playlistSig(m_slides);
    return *m_signature;
}

void SlidePlaylist::setSlides(std::vector<Json> slides, std::optional<QString> signature)
{
    freeOffThread(std::exchange(m_slides, std::move(slides)));
    m_signature = std::move(signature);
    Q_EMIT changed();
}

void SlidePlaylist::setHeader(Json header)
{
    m_header = header.is_object() ? std::move(header) : Json::object();
    Q_EMIT changed();
}

} // namespace qb
