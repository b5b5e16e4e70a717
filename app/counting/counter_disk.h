#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <stdexcept>

namespace qb {

// A file operation of the counter queue that failed; what() names the file and the system's reason.
class CounterDiskError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder the counter queue keeps its files in, reduced to the operations the queue needs, so
// that a test can put a disk that loses power under it. Names are plain file names in the folder.
// Failures throw CounterDiskError.
//
// What is "on disk" survives a power cut; nothing else is promised to. A call that says it syncs
// returns only once its bytes are on disk; a name made, renamed or removed is on disk after the
// next syncFolder().
//
// Calls may come from any thread, one at a time.
class CounterDisk {
public:
    virtual ~CounterDisk() = default;

    // Names the folder (the same folder gives the same text), for log lines and so that one
    // process opens one queue in it.
    virtual QString place() const = 0;

    virtual bool exists(const QString& name) const = 0;

    struct Contents {
        QByteArray bytes;
        bool cut = false; // the file was longer than asked for: these are its last bytes
    };
    // The file's bytes, at most the last `maxBytes` of them; nothing when there is no such file.
    virtual std::optional<Contents> read(const QString& name, qsizetype maxBytes) const = 0;

    // Appends to the file (made when missing) and returns once the bytes, and the name of a file it
    // made, are on disk. On failure part of the bytes may have been written.
    virtual void appendSynced(const QString& name, QByteArrayView bytes) = 0;
    // Writes the file afresh and returns once its bytes are on disk; its name may not be yet.
    virtual void writeSynced(const QString& name, QByteArrayView bytes) = 0;
    // Puts `from` in the place of `to` in one step.
    virtual void rename(const QString& from, const QString& to) = 0;
    // False when there was no such file.
    virtual bool remove(const QString& name) = 0;
    virtual void syncFolder() = 0;
};

} // namespace qb
