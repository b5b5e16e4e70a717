/*
 * Maps names inside one folder to the durable file calls and to Qt's file reading, and turns
 * failures into a CounterDiskError that begins with the name concerned. Both write methods make
 * the folder first; renaming and removing do not. Neither of those two syncs the folder either, so
 * a caller that needs the changed names on disk calls syncFolder afterwards.
 */
#include "file_counter_disk.h"

#include "durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qb {

namespace {

// Encodes the path as QFile does, so that the std::filesystem and system calls reach the same file
// that read and exists open through Qt.
std::filesystem::path nativePath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

[[noreturn]] void fail(const QString& name, const QString& reason)
{
    throw CounterDiskError((name + QStringLiteral(": ") + reason).toStdString());
}

void check(const QString& name, const durable::Result& result)
{
    if (!result.ok())
        fail(name, QString::fromLocal8Bit(result.error.c_str()));
}

} // namespace

// The path is made absolute once, so a later change of the working directory does not move the
// files.
FileCounterDisk::FileCounterDisk(QString folder)
    : m_folder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
}

void FileCounterDisk::makeFolder() const
{
    if (!QDir().mkpath(m_folder))
        fail(m_folder, QStringLiteral("cannot make the folder"));
}

QString FileCounterDisk::pathOf(const QString& name) const
{
    return m_folder + QLatin1Char('/') + name;
}

bool FileCounterDisk::exists(const QString& name) const
{
    return QFileInfo::exists(pathOf(name));
}

std::optional<CounterDisk::Contents> FileCounterDisk::read(const QString& name, qsizetype maxBytes) const
{
    QFile file(pathOf(name));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        fail(name, file.errorString());
    Contents contents;
    const qint64 size = file.size();
    // A file that is too long keeps its tail: with 1000 bytes and maxBytes 300, reading starts at
    // 700 and `cut` is set. The contents may then begin in the middle of a record.
    if (size > maxBytes) {
        contents.cut = true;
        if (!file.seek(size - maxBytes))
            fail(name, file.errorString());
    }
    contents.bytes = file.read(std::min<qint64>(size, maxBytes));
    // An empty array can mean an empty file or a failed read; only error() tells them apart.
    if (file.error() != QFileDevice::NoError)
        fail(name, file.errorString());
    return contents;
}

void FileCounterDisk::appendSynced(const QString& name, QByteArrayView bytes)
{
    makeFolder();
    check(name, durable::appendSynced(nativePath(pathOf(name)), bytes.data(), static_cast<std::size_t>(bytes.size())));
}

void FileCounterDisk::writeSynced(const QString& name, QByteArrayView bytes)
{
    makeFolder();
    check(name, durable::writeSynced(nativePath(pathOf(name)), bytes.data(), static_cast<std::size_t>(bytes.size())));
}

void FileCounterDisk::rename(const QString& from, const QString& to)
{
    check(from, durable::replaceFile(nativePath(pathOf(from)), nativePath(pathOf(to))));
}

bool FileCounterDisk::remove(const QString& name)
{
    std::error_code error;
    // A missing file is not an error here: the call returns false and leaves `error` clear.
    const bool removed = std::filesystem::remove(nativePath(pathOf(name)), error);
    if (error)
        fail(name, QString::fromLocal8Bit(error.message().c_str()));
    return removed;
}

void FileCounterDisk::syncFolder()
{
    check(m_folder, durable::syncFolder(nativePath(m_folder)));
}

} // namespace qb
