#pragma once

#include "json_body.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <optional>

namespace qb::service {

class Store;

// The demo's live slide: the stream's address, its relay and its place in the playlist.
struct DemoLiveSlide {
    QString url;
    QString relayUrl;
    int position = 0; // index among the slides (the header not counted)
};

// The demo: numbered, coloured pictures drawn by the service itself (and, when asked, two videos), the playlist "demo" that
// shows them with different transitions, and the automatic pairing of every new code with that
// playlist shortly after the code was handed out, so that a player goes from its pairing code to
// the slideshow by itself.
class DemoContent : public QObject {
public:
    DemoContent(Store& store, QString mediaDir, QString publicBaseUrl, QObject* parent = nullptr);

    // Draws the pictures that are missing and writes the playlist "demo" for the current address
    // of the service. False with a reason in *error on failure.
    bool prepare(QString* error);

    // Pairs code with "demo" after the pairing delay, unless it has been claimed by then.
    void codeIssued(const QString& code);
    void setPairDelayMs(int ms) { m_pairDelayMs = ms; }
    // With videos, two clips made with ffmpeg play between the pictures (image to video, video to
    // video, video to image).
    void setVideos(bool videos) { m_videos = videos; }
    // With a live stream, its slide (addresses relative to the service) plays after the videos.
    void setLiveStream(QString mediaPath, QString relayPath) {
        m_livePath = std::move(mediaPath);
        m_relayPath = std::move(relayPath);
    }

    static QImage drawPicture(int number, int count, const QSize& size);
    // The demo playlist reply for a service reachable at baseUrl, media named by fileNames (".mp4"
    // files are video slides that run for their own length).
    static Json playlist(const QString& baseUrl, const QStringList& fileNames,
                         const std::optional<DemoLiveSlide>& live = std::nullopt);

    static constexpr int kPictureCount = 6;
    static constexpr int kDefaultPairDelayMs = 3000;
    static constexpr int kLiveSeconds = 20;
    static constexpr const char* kPlaylistName = "demo";

private:
    Store& m_store;
    QString m_mediaDir;
    QString m_publicBaseUrl;
    int m_pairDelayMs = kDefaultPairDelayMs;
    bool m_videos = false;
    QString m_livePath;
    QString m_relayPath;
};

} // namespace qb::service
