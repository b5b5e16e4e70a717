#pragma once

#include "core/private_folder.h"

#include <QString>

namespace qb {

// Whether what lies of the store `key` under `parent` (the store folder, its index and the index's
// write-ahead files) is ours: the first part that is not, else Own (or Missing when none exists).
PathTrust storeTrust(const QString& parent, const QString& key);

// Where the store may lie this run.
struct StorePlace {
    QString parent;  // the folder the store folder and its index lie in
    QString refusal; // empty, or a log line saying why the usual place was not used
};

// `parent` itself when what lies there of the store is ours; else a private folder of this user inside
// it ("<key>-user-<id>", the same on every start), or, when that one is taken too, a fresh one for
// this run. The store folder of the place answered exists afterwards and is private (0700).
StorePlace chooseStorePlace(const QString& parent, const QString& key);

} // namespace qb
