/*
 * Judges whether a path on disk is the current user's own and makes folders for that user alone.
 * On Unix the verdict comes from the mode and owner that lstat() reports, elsewhere from the kind
 * of entry. makePrivateFolder() starts from pathTrust() and checks again after creating.
 */
#include "private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qb {

#ifdef Q_OS_UNIX

namespace {

constexpr mode_t kPrivateFolder = S_IRWXU;

} // namespace

PathTrust pathTrust(const QString& path, bool expectFolder)
{
    struct stat st {};
    // Only these two errors mean that nothing is there. Others, such as a denied lookup, give
    // NotPlain, so the path is not taken for free.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathTrust::Missing : PathTrust::NotPlain;
    if (S_ISLNK(st.st_mode))
        return PathTrust::NotPlain;
    if (expectFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return PathTrust::NotPlain;
    if (st.st_uid != ::geteuid())
        return PathTrust::ForeignOwner;
    // Only write bits count: 0755 is still Own, 0775 is not.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return PathTrust::OpenToOthers;
    return PathTrust::Own;
}

bool makePrivateFolder(const QString& path)
{
    // Drops a trailing slash, with which lstat() would follow a link and the parent below would
    // come out as the folder itself.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray native = QFile::encodeName(clean);
    // EEXIST is let through because another process may have made the folder since this check; the
    // lstat() below judges what is there.
    if (pathTrust(clean, true) == PathTrust::Missing) {
        if (!QDir().mkpath(QFileInfo(clean).absolutePath()))
            return false;
        // Owner-only from the start (the umask can only take bits away).
        if (::mkdir(native.constData(), kPrivateFolder) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // The mask includes the setuid, setgid and sticky bits, so 02700 is reset as well.
    if ((st.st_mode & 07777) == kPrivateFolder)
        return true;
    return ::chmod(native.constData(), kPrivateFolder) == 0;
}

#else

PathTrust pathTrust(const QString& path, bool expectFolder)
{
    const QFileInfo info(path);
    // Comes before exists(), which is false for a link whose target is gone.
    if (info.isSymLink() || info.isJunction())
        return PathTrust::NotPlain;
    if (!info.exists())
        return PathTrust::Missing;
    return (expectFolder ? info.isDir() : info.isFile()) ? PathTrust::Own : PathTrust::NotPlain;
}

bool makePrivateFolder(const QString& path)
{
    // The per-user folders of Windows are the user's own already.
    return QDir().mkpath(path) && pathTrust(path, true) == PathTrust::Own;
}

#endif

QString pathTrustText(PathTrust trust)
{
    switch (trust) {
    case PathTrust::Missing:
        return QStringLiteral("does not exist");
    case PathTrust::Own:
        return QStringLiteral("is ours");
    case PathTrust::ForeignOwner:
        return QStringLiteral("belongs to another user");
    case PathTrust::OpenToOthers:
        return QStringLiteral("may be written by other users");
    case PathTrust::NotPlain:
        return QStringLiteral("is a link or not of the expected kind");
    }
    return {};
}

} // namespace qb
