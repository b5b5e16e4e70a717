#include "secret_store.h"

#include "dpapi_secret_store.h"
#include "file_secret_store.h"

namespace qb {

namespace {

bool isKeyCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
        || u == u'_' || u == u'-' || u == u'.';
}

// Windows opens a device instead of a file for these names, whatever follows the first dot.
bool isDeviceName(const QString& key)
{
    const QString stem = key.section(QLatin1Char('.'), 0, 0).toUpper();
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL")
        return true;
    return stem.size() == 4 && (stem.startsWith(u"COM") || stem.startsWith(u"LPT"))
        && stem.at(3).isDigit();
}

} // namespace

bool SecretStore::isValidKey(const QString& key)
{
    if (key.isEmpty() || key.size() > kMaxKeyLength)
        return false;
    for (const QChar c : key) {
        if (!isKeyCharacter(c))
            return false;
    }
    // ".", ".." and names that Windows would silently shorten (trailing dots) never name a file.
    if (key.startsWith(QLatin1Char('.')) || key.endsWith(QLatin1Char('.')))
        return false;
    return !isDeviceName(key);
}

std::unique_ptr<SecretStore> makePlatformSecretStore(const QString& folder)
{
#ifdef Q_OS_WIN
    return std::make_unique<DpapiSecretStore>(folder);
#else
    return std::make_unique<FileSecretStore>(folder);
#endif
}

} // namespace qb
