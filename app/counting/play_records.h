#pragma once

#include "counter_batches.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace qb {

class PlatformInfo;
class ServerClock;

// What the records of a screen say about it and where they go: its pairing code, the counter
// address of its playlist header and the header fields copied into every record ("" when absent).
struct CounterFields {
    QString uniqueid;
    QString counterUrl;
    QString accountType;
    QString providerId;
    QString city;
    QString country;
    QString longitude;
    QString latitude;
};

struct PlayLocation {
    QString latitude;
    QString longitude;
};

// A location as the location service reported it, with where it came from ("gps", "ip", …).
struct ReportedLocation {
    QString source;
    QString latitude;
    QString longitude;
};

// The last location the location service reported, if any.
class LocationReports {
public:
    virtual ~LocationReports() = default;
    virtual std::optional<ReportedLocation> lastReported() const = 0;
};

// A player that reports no location: the header's values are used.
class NoLocationReports final : public LocationReports {
public:
    std::optional<ReportedLocation> lastReported() const override { return std::nullopt; }
};

// One play of a slide that was really on screen (times server-corrected).
struct SlidePlay {
    QString url;
    QString ad;
    // The slide's own counter address (an advertisement with a limit that names one, even an
    // empty one); none when the slide supplied none.
    std::optional<QString> slideCounterUrl;
    QDateTime startAt;
    QDateTime endAt;
    QString mediaId;
};

// A proof-of-play event of a scheduled playlist: "schedule_start" (isFirst), "slide" (isLast, with
// the last slide's address) or "schedule_end" (isLast).
struct ScheduleEventPlay {
    QString event;
    QDateTime time;
    bool isFirst = false;
    bool isLast = false;
    QString mediaUrl;
};

namespace PlayRecords {

// "yyyy-MM-dd-HH:mm:ss" in local time; "0000-00-00-00:00:00" (and one log line) when the time
// cannot be written so.
QString convertEpochToFormattedString(const QDateTime& time);
// "tizen", "android", "ios", "windows", "mac", "linux" or "unknown".
QString getDeviceType(const PlatformInfo& platform);
// The first usable of: a reported GPS location, the header's values, a reported location of any
// source; else the header's values as they are. Usable: both texts set, one of them a number
// other than zero.
PlayLocation playLocation(const QString& headerLatitude, const QString& headerLongitude,
                          const LocationReports& reports);
bool isUsableLocation(const QString& latitude, const QString& longitude);
// 16 bytes of the system's secure random source as 32 lower-case hexadecimal digits.
QString newRecordId();
// The last path segment of a media address, or the whole address when it has none.
QString mediaNameOf(const QString& url);
// The "medianame" of a schedule event.
QString scheduleEventMediaName(const ScheduleEventPlay& play, const std::vector<nlohmann::ordered_json>& slides);

} // namespace PlayRecords

// Builds play-count records, keys in their sending order: "uniqueid", "medianame", "apptype",
// "startdate", "enddate", "account_type", "provider_id", "city", "country", "longitude",
// "latitude", "record_id", then "media_id" and "ad" when not empty, then "_to" (slides only, the
// slide's own counter address when it differs from the screen's; it never leaves the queue).
class PlayRecordBuilder {
public:
    PlayRecordBuilder(const PlatformInfo& platform, const ServerClock& serverClock, const LocationReports& location);

    CounterRecord slideRecord(const CounterFields& fields, const SlidePlay& play) const;
    // "ad" is "slot" when a slide of the list has "ad" "slot". With isFirst the times are the
    // corrected time now (the start at its whole minute); with isLast both are the event's time.
    CounterRecord scheduleEventRecord(const CounterFields& fields, const ScheduleEventPlay& play,
                                      const std::vector<nlohmann::ordered_json>& slides) const;

private:
    CounterRecord baseRecord(const CounterFields& fields, const QString& medianame, const QDateTime& startAt,
                             const QDateTime& endAt) const;

    const PlatformInfo& m_platform;
    const ServerClock& m_serverClock;
    const LocationReports& m_location;
};

} // namespace qb
