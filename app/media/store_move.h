#pragma once

#include <QString>

#include <functional>

namespace qb {

// The two file operations a store move is made of. Tests replace them to fail where they choose.
struct FileMoveOps {
    // Renames within one file system, replacing nothing that matters; false where it cannot (across
    // file systems above all).
    std::function<bool(const QString& from, const QString& to)> rename;
    // Copies `from` to the new file `to`; false, with `error` set, when it cannot.
    std::function<bool(const QString& from, const QString& to, QString* error)> copy;

    static FileMoveOps system();
};

// What moving a file-cache store from one folder to another did.
struct StoreMove {
    enum class Outcome {
        NothingToMove, // the old folder holds no store index
        TargetInUse,   // a store already lies in the new folder; both were left as they are
        Moved,         // the index and every file that could be moved are in the new folder
        IndexStayed,   // the index could not be moved: nothing was moved, the old store is whole
    };
    Outcome outcome = Outcome::NothingToMove;
    int moved = 0;   // files of the store folder now in the new folder
    int dropped = 0; // index records removed because their file did not arrive
    QString error;   // why the index stayed, or why dropping records failed
};

// Moves the store `key` (the folder "<key>" and its index "<key>.index.sqlite" with the index's
// write-ahead files) from `fromDir` to `toDir`. Nothing may have the index open.
//
// The index goes first, as a whole: renamed, or where a rename cannot (another file system) copied
// under temporary names and only then put into place and the originals removed. If that fails, nothing
// has been moved. Then each file of the store folder is renamed, or copied under a temporary name,
// renamed into place and its original removed; a file that cannot be moved is deleted from the old
// folder and its record is removed from the moved index, so no record points at a missing file.
StoreMove moveStore(const QString& fromDir, const QString& toDir, const QString& key,
                    const FileMoveOps& ops = FileMoveOps::system());

} // namespace qb
