/*
 * Loads a secret from a file of its own, or makes the file with a fresh random token when there is
 * none. Either way the caller gets the key without its line end, or nullopt with *error filled in,
 * so error must point to a string. A file that exists but holds an unusable key is reported and
 * left as it is, not replaced.
 */
#include "admin_key.h"

#include "secrets.h"

#include <QFile>
#include <QFileInfo>

namespace qb::service {

QString AdminKey::filePath(const QString& dataDir) {
    return dataDir + QStringLiteral("/admin.key");
}

bool AdminKey::isAcceptable(const QByteArray& key) {
    if (key.size() < 16 || key.size() > 512)
        return false;
    for (const char c : key) {
        // Both tests matter for bytes above 0x7F: where char is signed they are negative and fail
        // the first, where it is unsigned they fail the second.
        if (c <= ' ' || c > '~')
            return false;
    }
    return true;
}

std::optional<QByteArray> AdminKey::loadOrCreate(const QString& dataDir, QString* error) {
    return loadOrCreateFile(filePath(dataDir), error);
}

std::optional<QByteArray> AdminKey::loadOrCreateFile(const QString& path, QString* error) {
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    if (QFileInfo::exists(path)) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return std::nullopt;
        }
        // Trimming drops the line end that is written after a new key below.
        const QByteArray key = file.read(4096).trimmed();
        file.close();
        if (!isAcceptable(key)) {
            *error =
                QStringLiteral("%1 does not hold a usable key (16 or more printable characters)").arg(path);
            return std::nullopt;
        }
        // A key that others can read is no secret: keep it to the owner.
        if (file.permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))
            file.setPermissions(ownerOnly);
        return key;
    }
    // Created with owner-only permissions from the start, and never over an existing file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly)) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray key = randomToken(32);
    // write() may only fill the buffer, so a full disk can show up as late as flush(). A partial
    // file is removed, or the next start would read it instead of making a new key.
    if (file.write(key + '\n') != key.size() + 1 || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.close();
        file.remove();
        return std::nullopt;
    }
    file.close();
    return key;
}

} // namespace qb::service
