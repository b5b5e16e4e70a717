#include "store_trust.h"

#include <QDir>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace qb {

namespace {

QString userId()
{
#ifdef Q_OS_UNIX
    return QString::number(::geteuid());
#else
    return QStringLiteral("own");
#endif
}

bool usable(PathTrust trust)
{
    return trust == PathTrust::Own || trust == PathTrust::Missing;
}

// `parent` is usable when it is ours (or made now) and what lies of the store in it is ours too.
bool claim(const QString& parent, const QString& key)
{
    return makePrivateFolder(parent) && usable(storeTrust(parent, key))
           && makePrivateFolder(parent + QLatin1Char('/') + key);
}

} // namespace

PathTrust storeTrust(const QString& parent, const QString& key)
{
    const QString base = parent + QLatin1Char('/') + key;
    const PathTrust folder = pathTrust(base, true);
    if (!usable(folder))
        return folder;
    bool any = folder == PathTrust::Own;
    for (const char* suffix : {".index.sqlite", ".index.sqlite-wal", ".index.sqlite-shm", ".index.sqlite-journal"}) {
        const PathTrust file = pathTrust(base + QLatin1String(suffix), false);
        if (!usable(file))
            return file;
        any = any || file == PathTrust::Own;
    }
    return any ? PathTrust::Own : PathTrust::Missing;
}

StorePlace chooseStorePlace(const QString& parent, const QString& key)
{
    const PathTrust usual = storeTrust(parent, key);
    // The usual place is only made private where it is new: a shared temporary folder stays as it is.
    if (usable(usual) && QDir().mkpath(parent) && makePrivateFolder(parent + QLatin1Char('/') + key)
        && usable(storeTrust(parent, key)))
        return {parent, {}};

    StorePlace place;
    place.refusal = QStringLiteral("⚠️ Media cache: the store in %1 %2; ").arg(parent, pathTrustText(usual));
    const QString own = parent + QLatin1Char('/') + key + QStringLiteral("-user-") + userId();
    if (claim(own, key)) {
        place.parent = own;
    } else {
        QTemporaryDir fresh(parent + QLatin1Char('/') + key + QStringLiteral("-XXXXXX"));
        fresh.setAutoRemove(false);
        if (fresh.isValid() && claim(fresh.path(), key))
            place.parent = fresh.path();
        else
            place.parent = own; // nothing better: the file cache reports what fails there
    }
    place.refusal += QStringLiteral("using %1 instead").arg(place.parent);
    return place;
}

} // namespace qb
