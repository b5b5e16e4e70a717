/*
 * Learns how far the device clock is from the server's and hands out corrected time.
 * startClockSync() first applies the offset saved in the preferences; syncClock() then measures a
 * new one from the Date header of a HEAD reply and saves it, and a timer repeats this. Both routes
 * go through applyOffset(), so m_clockOffset is either zero or at least kThreshold in size, and
 * appNow() simply adds it. The two parsers are static and touch none of this state.
 */
#include "server_clock.h"

#include "core/deployment_settings.h"
#include "core/prefs.h"
#include "core/print.h"
#include "core/stale_guard.h"
#include "endpoints.h"
#include "http_access.h"

#include <QRegularExpression>

#include <stdexcept>

namespace qb {

namespace {

const QString kOffsetKey = QStringLiteral("clock_offset_ms");

std::optional<int> monthFromName(const QString& name)
{
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString key = name.left(3).toLower();
    for (int i = 0; i < 12; ++i) {
        if (key == QLatin1String(kMonths[i]))
            return i + 1;
    }
    return std::nullopt;
}

std::optional<int> number(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

ServerClock::ServerClock(Clock& clock, Prefs& prefs, HttpAccess& http, const DeploymentSettings& settings,
                         QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_prefs(prefs)
    , m_http(http)
    , m_settings(settings)
    , m_resync(clock)
{
}

void ServerClock::applyOffset(Duration d)
{
    // Both bounds are inclusive: 120000 ms is kept, 119999 ms becomes zero, and the same holds for
    // a device clock that runs ahead.
    m_clockOffset = (d >= kThreshold || d <= -kThreshold) ? d : Duration::zero();
}

void ServerClock::startClockSync()
{
    try {
        applyOffset(Duration(m_prefs.getInt(kOffsetKey).value_or(0)));
    } catch (...) {
        // a store that cannot be read leaves the offset at zero
    }
    // Started after the stored offset is in place, so a failed request falls back on it. The task
    // is not awaited: this call returns while the request is still under way.
    syncClock();
    m_resync.startPeriodic(kResyncInterval, [this] { syncClock(); });
}

QCoro::Task<> ServerClock::syncClock()
{
    const StaleGuard guard(this);
    try {
        const HttpResponse response = co_await m_http.httpHead(Endpoints(m_settings).appRoot(), kSyncTimeout);
        if (guard.isStale())
            co_return;
        const auto date = response.header("date");
        if (!date)
            co_return;
        const auto serverTime = parseHttpDate(QString::fromLatin1(*date));
        if (!serverTime)
            co_return;
        // Positive when the device is behind: server 12:05:00 against device 12:00:00 gives 300000
        // ms. The raw m_clock is read, not appNow(), because an already corrected time would
        // cancel out the offset being measured.
        applyOffset(Duration(serverTime->toMSecsSinceEpoch() - m_clock.now().toMSecsSinceEpoch()));
        if (m_clockOffset != Duration::zero()) {
            appPrint(QStringLiteral("🕒 Device clock off by ") + QString::number(m_clockOffset.count() / 1000)
                     + QStringLiteral("s — using server time"));
        }
        // Saved after the threshold was applied, so a zero also overwrites an older offset once
        // the device clock has been set right.
        m_prefs.setInt(kOffsetKey, m_clockOffset.count());
    } catch (...) {
        // no network, a time-out or a store error: the previous offset stays
    }
}

QDateTime ServerClock::appNow() const
{
    const QDateTime now = m_clock.now();
    return m_clockOffset == Duration::zero() ? now : now.addMSecs(m_clockOffset.count());
}

std::optional<QDateTime> ServerClock::parseHttpDate(const QString& text)
{
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    const QStringList parts = text.trimmed().split(kSpaces, Qt::SkipEmptyParts);
    // The example in the header splits into six parts; parts[0], the weekday, is ignored, and five
    // are enough because the zone is not needed.
    if (parts.size() < 5)
        return std::nullopt;
    const auto day = number(parts[1]);
    const auto month = monthFromName(parts[2]);
    const auto year = number(parts[3]);
    const QStringList time = parts[4].split(QLatin1Char(':'));
    if (!day || !month || !year || time.size() < 3)
        return std::nullopt;
    const auto hours = number(time[0]);
    const auto minutes = number(time[1]);
    const auto seconds = number(time[2]);
    if (!hours || !minutes || !seconds)
        return std::nullopt;
    const QDate date(*year, *month, *day);
    const QTime clock(*hours, *minutes, *seconds);
    // Catches numbers that parse but name no real moment, such as 31 Feb or a leap second written
    // as :60.
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;
    return QDateTime(date, clock, Qt::UTC);
}

QDateTime ServerClock::parseServerTime(const QString& text)
{
    // Date, then optionally time (hours, minutes, seconds, fraction), then optionally a zone.
    static const QRegularExpression kIso(QStringLiteral(
        "^(\\d{4})-?(\\d{2})-?(\\d{2})"
        "(?:[T ](\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:[.,](\\d+))?)?)?"
        "(?: ?([zZ])| ?([+-])(\\d{2})(?::?(\\d{2}))?)?)?$"));
    const QString trimmed = text.trimmed();
    const auto m = kIso.match(trimmed);
    if (!m.hasMatch())
        throw std::invalid_argument("not a date-time: " + trimmed.toStdString());

    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Padded or cut to milliseconds: "5" becomes 500, "123456" becomes 123, and a missing fraction
    // 0.
    const QString fraction = (m.captured(7) + QStringLiteral("000")).left(3);
    // Groups that did not match are empty and convert to 0, so a date alone means midnight.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), fraction.toInt());
    if (!date.isValid() || !time.isValid())
        throw std::invalid_argument("not a date-time: " + trimmed.toStdString());

    if (!m.captured(8).isEmpty())
        return QDateTime(date, time, Qt::UTC).toLocalTime();
    if (!m.captured(9).isEmpty()) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        // The pattern admits any two digits, so the range is checked here.
        if (hours > 23 || minutes > 59)
            throw std::invalid_argument("not a date-time: " + trimmed.toStdString());
        const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        // "+05:30" gives 19800 seconds, so 08:00 there is 02:30 UTC before the conversion to local
        // time.
        return QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60)).toLocalTime();
    }
    return QDateTime(date, time);
}

} // namespace qb
