#pragma once

#include "secret_store.h"

#include <QByteArray>

namespace qb {

// Secrets as one file per key in a folder of their own. On Linux and macOS the folder is kept
// enterable by its owner only (0700) and every file readable by its owner only (0600) from the
// moment it exists. A value is written to a temporary file in the same folder and renamed over
// the old one, so a crash leaves either the old or the new value, never a torn one.
class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(const QString& folder);

    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;

    QString folder() const { return m_folder; }

    // Files larger than this are not ours and read as absent.
    static constexpr qint64 kMaxFileSize = 64 * 1024;

protected:
    // How a value's UTF-8 bytes are kept on disk: as they are here; a store that encrypts its
    // values overrides both. std::nullopt when the bytes cannot be sealed or opened.
    virtual std::optional<QByteArray> seal(const QByteArray& plain) const;
    virtual std::optional<QByteArray> unseal(const QByteArray& stored) const;

private:
    QString filePath(const QString& key) const;
    bool ensureFolder() const;
    bool replaceFile(const QString& path, const QByteArray& data) const;

    QString m_folder;
};

} // namespace qb
