#pragma once

#include "json_body.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

namespace qb::service {

class Store;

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

    static QImage drawPicture(int number, int count, const QSize& size);
    // The demo playlist reply for a service reachable at baseUrl, media named by fileNames (".mp4"
    // files are video slides that run for their own length).
    static Json playlist(const QString& baseUrl, const QStringList& fileNames);

    static constexpr int kPictureCount = 6;
    static constexpr int kDefaultPairDelayMs = 3000;
    static constexpr const char* kPlaylistName = "demo";

private:
    Store& m_store;
    QString m_mediaDir;
    QString m_publicBaseUrl;
    int m_pairDelayMs = kDefaultPairDelayMs;
    bool m_videos = false;
};

} // namespace qb::service
