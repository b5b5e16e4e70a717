#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qb::service {

// The key of the admin API when none is given on the command line: read from "admin.key" in the
// data folder, or made there (random, readable by the owner only) when the file does not exist.
class AdminKey {
public:
    static std::optional<QByteArray> loadOrCreate(const QString& dataDir, QString* error);
    // The same for any secret kept in a file of its own (the real-time signing key).
    static std::optional<QByteArray> loadOrCreateFile(const QString& path, QString* error);
    static QString filePath(const QString& dataDir);
    // A key given by hand: at least 16 printable ASCII characters without blanks.
    static bool isAcceptable(const QByteArray& key);
};

} // namespace qb::service
