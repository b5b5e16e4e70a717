#include "last_use_record.h"

#include "core/error_text.h"
#include "core/json_reader.h"
#include "core/prefs.h"
#include "core/print.h"
#include "work_slices.h"

#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace qb {

namespace {

constexpr const char* kReader = "media last-use index";

} // namespace

LastUseRecord::LastUseRecord(Clock& clock, Prefs& prefs, Background background, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_prefs(prefs)
    , m_background(std::move(background))
    , m_saveTimer(clock)
{
    if (!m_background)
        m_background = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &LastUseRecord::loadFinished);
}

LastUseRecord::~LastUseRecord()
{
    // Uses noted while the load still runs are saved together with the stored addresses: the load
    // is waited for (a fraction of a second at most) rather than any of them lost.
    if (m_state == State::Loading && (m_dirty || m_slicedSaveRunning)) {
        m_load.waitForFinished();
        merge(takeLoaded(), false);
    }
    saveNow();
}

void LastUseRecord::startLoad()
{
    if (m_state != State::NotLoaded)
        return;
    QString text;
    try {
        text = m_prefs.getString(QString::fromLatin1(kKey)).value_or(QString());
    } catch (...) {
        Loaded failed;
        failed.error = currentErrorText();
        merge(std::move(failed), true);
        return;
    }
    if (text.isEmpty()) {
        merge(Loaded{}, true);
        return;
    }
    m_state = State::Loading;
    auto promise = std::make_shared<QPromise<Loaded>>();
    m_load = promise->future();
    m_watcher.setFuture(m_load);
    promise->start();
    // The job holds only the text and the promise: it may outlive the record (its result is then
    // dropped).
    m_background([promise, text = std::move(text)] {
        promise->addResult(parse(text));
        promise->finish();
    });
}

void LastUseRecord::loadFinished()
{
    if (m_state != State::Loading)
        return;
    merge(takeLoaded(), true);
}

LastUseRecord::Loaded LastUseRecord::takeLoaded()
{
    // Taken out of the future (not copied): no table is left shared with it, so the next use does
    // not copy the whole table to change one time.
    Loaded loaded = m_load.isValid() && m_load.resultCount() > 0 ? m_load.takeResult() : Loaded{};
    m_load = QFuture<Loaded>();
    return loaded;
}

void LastUseRecord::merge(Loaded loaded, bool notify)
{
    if (m_state == State::Loaded)
        return;
    if (!loaded.refusal.isEmpty()) {
        JsonRead refused;
        refused.fault = static_cast<JsonFault>(loaded.fault);
        refused.error = loaded.refusal;
        JsonReader::printRefusal(kReader, refused);
    }
    if (!loaded.error.isEmpty())
        appPrint(QStringLiteral("⚠️ Media cache: cannot read %1, starting with no last uses: %2")
                     .arg(QLatin1String(kKey), loaded.error));
    // The stored table becomes the record as it is (no copy); the few uses noted meanwhile go into
    // it and win, being newer.
    QHash<QString, qint64> merged = std::move(loaded.entries);
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    m_entries = std::move(merged);
    m_state = State::Loaded;
    if (notify)
        m_ready.complete(Done{});
}

LastUseRecord::Loaded LastUseRecord::parse(const QString& text)
{
    Loaded out;
    try {
        const JsonRead read = JsonReader::readQuietly(text.toUtf8());
        if (!read.ok()) {
            out.fault = static_cast<int>(read.fault);
            out.refusal = read.error;
            return out;
        }
        const auto& json = read.value;
        if (!json.is_object())
            return out;
        out.entries.reserve(qsizetype(json.size()));
        for (auto it = json.begin(); it != json.end(); ++it) {
            // An integer beyond the range of a time in ms (2^63 - 1) is dropped too, not wrapped.
            const auto& value = it.value();
            if (value.is_number_integer()
                && !(value.is_number_unsigned()
                     && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
                out.entries.insert(QString::fromStdString(it.key()), value.get<qint64>());
        }
    } catch (...) {
        out.entries.clear();
        out.error = currentErrorText();
    }
    return out;
}

QCoro::Task<> LastUseRecord::ready()
{
    startLoad();
    if (m_state == State::Loaded)
        co_return;
    const Completion<Done> loaded = m_ready;
    co_await loaded.wait();
}

void LastUseRecord::markUsed(const QString& url)
{
    if (url.isEmpty())
        return;
    startLoad();
    m_entries.insert(url, m_clock.epochMs());
    m_dirty = true;
    if (!m_saveTimer.isActive())
        m_saveTimer.start(kSaveDelay, [this] { saveInSlices(); });
}

std::optional<qint64> LastUseRecord::lastUsedMs(const QString& url) const
{
    const auto it = m_entries.constFind(url);
    return it == m_entries.constEnd() ? std::nullopt : std::optional<qint64>(*it);
}

void LastUseRecord::forget(const QString& url)
{
    if (m_entries.remove(url))
        m_dirty = true;
}

void LastUseRecord::saveNow()
{
    if ((!m_dirty && !m_slicedSaveRunning) || m_state != State::Loaded)
        return;
    m_dirty = false;
    // A save in slices under way gives way to this one.
    m_slicedSaveRunning = false;
    ++m_saveGeneration;
    QByteArray text = "{";
    text.reserve(m_entries.size() * 64);
    bool first = true;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        appendEntry(text, it.key(), it.value(), first);
    text += '}';
    store(text);
}

QCoro::Task<> LastUseRecord::saveInSlices()
{
    if (!m_dirty)
        co_return;
    const QPointer<LastUseRecord> self(this);
    if (m_state != State::Loaded) {
        co_await ready();
        if (!self || !m_dirty)
            co_return;
    }
    m_dirty = false;
    Clock& clock = m_clock;
    const quint64 generation = ++m_saveGeneration;
    m_slicedSaveRunning = true;
    // What is saved is the record as it is now; uses noted meanwhile go with the next save.
    const QHash<QString, qint64> snapshot = m_entries;
    QByteArray text = "{";
    text.reserve(snapshot.size() * 64);
    bool first = true;
    WorkSlices slices(clock, kSaveSliceItems);
    for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it) {
        if (slices.spent()) {
            co_await nextTurn(clock);
            if (!self || m_saveGeneration != generation)
                co_return;
            slices.next();
        }
        appendEntry(text, it.key(), it.value(), first);
    }
    text += '}';
    m_slicedSaveRunning = false;
    store(text);
}

void LastUseRecord::appendEntry(QByteArray& text, const QString& url, qint64 ms, bool& first)
{
    // JSON written straight, each address once: a JSON library's ordered object would look through
    // every address before it for each one (minutes for the 100,000 of a long playlist).
    static constexpr char kHex[] = "0123456789abcdef";
    if (!first)
        text += ',';
    first = false;
    text += '"';
    const QByteArray utf8 = url.toUtf8();
    const bool plain = std::none_of(utf8.cbegin(), utf8.cend(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (plain) {
        text += utf8;
        text += "\":";
        text += QByteArray::number(ms);
        return;
    }
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte < 0x20) {
            text += "\\u00";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xf];
        } else {
            text += c;
        }
    }
    text += "\":";
    text += QByteArray::number(ms);
}

void LastUseRecord::store(const QByteArray& text)
{
    try {
        m_prefs.setString(QString::fromLatin1(kKey), QString::fromUtf8(text));
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Media cache: cannot save %1: %2").arg(QLatin1String(kKey), currentErrorText()));
    }
}

} // namespace qb
