#include "store_move.h"

#include "file_cache_error.h"
#include "file_cache_index.h"
#include "native_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace qb {

namespace {

const QString kIndexSuffix = QStringLiteral(".index.sqlite");
const QString kCopySuffix = QStringLiteral(".moving");

// Copies `from` to `to + ".moving"`; on failure nothing is left behind and `error` says why.
bool copyBeside(const FileMoveOps& ops, const QString& from, const QString& to, QString* error)
{
    const QString temporary = to + kCopySuffix;
    QFile::remove(temporary);
    if (ops.copy(from, temporary, error))
        return true;
    QFile::remove(temporary);
    return false;
}

// Moves one file. Where a rename cannot, the copy is made under a temporary name and renamed into
// place, so `to` never names a partial file. An original that cannot be removed after its copy
// stays behind; the move still counts.
bool moveFile(const FileMoveOps& ops, const QString& from, const QString& to)
{
    if (ops.rename(from, to))
        return true;
    if (!copyBeside(ops, from, to, nullptr))
        return false;
    if (!ops.rename(to + kCopySuffix, to)) {
        QFile::remove(to + kCopySuffix);
        return false;
    }
    QFile::remove(from);
    return true;
}

// Moves the index with its write-ahead files as one: all of them arrive, or none does and the
// originals are untouched.
bool moveIndex(const FileMoveOps& ops, const QString& fromIndex, const QString& toIndex, QString* error)
{
    QStringList suffixes;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(fromIndex + suffix))
            suffixes.append(suffix);
    }

    qsizetype renamed = 0;
    while (renamed < suffixes.size() && ops.rename(fromIndex + suffixes[renamed], toIndex + suffixes[renamed]))
        ++renamed;
    if (renamed == suffixes.size())
        return true;
    for (qsizetype i = 0; i < renamed; ++i)
        ops.rename(toIndex + suffixes[i], fromIndex + suffixes[i]);

    // Another file system: copy everything beside its place first.
    const auto discard = [&] {
        for (const QString& suffix : std::as_const(suffixes)) {
            QFile::remove(toIndex + suffix + kCopySuffix);
            QFile::remove(toIndex + suffix);
        }
    };
    for (const QString& suffix : std::as_const(suffixes)) {
        if (!copyBeside(ops, fromIndex + suffix, toIndex + suffix, error)) {
            discard();
            return false;
        }
    }
    for (const QString& suffix : std::as_const(suffixes)) {
        if (!ops.rename(toIndex + suffix + kCopySuffix, toIndex + suffix)) {
            if (error)
                *error = QStringLiteral("cannot put %1 into place").arg(toIndex + suffix);
            discard();
            return false;
        }
    }
    for (const QString& suffix : std::as_const(suffixes))
        QFile::remove(fromIndex + suffix);
    return true;
}

bool holdsStore(const QString& dir, const QString& key)
{
    if (QFileInfo::exists(dir + QLatin1Char('/') + key + kIndexSuffix))
        return true;
    const QDir store(dir + QLatin1Char('/') + key);
    return store.exists() && !store.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

FileMoveOps FileMoveOps::system()
{
    FileMoveOps ops;
    ops.rename = [](const QString& from, const QString& to) {
        // std::filesystem, not QFile::rename, which would copy where a rename cannot.
        std::error_code ec;
        std::filesystem::rename(nativePath(from), nativePath(to), ec);
        return !ec;
    };
    ops.copy = [](const QString& from, const QString& to, QString* error) {
        QFile source(from);
        if (source.copy(to))
            return true;
        if (error)
            *error = QStringLiteral("cannot copy %1 to %2: %3").arg(from, to, source.errorString());
        return false;
    };
    return ops;
}

StoreMove moveStore(const QString& fromDir, const QString& toDir, const QString& key, const FileMoveOps& ops)
{
    StoreMove result;
    const QString fromStore = fromDir + QLatin1Char('/') + key;
    const QString toStore = toDir + QLatin1Char('/') + key;
    const QString fromIndex = fromStore + kIndexSuffix;
    const QString toIndex = toStore + kIndexSuffix;

    // Without its index the old folder holds only files no record claims: nothing worth keeping.
    if (!QFileInfo::exists(fromIndex))
        return result;
    if (holdsStore(toDir, key)) {
        result.outcome = StoreMove::Outcome::TargetInUse;
        return result;
    }

    const bool madeFolder = !QFileInfo::exists(toStore);
    if (!QDir().mkpath(toStore)) {
        result.outcome = StoreMove::Outcome::IndexStayed;
        result.error = QStringLiteral("cannot create %1").arg(toStore);
        return result;
    }
    if (!moveIndex(ops, fromIndex, toIndex, &result.error)) {
        if (madeFolder)
            QDir().rmdir(toStore);
        result.outcome = StoreMove::Outcome::IndexStayed;
        return result;
    }
    result.outcome = StoreMove::Outcome::Moved;

    const QFileInfoList files = QDir(fromStore).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks
                                                              | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        if (moveFile(ops, file.absoluteFilePath(), toStore + QLatin1Char('/') + file.fileName()))
            ++result.moved;
        else
            QFile::remove(file.absoluteFilePath()); // its record goes below
    }
    QDir().rmdir(fromStore); // only when nothing is left in it

    // Every record must name a file that is there.
    try {
        FileCacheIndex index(toIndex);
        for (const FileRecord& record : index.all()) {
            if (!QFileInfo(toStore + QLatin1Char('/') + record.fileName).isFile()) {
                index.remove(record.url);
                ++result.dropped;
            }
        }
        index.close();
    } catch (...) {
        result.error = QStringLiteral("cannot drop the records of files that did not arrive: ") + currentErrorText();
    }
    return result;
}

} // namespace qb
