#pragma once

#include "counting/counter_disk.h"

#include <QRecursiveMutex>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace qbtest {

// A disk in memory that can lose its power. For every file it keeps what is on disk and what was
// written but not synced yet; for the folder, the names on disk and the changes to them (made,
// renamed, removed) since the folder was last synced.
//
// A power cut (afterPowerCut) leaves what was on disk, and of the rest: of each file's unsynced
// bytes often none, else a part from their start (a torn write); of the folder changes the first
// few, in order, so that a rename not followed by a folder sync may or may not have happened.
//
// Every change counts as steps (a write, a sync, a rename, a removal, a folder sync); the step hook
// is called before each one. Calls may come from any thread.
class PowerCutDisk final : public qb::CounterDisk {
public:
    using Files = std::map<QString, QByteArray>;

    // A disk that holds these files, all on disk.
    explicit PowerCutDisk(const Files& files = {});

    QString place() const override { return m_place; }
    bool exists(const QString& name) const override;
    std::optional<Contents> read(const QString& name, qsizetype maxBytes) const override;
    void appendSynced(const QString& name, QByteArrayView bytes) override;
    void writeSynced(const QString& name, QByteArrayView bytes) override;
    void rename(const QString& from, const QString& to) override;
    bool remove(const QString& name) override;
    void syncFolder() override;

    // Called before every step with its number (the first is 1), on the thread doing the step.
    void setStepHook(std::function<void(int step)> hook);
    int steps() const;

    // The files a power cut at this moment leaves. `tornWrite` and `undecidedNames`, when given,
    // say whether part of an unsynced write survived and whether folder changes were pending.
    Files afterPowerCut(std::mt19937& random, bool* tornWrite = nullptr, bool* undecidedNames = nullptr) const;
    // The files as a program sees them now.
    Files visible() const;
    // Everything written is on disk: no unsynced byte, no folder change waiting.
    bool allOnDisk() const;

    // The next append writes only the first `written` bytes of its text, then fails (disk full).
    // The part written reaches the disk.
    void failNextAppend(qsizetype written);
    // Every append fails at once until this is switched off.
    void failAppends(bool fail);

    // Whether a call touched the disk from this thread (the tests' UI thread).
    void watchThread(QThread* thread) { m_watched = thread; }
    bool touchedFromWatchedThread() const { return m_touchedFromWatched; }

private:
    struct Inode {
        QByteArray synced;
        QByteArray written; // starts with `synced`
    };
    using Names = std::map<QString, std::shared_ptr<Inode>>;
    struct Change {
        enum Kind { Make, Rename, Remove } kind;
        QString name;
        QString to;
        std::shared_ptr<Inode> inode;
    };

    void step();
    void touch() const;
    static void apply(Names& names, const Change& change);

    mutable QRecursiveMutex m_mutex;
    QString m_place;
    Names m_names;       // as seen
    Names m_namesOnDisk; // as on disk
    std::vector<Change> m_pending;
    std::function<void(int)> m_hook;
    int m_steps = 0;
    qsizetype m_failAfter = -1;
    bool m_failAll = false;
    QThread* m_watched = nullptr;
    mutable bool m_touchedFromWatched = false;
};

} // namespace qbtest
