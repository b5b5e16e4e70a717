#include "file_secret_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringConverter>

#ifdef Q_OS_UNIX
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

namespace qb {

namespace {

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // A leading U+FEFF is part of the value, not a byte-order mark to drop.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

#ifdef Q_OS_UNIX
constexpr mode_t kFolderMode = S_IRWXU;       // 0700
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR; // 0600

// Keys never contain '~', so no temporary name can be taken for a key.
QString temporaryName(const QString& path)
{
    return path + QStringLiteral("~%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

void syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif

} // namespace

FileSecretStore::FileSecretStore(const QString& folder)
    : m_folder(QDir::cleanPath(folder))
{
}

QString FileSecretStore::filePath(const QString& key) const
{
    return m_folder + QLatin1Char('/') + key;
}

std::optional<QString> FileSecretStore::read(const QString& key)
{
    if (!isValidKey(key))
        return std::nullopt;
    const QString path = filePath(key);
    // Only a regular file of a plausible size: a folder, a pipe or a huge file is not a secret.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxFileSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stored = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError || stored.size() > kMaxFileSize)
        return std::nullopt;
    const std::optional<QByteArray> plain = unseal(stored);
    if (!plain)
        return std::nullopt;
    return decodeUtf8(*plain);
}

bool FileSecretStore::write(const QString& key, const QString& value)
{
    if (!isValidKey(key))
        return false;
    const std::optional<QByteArray> sealed = seal(value.toUtf8());
    if (!sealed || !ensureFolder())
        return false;
    return replaceFile(filePath(key), *sealed);
}

bool FileSecretStore::remove(const QString& key)
{
    if (!isValidKey(key))
        return false;
    const QString path = filePath(key);
    QFile::remove(path);
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
}

std::optional<QByteArray> FileSecretStore::seal(const QByteArray& plain) const
{
    return plain;
}

std::optional<QByteArray> FileSecretStore::unseal(const QByteArray& stored) const
{
    return stored;
}

#ifdef Q_OS_UNIX

bool FileSecretStore::ensureFolder() const
{
    const QByteArray folder = QFile::encodeName(m_folder);
    if (!QFileInfo(m_folder).isDir()) {
        if (!QDir().mkpath(QFileInfo(m_folder).absolutePath()))
            return false;
        // Created owner-only from the start (the umask can only take bits away).
        if (::mkdir(folder.constData(), kFolderMode) != 0 && errno != EEXIST)
            return false;
    }
    // Also tightens a folder that was made with wider rights.
    return ::chmod(folder.constData(), kFolderMode) == 0;
}

bool FileSecretStore::replaceFile(const QString& path, const QByteArray& data) const
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(temporaryName(path));
        // Owner-only from creation on: nobody else can open it before the secret is in it.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The umask may have taken the owner's bits; the file is 0600 whatever it was.
    bool ok = ::fchmod(fd, kFileMode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    syncFolder(QFile::encodeName(m_folder));
    return true;
}

#else

bool FileSecretStore::ensureFolder() const
{
    return QDir().mkpath(m_folder);
}

bool FileSecretStore::replaceFile(const QString& path, const QByteArray& data) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Not committed, the temporary file is dropped and the old value stays.
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}

#endif

} // namespace qb
