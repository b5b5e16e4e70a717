#pragma once

#include "core/clock.h"
#include "core/completion.h"

#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qb {

class Prefs;

// When each media address was last wanted by a playlist (ms since the epoch), kept in the
// preferences under kKey as one JSON object text {"address": ms, ...}.
//
// The stored text of a long playlist is megabytes: it is read and its table built on a worker
// thread, started by the first use of the record, and merged on the UI thread when done. Until
// then the record knows only the uses noted in this run; those win over the stored times when the
// two are merged, as they are newer. Whatever must decide on the whole record awaits ready() first;
// no save is written before the load has finished, so a save never drops a stored address.
class LastUseRecord : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kKey = "media_last_seen_v1";
    static constexpr Duration kSaveDelay = std::chrono::seconds(300);
    static constexpr int kSaveSliceItems = 4096;

    // Runs a job away from the UI thread (on Qt's global thread pool by default).
    using Background = std::function<void(std::function<void()>)>;

    LastUseRecord(Clock& clock, Prefs& prefs, Background background = {}, QObject* parent = nullptr);
    // An orderly exit saves the uses noted since the last save at once, after waiting for a load
    // that is still running.
    ~LastUseRecord() override;

    // Starts reading the stored record, once; a record that is empty or missing is loaded at once.
    void startLoad();
    bool isLoaded() const { return m_state == State::Loaded; }
    // Starts the load if needed; finishes once the stored record has been merged in.
    QCoro::Task<> ready();

    // Notes now as the last use of a non-empty address; stored at most every 5 minutes.
    void markUsed(const QString& url);
    // Room for `count` addresses in all, made at once, so that noting them one by one never has
    // to rebuild the table in between (a rebuild of 100,000 addresses is one long pause). Never
    // shrinks; does nothing when the room is there.
    void reserve(qsizetype count) { m_entries.reserve(qMax(count, m_entries.size())); }
    // As far as known: the uses noted in this run and, once loaded, the stored ones.
    std::optional<qint64> lastUsedMs(const QString& url) const;
    // The addresses known so far; all of them once loaded.
    const QHash<QString, qint64>& entries() const { return m_entries; }
    // Drops an address (after ready(): the clean-up's decision); saved with the next save.
    void forget(const QString& url);

    // Stores the record in slices on the UI thread, after the load if it is still running; uses
    // noted meanwhile go with the next save.
    QCoro::Task<> saveInSlices();

    // What a stored text holds, read on any thread: whole-number times only, anything else is left
    // out. `refusal` is the reader's reason when the text is no JSON it accepts, `error` the reason
    // the reading stopped otherwise; with either the table is empty.
    struct Loaded {
        QHash<QString, qint64> entries;
        int fault = 0; // a JsonFault
        QString refusal;
        QString error;
    };
    static Loaded parse(const QString& text);
    // The text stored for a table, in the format parse() reads.
    static void appendEntry(QByteArray& text, const QString& url, qint64 ms, bool& first);

private:
    enum class State { NotLoaded, Loading, Loaded };

    void loadFinished();
    Loaded takeLoaded();
    // Merges a finished load; `notify` resumes what awaits ready() (not while being destroyed).
    void merge(Loaded loaded, bool notify);
    void saveNow();
    void store(const QByteArray& text);

    Clock& m_clock;
    Prefs& m_prefs;
    Background m_background;
    State m_state = State::NotLoaded;
    QHash<QString, qint64> m_entries;
    Completion<Done> m_ready;
    QFuture<Loaded> m_load;
    QFutureWatcher<Loaded> m_watcher;
    bool m_dirty = false;
    quint64 m_saveGeneration = 0;
    bool m_slicedSaveRunning = false;
    ClockTimer m_saveTimer;
};

} // namespace qb
