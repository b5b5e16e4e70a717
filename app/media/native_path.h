#pragma once

#include <QFile>
#include <QString>

#include <filesystem>

namespace qb {

// A path as the file system functions of the standard library take it: wide on Windows, the
// local 8-bit encoding elsewhere.
inline std::filesystem::path nativePath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace qb
