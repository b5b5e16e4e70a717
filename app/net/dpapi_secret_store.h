#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

#include "file_secret_store.h"

namespace qb {

// Windows: the files of FileSecretStore, each value encrypted for the signed-in user, so that
// neither other users nor a copy of the files on another machine can read it.
class DpapiSecretStore final : public FileSecretStore {
public:
    using FileSecretStore::FileSecretStore;

protected:
    std::optional<QByteArray> seal(const QByteArray& plain) const override;
    std::optional<QByteArray> unseal(const QByteArray& stored) const override;
};

} // namespace qb

#endif // Q_OS_WIN
