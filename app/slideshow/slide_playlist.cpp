#include "slide_playlist.h"

#include "core/off_thread.h"

#include <QPointer>

#include <utility>

namespace qb {

namespace {

// Below this a list's signature is worked out when it is first asked for, in a few ms.
constexpr size_t kSignedOnAWorker = 2000;

} // namespace

SlidePlaylist::SlidePlaylist(Playlist playlist, QObject* parent)
    : QObject(parent)
    , m_slides(std::make_shared<const std::vector<Json>>(std::move(playlist.slides)))
    , m_header(playlist.header.is_object() ? std::move(playlist.header) : Json::object())
    , m_signature(std::move(playlist.signature))
{
    workOutSignatureSoon();
}

SlidePlaylist::~SlidePlaylist()
{
    freeSlides(std::move(m_slides));
}

void SlidePlaylist::freeSlides(Slides slides)
{
    // The last holder frees the list: a long one on a worker.
    if (slides && slides.use_count() == 1 && slides->size() >= kSignedOnAWorker) {
        auto held = std::make_shared<Slides>(std::move(slides));
        offThreadPool().start([held]() mutable { held.reset(); });
    }
}

std::optional<SlidePlaylist::Json> SlidePlaylist::slideAt(int index) const
{
    if (index < 0 || index >= size())
        return std::nullopt;
    const Json& slide = (*m_slides)[size_t(index)];
    if (!slide.is_object())
        return std::nullopt;
    return slide;
}

QString SlidePlaylist::signature() const
{
    if (!m_signature)
        m_signature = PlaylistRecords::playlistSig(*m_slides);
    return *m_signature;
}

void SlidePlaylist::workOutSignatureSoon()
{
    if (!m_signature && m_slides->size() >= kSignedOnAWorker)
        workOutSignature(m_slides);
}

QCoro::Task<> SlidePlaylist::workOutSignature(Slides slides)
{
    const QPointer<SlidePlaylist> self(this);
    auto work = [slides] { return PlaylistRecords::playlistSig(*slides); };
    QString signature = co_await offThread(std::move(work));
    // Kept only for the list it was worked out for, and only if nobody worked it out meanwhile.
    if (self && self->m_slides == slides && !self->m_signature)
        self->m_signature = std::move(signature);
    freeSlides(std::move(slides));
}

void SlidePlaylist::setSlides(std::vector<Json> slides, std::optional<QString> signature)
{
    freeSlides(std::exchange(m_slides, std::make_shared<const std::vector<Json>>(std::move(slides))));
    m_signature = std::move(signature);
    workOutSignatureSoon();
    Q_EMIT changed();
}

void SlidePlaylist::setHeader(Json header)
{
    m_header = header.is_object() ? std::move(header) : Json::object();
    Q_EMIT changed();
}

} // namespace qb
