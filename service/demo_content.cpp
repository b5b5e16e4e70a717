/*
 * Produces a slideshow without outside material and puts new screens on it. prepare() makes sure
 * the pictures and any videos exist in the media directory, builds the order of the slides, lets
 * playlist() turn it into JSON and stores that under kPlaylistName. The video and live stream
 * settings are read during prepare(), so they must be set before it. codeIssued() later pairs
 * codes with the same name, so it relies on prepare() having stored the playlist.
 */
#include "demo_content.h"

#include "demo_video.h"
#include "store.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>
#include <QTimer>

#include <array>

namespace qb::service {

namespace {

// Segments a to g of a seven-segment digit, one bit each.
constexpr std::array<int, 10> kDigitSegments{0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// The array is as long as the picture count. If kPictureCount grows without new names here, the
// extra entries are null pointers, which playlist() would try to turn into strings.
constexpr std::array<const char*, DemoContent::kPictureCount> kTransitions{
    "crossfade", "slideLeft", "zoomIn", "push", "circleReveal", "flip3d"};

// digit must be 0 to 9, since it indexes the segment table. The bar thickness t is 22% of the
// width, and half is the height of an upright bar. A box of 100 by 200 gives t = 22 and half = 89:
// b runs from y = 11 to 100, c from 100 to 189, and the middle bar g from 89 to 111.
void drawDigit(QPainter& painter, int digit, const QRectF& box) {
    const qreal w = box.width();
    const qreal h = box.height();
    const qreal t = w * 0.22;
    const qreal half = (h - t) / 2;
    const std::array<QRectF, 7> segments{
        QRectF(t / 2, 0, w - t, t),             // a
        QRectF(w - t, t / 2, t, half),          // b
        QRectF(w - t, h / 2, t, half),          // c
        QRectF(t / 2, h - t, w - t, t),         // d
        QRectF(0, h / 2, t, half),              // e
        QRectF(0, t / 2, t, half),              // f
        QRectF(t / 2, h / 2 - t / 2, w - t, t), // g
    };
    for (size_t i = 0; i < segments.size(); ++i) {
        // Bit i switches on segment i: digit 1 is 0x06, bits 1 and 2, so b and c on the right are
        // drawn. Shrinking each bar by 3 pixels a side keeps gaps between neighbours.
        if (kDigitSegments[size_t(digit)] & (1 << i))
            painter.drawRoundedRect(segments[i].translated(box.topLeft()).adjusted(3, 3, -3, -3), t / 2,
                                    t / 2);
    }
}

// Centres the whole number on centre. At a digit height of 100, "12" has digits 55 wide and a gap
// of 12, 122 in total, so it starts 61 left of the centre. number must not be negative, because a
// minus sign has no digit value to index the segment table with.
void drawNumber(QPainter& painter, int number, const QPointF& centre, qreal digitHeight) {
    const QString digits = QString::number(number);
    const qreal digitWidth = digitHeight * 0.55;
    const qreal gap = digitHeight * 0.12;
    const qreal total = digits.size() * digitWidth + (digits.size() - 1) * gap;
    qreal x = centre.x() - total / 2;
    for (const QChar c : digits) {
        drawDigit(painter, c.digitValue(), QRectF(x, centre.y() - digitHeight / 2, digitWidth, digitHeight));
        x += digitWidth + gap;
    }
}

} // namespace

DemoContent::DemoContent(Store& store, QString mediaDir, QString publicBaseUrl, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_mediaDir(std::move(mediaDir))
    , m_publicBaseUrl(std::move(publicBaseUrl)) {}

QImage DemoContent::drawPicture(int number, int count, const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    // Spreads the hues evenly over the colour circle: of 6 pictures, number 3 gets (3 - 1) * 360 /
    // 6 = 120. number must lie in 1 to count, as count + 1 would give 360, beyond the last valid
    // hue of 359.
    const QColor base = QColor::fromHsv((number - 1) * 360 / std::max(1, count), 170, 215);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient background(0, 0, size.width(), size.height());
    background.setColorAt(0, base.lighter(125));
    background.setColorAt(1, base.darker(220));
    painter.fillRect(image.rect(), background);

    // A few soft rings so that moving transitions have something to show.
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const QPointF centre(size.width() * (0.15 + 0.23 * i), size.height() * (i % 2 ? 0.8 : 0.2));
        const qreal radius = size.height() * (0.18 + 0.05 * i);
        QRadialGradient glow(centre, radius);
        glow.setColorAt(0, QColor(255, 255, 255, 70));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setBrush(glow);
        painter.drawEllipse(centre, radius, radius);
    }

    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const qreal digitHeight = size.height() * 0.52;
    // The dark copy is the shadow and has to be painted first, so that the white digits cover all
    // but its offset edge.
    painter.setBrush(QColor(0, 0, 0, 90));
    drawNumber(painter, number, centre + QPointF(size.height() * 0.012, size.height() * 0.016), digitHeight);
    painter.setBrush(QColor(255, 255, 255));
    drawNumber(painter, number, centre, digitHeight);

    // Position in the playlist as a row of dots.
    const qreal dot = size.height() * 0.022;
    const qreal step = dot * 3;
    // Centres the row: 6 dots at a height of 1080 are 71.28 apart, so the first sits 178.2 left of
    // the middle.
    qreal x = size.width() / 2.0 - (count - 1) * step / 2;
    for (int i = 1; i <= count; ++i, x += step) {
        painter.setBrush(i == number ? QColor(255, 255, 255) : QColor(255, 255, 255, 90));
        painter.drawEllipse(QPointF(x, size.height() * 0.9), dot, dot);
    }

    // Without clearing the brush, the rounded rectangle would be filled and tint the whole
    // picture.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 160), size.height() * 0.01));
    const qreal inset = size.height() * 0.03;
    painter.drawRoundedRect(QRectF(image.rect()).adjusted(inset, inset, -inset, -inset), inset, inset);
    painter.end();
    return image;
}

// The reply is an array with the header at index 0 and the slides after it. baseUrl must not end
// in a slash, because the paths appended to it begin with one, and the file names go into the
// address unescaped.
Json DemoContent::playlist(const QString& baseUrl, const QStringList& fileNames,
                           const std::optional<DemoLiveSlide>& live) {
    Json header = Json::object();
    header["orientation"] = "H";
    header["global_autorefresh"] = "300";
    header["default_autorefresh"] = "900";
    header["autorefresh"] = "0";
    header["counter"] = "yes";
    header["counter_url"] = (baseUrl + QStringLiteral("/counter.php")).toStdString();
    header["account_type"] = "demo";
    header["provider_id"] = "quillbeam-demo";
    header["city"] = "";
    header["country"] = "";
    header["longitude"] = "";
    header["latitude"] = "";
    header["expire_date"] = "no";

    Json reply = Json::array({header});
    // Reads live without checking it, so call it only when live is set.
    const auto addLive = [&] {
        Json slide = Json::object();
        slide["url"] = (baseUrl + live->url).toStdString();
        slide["type"] = "video/m3u8";
        if (!live->relayUrl.isEmpty())
            slide["relay_url"] = (baseUrl + live->relayUrl).toStdString();
        slide["data_timing"] = std::to_string(kLiveSeconds);
        // The reply's size less the header is the number of slides so far: with 4 slides before
        // it, the live slide takes entry 4, "circleReveal". File slides use their own index
        // instead, so a live slide does not shift their transitions.
        slide["transition"] = kTransitions[size_t(reply.size() - 1) % kTransitions.size()];
        slide["medianame"] = "demo-live";
        slide["media_id"] = "demo-live";
        reply.push_back(std::move(slide));
    };
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        if (live && live->position == i)
            addLive();
        const QString& name = fileNames[i];
        Json slide = Json::object();
        slide["url"] = (baseUrl + QStringLiteral("/media/") + name).toStdString();
        const bool video = name.endsWith(QLatin1String(".mp4"));
        slide["type"] = video ? "video/mp4" : name.endsWith(QLatin1String(".png")) ? "image/png" : "image/jpeg";
        // The first video runs for its own length, the other for the slide's time.
        slide["data_timing"] = video && name.endsWith(QLatin1String("-1.mp4")) ? "0" : "8";
        slide["transition"] = kTransitions[size_t(i) % kTransitions.size()];
        slide["medianame"] = name.toStdString();
        // The id follows the place in the list, not the file name: with two videos inserted,
        // demo-video-1.mp4 becomes "demo-3" and picture 3 becomes "demo-5".
        slide["media_id"] = QStringLiteral("demo-%1").arg(i + 1).toStdString();
        reply.push_back(std::move(slide));
    }
    // Catches a position at or past the end, which the loop never reaches, including that of an
    // empty file list.
    if (live && live->position >= fileNames.size())
        addLive();
    return reply;
}

bool DemoContent::prepare(QString* error) {
    if (!QDir().mkpath(m_mediaDir)) {
        *error = QStringLiteral("cannot create %1").arg(m_mediaDir);
        return false;
    }
    // Without JPEG support the pictures become PNG. The suffix chosen here also decides the type
    // that playlist() reports.
    const bool jpeg = QImageWriter::supportedImageFormats().contains("jpeg");
    QStringList fileNames;
    for (int number = 1; number <= kPictureCount; ++number) {
        const QString name = QStringLiteral("demo-%1.%2").arg(number).arg(jpeg ? "jpg" : "png");
        fileNames.append(name);
        const QString path = m_mediaDir + u'/' + name;
        // The name is already in the list, so an existing picture is kept as it is and still gets
        // its slide.
        if (QFileInfo::exists(path))
            continue;
        // QSaveFile puts the file in place only on commit(), so a failed write leaves no partial
        // picture that the check above would accept next time.
        QSaveFile file(path);
        const QImage picture = drawPicture(number, kPictureCount, QSize(1920, 1080));
        if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, jpeg ? "JPEG" : "PNG", 88) ||
            !file.commit()) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    if (m_videos) {
        // After the second picture: image to video, video to video, then video to image.
        for (int variant = DemoVideo::kVariants - 1; variant >= 0; --variant) {
            const QString name = QStringLiteral("demo-video-%1.mp4").arg(variant + 1);
            if (!DemoVideo::make(variant, m_mediaDir + u'/' + name, error))
                return false;
            // Each insertion at index 2 pushes the earlier one back, so counting down leaves video
            // 1 before video 2: picture 1, picture 2, video 1, video 2, picture 3.
            fileNames.insert(2, name);
        }
    }
    std::optional<DemoLiveSlide> live;
    if (!m_livePath.isEmpty()) {
        // After the videos (after the second picture when there are none).
        qsizetype position = 2;
        for (qsizetype i = 0; i < fileNames.size(); ++i) {
            if (fileNames[i].endsWith(QLatin1String(".mp4")))
                position = i + 1;
        }
        // With two videos at indexes 2 and 3 the position is 4, just before picture 3.
        live = DemoLiveSlide{m_livePath, m_relayPath, int(position)};
    }
    try {
        m_store.putPlaylist(QLatin1String(kPlaylistName), dumpJson(playlist(m_publicBaseUrl, fileNames, live)));
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

void DemoContent::codeIssued(const QString& code) {
    // Passing this as context drops the pending call if the object is destroyed first. The code is
    // captured by value because the caller's string may be gone by then.
    QTimer::singleShot(m_pairDelayMs, this, [this, code] {
        try {
            // Looked up when the timer fires, since the screen may have been claimed or removed
            // during the delay.
            const std::optional<Screen> screen = m_store.screen(code);
            if (!screen || screen->claimed)
                return;
            m_store.pair(code, QLatin1String(kPlaylistName));
            qInfo().noquote()
                << QStringLiteral("🎬 Demo: %1 paired with \"%2\"").arg(code, QLatin1String(kPlaylistName));
        } catch (const std::exception& e) {
            qWarning().noquote() << "⚠️ Demo pairing of" << code << "failed:" << e.what();
        }
    });
}

} // namespace qb::service
