/*
 * Turns a play or a schedule event into the JSON record that is counted. Both public record
 * methods work out the media name and the times, let baseRecord fill the shared keys, and then add
 * their optional keys at the end. The JSON type keeps insertion order, so the order of the
 * assignments is the order in which the keys are written out. The builder holds references to the
 * platform, clock and location objects, which must outlive it.
 */
#include "play_records.h"

#include "core/platform_info.h"
#include "core/print.h"
#include "net/server_clock.h"
#include "playlist/playlist_records.h"

#include <QRandomGenerator>
#include <QUrl>

#include <array>
#include <cmath>

namespace qb {

namespace {

const QString kNoDate = QStringLiteral("0000-00-00-00:00:00");
const QString kRecordDateFormat = QStringLiteral("yyyy-MM-dd-HH:mm:ss");

std::string std8(const QString& text)
{
    return text.toStdString();
}

// A text that reads as a finite number other than zero.
bool isNonZeroNumber(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) && value != 0.0;
}

bool anySlideIsSlot(const std::vector<nlohmann::ordered_json>& slides)
{
    for (const auto& slide : slides) {
        // A slide without an "ad" value counts as an empty text and so does not match.
        if (PlaylistRecords::ad(slide).value_or(QString()) == QLatin1String("slot"))
            return true;
    }
    return false;
}

QDateTime toMinute(const QDateTime& time)
{
    QDateTime whole = time;
    // Seconds and milliseconds become zero: 12:34:56.789 turns into 12:34:00.000.
    whole.setTime(QTime(time.time().hour(), time.time().minute()));
    return whole;
}

} // namespace

namespace PlayRecords {

// Does not throw on a bad time: it logs the reason and returns the zero date, so a record is still
// built and its date keys hold a text.
QString convertEpochToFormattedString(const QDateTime& time)
{
    QString error;
    if (!time.isValid()) {
        error = QStringLiteral("invalid date-time");
    } else {
        // A time in UTC or at a fixed offset is shown in local time; a local or zoned time as it is.
        const bool fixed = time.timeSpec() == Qt::UTC || time.timeSpec() == Qt::OffsetFromUTC;
        const QDateTime local = fixed ? time.toLocalTime() : time;
        const int year = local.date().year();
        // Outside 0 to 9999 the year would not fit the four digits of the format.
        if (year >= 0 && year <= 9999)
            return local.toString(kRecordDateFormat);
        error = QStringLiteral("year %1 out of range").arg(year);
    }
    const QString epoch = time.isValid() ? QString::number(time.toMSecsSinceEpoch()) : QStringLiteral("none");
    appPrint(QStringLiteral("⚠️ Error converting epoch time: ") + error + QStringLiteral(" (Epoch: ") + epoch
             + QStringLiteral(")"));
    return kNoDate;
}

// The first yes wins. Tizen and Android, which both build on a Linux kernel, are asked before
// Linux.
QString getDeviceType(const PlatformInfo& platform)
{
    if (platform.isTizenOs())
        return QStringLiteral("tizen");
    if (platform.isAndroid())
        return QStringLiteral("android");
    if (platform.isIOS())
        return QStringLiteral("ios");
    if (platform.isWindows())
        return QStringLiteral("windows");
    if (platform.isMacOS())
        return QStringLiteral("mac");
    if (platform.isLinux())
        return QStringLiteral("linux");
    return QStringLiteral("unknown");
}

// The pair "0" and "0" is taken as no location, while "0" and "12.5" is usable, because a real
// place may lie on the equator or the prime meridian.
bool isUsableLocation(const QString& latitude, const QString& longitude)
{
    if (latitude.isEmpty() || longitude.isEmpty())
        return false;
    return isNonZeroNumber(latitude) || isNonZeroNumber(longitude);
}

// A GPS report beats the header, and the header beats a report from another source. With a usable
// "ip" report and header values "0" and "0", the report is chosen; with a usable header, the same
// report is passed over. Latitude and longitude come from the same source, never mixed.
PlayLocation playLocation(const QString& headerLatitude, const QString& headerLongitude,
                          const LocationReports& reports)
{
    const PlayLocation header{headerLatitude, headerLongitude};
    const std::optional<ReportedLocation> reported = reports.lastReported();
    const bool reportedUsable = reported && isUsableLocation(reported->latitude, reported->longitude);
    if (reportedUsable && reported->source == QLatin1String("gps"))
        return {reported->latitude, reported->longitude};
    if (isUsableLocation(headerLatitude, headerLongitude))
        return header;
    if (reportedUsable)
        return {reported->latitude, reported->longitude};
    return header;
}

QString newRecordId()
{
    // Four 32-bit words give 16 bytes, and toHex writes two digits for each.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), static_cast<qsizetype>(sizeof(words)));
    return QString::fromLatin1(bytes.toHex());
}

QString mediaNameOf(const QString& url)
{
    const QUrl parsed(url);
    const QString path = parsed.isValid() ? parsed.path(QUrl::FullyDecoded) : QString();
    // Without a slash lastIndexOf gives -1, so the text is taken from 0, which is the whole path.
    // The path "/a/b%20c.mp4" gives "b c.mp4"; one that ends in a slash gives an empty name and
    // falls back to the whole address.
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return last.isEmpty() ? url : last;
}

// A "schedule_start" is named after the first scheduled slide: its own medianame if it has one,
// else the name in its address. Other events use the media address they carry. Where no address is
// found, the event's own name is used, such as "schedule_end".
QString scheduleEventMediaName(const ScheduleEventPlay& play, const std::vector<nlohmann::ordered_json>& slides)
{
    if (play.event == QLatin1String("schedule_start") && !slides.empty()) {
        const auto& first = slides.front();
        if (const auto name = PlaylistRecords::medianame(first))
            return *name;
        const QString url = PlaylistRecords::url(first);
        return url.isEmpty() ? play.event : mediaNameOf(url);
    }
    if (!play.mediaUrl.isEmpty())
        return mediaNameOf(play.mediaUrl);
    return play.event;
}

} // namespace PlayRecords

PlayRecordBuilder::PlayRecordBuilder(const PlatformInfo& platform, const ServerClock& serverClock,
                                     const LocationReports& location)
    : m_platform(platform)
    , m_serverClock(serverClock)
    , m_location(location)
{
}

// Fills the keys that both kinds of record share. A new record_id is drawn on each call, so
// building a record twice for one play gives two different ids.
CounterRecord PlayRecordBuilder::baseRecord(const CounterFields& fields, const QString& medianame,
                                            const QDateTime& startAt, const QDateTime& endAt) const
{
    const PlayLocation location = PlayRecords::playLocation(fields.latitude, fields.longitude, m_location);
    CounterRecord record = CounterRecord::object();
    record["uniqueid"] = std8(fields.uniqueid);
    record["medianame"] = std8(medianame);
    record["apptype"] = std8(PlayRecords::getDeviceType(m_platform));
    record["startdate"] = std8(PlayRecords::convertEpochToFormattedString(startAt));
    record["enddate"] = std8(PlayRecords::convertEpochToFormattedString(endAt));
    record["account_type"] = std8(fields.accountType);
    record["provider_id"] = std8(fields.providerId);
    record["city"] = std8(fields.city);
    record["country"] = std8(fields.country);
    record["longitude"] = std8(location.longitude);
    record["latitude"] = std8(location.latitude);
    record["record_id"] = std8(PlayRecords::newRecordId());
    return record;
}

CounterRecord PlayRecordBuilder::slideRecord(const CounterFields& fields, const SlidePlay& play) const
{
    CounterRecord record = baseRecord(fields, PlayRecords::mediaNameOf(play.url), play.startAt, play.endAt);
    if (!play.mediaId.isEmpty())
        record["media_id"] = std8(play.mediaId);
    if (!play.ad.isEmpty())
        record["ad"] = std8(play.ad);
    // Written only when the slide's address differs from the screen's, so a record without "_to"
    // belongs to the screen's own counter address.
    if (play.slideCounterUrl && *play.slideCounterUrl != fields.counterUrl)
        record["_to"] = std8(*play.slideCounterUrl);
    return record;
}

CounterRecord PlayRecordBuilder::scheduleEventRecord(const CounterFields& fields, const ScheduleEventPlay& play,
                                                     const std::vector<nlohmann::ordered_json>& slides) const
{
    QDateTime startAt = play.time;
    QDateTime endAt = play.time;
    // For a first event play.time is not used. If the corrected time now is 12:34:56, the record
    // starts at 12:34:00 and ends at 12:34:56.
    if (play.isFirst) {
        endAt = m_serverClock.appNow();
        startAt = toMinute(endAt);
    }
    CounterRecord record =
        baseRecord(fields, PlayRecords::scheduleEventMediaName(play, slides), startAt, endAt);
    if (anySlideIsSlot(slides))
        record["ad"] = "slot";
    return record;
}

} // namespace qb
