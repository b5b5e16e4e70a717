#pragma once

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <map>
#include <memory>
#include <optional>

class QThread;

namespace qb {

// The files of the preferences' large values, one per key in a folder of their own, written by a
// background writer. Only the writer thread writes or removes them; the owner's thread queues work
// and reads a file only while no work of its key is queued (it answers queued values from memory).
//
// A file begins with the line "quillbeam-value 1 <generation> <bytes>" and holds the value in UTF-8
// after it. The generation is the one its store's marker names, so a file left behind by another
// write (a crash before the newest one reached the disk) never answers for the marker.
class LargeValueFiles {
public:
    // Files over this size are refused unread.
    static constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;

    explicit LargeValueFiles(QString folder);
    ~LargeValueFiles(); // waits for the queued writes
    LargeValueFiles(const LargeValueFiles&) = delete;
    LargeValueFiles& operator=(const LargeValueFiles&) = delete;

    const QString& folder() const { return m_folder; }
    // The file of a key: a hash of the key, so any key gives one plain name inside the folder.
    QString pathFor(const QString& key) const;

    // Makes the folder (0700 where modes exist) when it is missing: empty, or why it cannot be used.
    QString prepareFolder() const;

    // Queued for the writer: the newest value of a key replaces one not yet written.
    void write(const QString& key, quint64 generation, const QString& value);
    void remove(const QString& key);
    // Writes at once on the calling thread; no work of the key may be queued. Empty, or the reason.
    QString writeNow(const QString& key, quint64 generation, const QString& value) const;

    struct Read {
        std::optional<QString> value;
        QString error; // why there is no value
    };
    // The value of the key if its file holds the generation, whole and within the size limit.
    Read read(const QString& key, quint64 generation) const;

    // Blocks until every queued write is on disk.
    void waitForWrites();
    // The failure of the latest write of a key whose latest write failed; empty when none did.
    QString lastError() const;

private:
    struct Job {
        quint64 generation = 0;
        std::optional<QString> value; // none: remove the file
    };
    void queue(const QString& key, Job job);
    void run();
    QString perform(const QString& key, const Job& job) const;

    const QString m_folder;
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    std::map<QString, Job> m_queued;
    bool m_busy = false;
    bool m_stopping = false;
    quint64 m_failures = 0;
    std::map<QString, std::pair<quint64, QString>> m_errors; // key -> (order, text)
    std::unique_ptr<QThread> m_thread;
};

} // namespace qb
