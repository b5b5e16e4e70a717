#pragma once

#include <QString>

namespace qb {

// Whether a folder or file found on disk can be trusted to be the player's own. A folder another
// local user made first (in a shared temporary folder, say) could hold pictures or an index that user
// chose, so it is never used.
enum class PathTrust {
    Missing,      // nothing there
    Own,          // belongs to this user and nobody else may write to it
    ForeignOwner, // belongs to another user
    OpenToOthers, // group or others may write to it
    NotPlain,     // a symbolic link, or a file where a folder belongs (or the other way round)
};

// Looks at `path` itself, not following a link. `expectFolder` tells which kind belongs there. On
// Windows, where rights are lists rather than modes, whatever exists of the right kind is Own.
PathTrust pathTrust(const QString& path, bool expectFolder);

// Words for a log line: "belongs to another user" etc.
QString pathTrustText(PathTrust trust);

// Makes `path` (and its missing parents, with the default rights) and gives the folder itself to its
// owner alone (0700): a new one from the moment it exists, an existing one of ours is tightened. A
// folder that is not ours is left as it is. True when the folder exists and is ours afterwards.
bool makePrivateFolder(const QString& path);

} // namespace qb
