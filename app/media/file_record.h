#pragma once

#include <QString>
#include <QtGlobal>

namespace qb {

// One cached download as the file cache's index keeps it.
struct FileRecord {
    QString url;      // the address it was downloaded from (the key)
    QString fileName; // a plain name inside the store folder
    QString path;     // absolute path of the file (filled in by the file cache, not stored)
    qint64 validTillMs = 0; // until when the copy counts as fresh (ms since the epoch)
    QString eTag;           // the server's entity tag, empty when it sent none
    qint64 length = 0;      // bytes
    qint64 touchedMs = 0;   // last use through the cache (ms since the epoch)
};

} // namespace qb
