#pragma once

#include <QString>

#include <optional>

namespace qb {

// Free space, in whole MiB, that this process may use on the volume holding `path` (or its nearest
// existing parent folder); none when the system cannot tell.
std::optional<qint64> volumeFreeMb(const QString& path);

} // namespace qb
