#pragma once

#include "app_paths.h"

#include <QStringList>

namespace qb {

// Makes the player's own folders (AppPaths::ownFolders) and gives each to its owner alone (0700);
// nothing else is made private. Then brings the files an earlier version left in the bare per-user
// folders into them, once: the preferences (only a file that holds a pairing code, so another
// program's file of the same name is never taken), the device tokens ("tv_token_" files of the
// secrets folder) and the counter queue files. A file already present in the new place wins; the earlier one is then left
// where it is. Returns a log line for each folder that could not be made and each file moved or left
// for a reason.
QStringList prepareOwnFolders(const AppPaths& now, const EarlierFolders& earlier);

} // namespace qb
