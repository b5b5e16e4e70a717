/*
 * Encrypts each value through winProtect() before the base class writes it, and decrypts it
 * through winUnprotect() after the read.
 */
#include "dpapi_secret_store.h"

#ifdef Q_OS_WIN

#include "windows/win_dpapi.h"

#include <string>

namespace qb {

std::optional<QByteArray> DpapiSecretStore::seal(const QByteArray& plain) const
{
    std::string sealed;
    if (!winProtect(plain.toStdString(), sealed))
        return std::nullopt;
    // The size is passed explicitly, since sealed bytes may hold a zero that would otherwise end
    // the copy.
    return QByteArray(sealed.data(), static_cast<qsizetype>(sealed.size()));
}

std::optional<QByteArray> DpapiSecretStore::unseal(const QByteArray& stored) const
{
    std::string plain;
    if (!winUnprotect(stored.toStdString(), plain))
        return std::nullopt;
    return QByteArray(plain.data(), static_cast<qsizetype>(plain.size()));
}

} // namespace qb

#endif // Q_OS_WIN
