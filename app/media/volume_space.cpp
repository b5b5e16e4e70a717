/*
 * Finds free space for a path that need not exist yet, by climbing to its nearest existing folder
 * and asking that folder's volume.
 */
#include "volume_space.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace qb {

std::optional<qint64> volumeFreeMb(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        // The root is its own parent, so a missing root ends the climb here instead of looping.
        if (parent == existing)
            return std::nullopt;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    const qint64 bytes = storage.bytesAvailable();
    if (bytes < 0)
        return std::nullopt;
    return bytes / (1024 * 1024);
}

} // namespace qb
