/*
 * Decides whether a play is recorded, has its record built and passes it on. Slide records go
 * straight to the upload's queue; schedule events are posted first, and queued when the device is
 * offline or the post does not end in status 200. The entry points that take references are plain
 * functions: they read their arguments, then hand values to a private coroutine, so the caller's
 * objects need not outlive the call. The HTTP and upload objects must outlive the waits.
 */
#include "play_tracker.h"

#include "core/error_text.h"
#include "core/print.h"
#include "counter_upload.h"
#include "net/http_access.h"
#include "net/media_address.h"

#include <stdexcept>

namespace qb {

namespace {

const QString kNoCounterUrl = QStringLiteral("⚠️ No counter URL found, skipping tracking.");

// Gives an empty text when the key is missing or holds something other than a string, so logging
// does not throw on an odd record.
QString textAt(const CounterRecord& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get_ref<const std::string&>());
}

QString jsonText(const CounterRecord& value)
{
    // With `replace`, bytes that are not valid UTF-8 become replacement characters; the default
    // handler would throw. The -1 keeps the JSON on one line.
    return QString::fromStdString(value.dump(-1, ' ', false, CounterRecord::error_handler_t::replace));
}

// Wraps an answer known at once in a task, so that trackSlide can return early without being a
// coroutine itself.
template<typename T>
QCoro::Task<T> ready(T value)
{
    co_return value;
}

QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

PlayTracker::PlayTracker(HttpAccess& http, CounterUpload& upload, const PlayRecordBuilder& records)
    : m_http(http)
    , m_upload(upload)
    , m_records(records)
{
}

QCoro::Task<bool> PlayTracker::trackSlide(const SlidePlay& play, const CounterFields& fields, bool trackingPaused)
{
    if (trackingPaused) {
        appPrint(QStringLiteral("⏸️ Tracking paused. Skipping slide tracking for: ") + play.url);
        return ready(false);
    }
    // An empty address on the slide falls back to the screen's. The choice here only decides
    // whether there is anywhere to send to; the record carries a differing address itself.
    const QString destination =
        play.slideCounterUrl && !play.slideCounterUrl->isEmpty() ? *play.slideCounterUrl : fields.counterUrl;
    if (destination.isEmpty()) {
        appPrint(kNoCounterUrl);
        return ready(false);
    }
    CounterRecord record = m_records.slideRecord(fields, play);
    appPrint(QStringLiteral("🚀 Tracking Slide: ") + textAt(record, "medianame") + QStringLiteral(" | Start: ")
             + textAt(record, "startdate") + QStringLiteral(" | End: ") + textAt(record, "enddate"));
    return queueSlideRecord(std::move(record));
}

QCoro::Task<bool> PlayTracker::queueSlideRecord(CounterRecord record)
{
    // A member read after the wait would go through `this`, which may be gone by then; the local
    // reference does not.
    CounterUpload& upload = m_upload; // process-wide: it outlives this screen's tracker
    co_await upload.saveCounterDataOffline(std::move(record));
    co_return true;
}

// Reads `slides` and the other references to the end before sendScheduleEvent starts, which is why
// the list may change as soon as this returns its task.
QCoro::Task<> PlayTracker::trackScheduleEvent(const ScheduleEventPlay& play, const CounterFields& fields,
                                              bool trackingPaused, const std::vector<nlohmann::ordered_json>& slides)
{
    std::optional<ScheduleEventRecord> event = scheduleEventRecord(play, fields, trackingPaused, slides);
    if (!event)
        return nothing();
    return sendScheduleEvent(std::move(*event));
}

std::optional<PlayTracker::ScheduleEventRecord>
PlayTracker::scheduleEventRecord(const ScheduleEventPlay& play, const CounterFields& fields, bool trackingPaused,
                                 const std::vector<nlohmann::ordered_json>& slides) const
{
    appPrint(QStringLiteral("DEBUG: _trackScheduleEvent called. _counterUrl: ") + fields.counterUrl);
    if (trackingPaused) {
        appPrint(QStringLiteral("⏸️ Tracking paused. Skipping schedule event: ") + play.event);
        return std::nullopt;
    }
    if (fields.counterUrl.isEmpty()) {
        appPrint(kNoCounterUrl);
        return std::nullopt;
    }
    CounterRecord record = m_records.scheduleEventRecord(fields, play, slides);
    appPrint(QStringLiteral("DEBUG: Tracking event data: ") + jsonText(record));
    // The counter address is copied into the result, so the event can be sent after the screen's
    // fields have changed.
    return ScheduleEventRecord{std::move(record), fields.counterUrl, play.event == QLatin1String("schedule_start")};
}

QCoro::Task<> PlayTracker::sendScheduleEvent(ScheduleEventRecord event)
{
    return sendEventRecord(std::move(event.record), std::move(event.counterUrl), event.asArray);
}

QCoro::Task<> PlayTracker::sendEventRecord(CounterRecord record, QString counterUrl, bool asArray)
{
    // Process-wide parts: they outlive this screen's tracker, which is not touched after a wait.
    HttpAccess& http = m_http;
    CounterUpload& upload = m_upload;
    if (co_await http.isDeviceOffline()) {
        appPrint(QStringLiteral("📴 No internet. Saving scheduled tracking data offline."));
        co_await upload.saveCounterDataOffline(std::move(record));
        co_return;
    }
    appPrint(QStringLiteral("📡 DEBUG: Posting to Counter URL: ") + counterUrl);
    // The payload is made from a copy, so `record` stays whole for the queue if the post fails. A
    // "schedule_start" reads [{...}], another event {...}.
    const QString payload = jsonText(asArray ? CounterRecord::array({record}) : record);
    const QString medianame = textAt(record, "medianame");
    QByteArray body = payload.toUtf8();
    HttpHeaders headers{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    // C++ forbids co_await inside a catch block, so the failure is only noted here and the record
    // is queued after the try. It starts as true, and only a 200 clears it.
    bool queue = true;
    try {
        // Only web addresses are posted to (the batch upload keeps to the same rule).
        std::optional<QUrl> address = webMediaAddress(counterUrl);
        // Caught below like a network error, so a record with such an address is queued and not
        // lost.
        if (!address)
            throw std::invalid_argument("not a web address: " + counterUrl.toStdString());
        QUrl url = std::move(*address);
        const HttpResponse reply = co_await http.httpPost(std::move(url), std::move(body), std::move(headers));
        if (reply.status == 200) {
            appPrint(QStringLiteral("✅ Event '") + medianame + QStringLiteral("' tracked successfully with payload:")
                     + payload);
            queue = false;
        } else {
            appPrint(QStringLiteral("⚠️ Failed to track event. Status: %1, Response: %2 bytes")
                         .arg(reply.status)
                         .arg(reply.body.size()));
        }
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Error tracking event: ") + currentErrorText());
    }
    if (queue) {
        co_await upload.saveCounterDataOffline(std::move(record));
        co_return;
    }
    // Reached only after a 200, which shows that the network works, so records still waiting get
    // their turn. A failed post returns above and does not start this.
    upload.postOfflineCounterData();
}

} // namespace qb
