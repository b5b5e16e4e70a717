/*
 * Serves media files by address from a store folder and an SQLite index, and fetches what is
 * missing or expired. A request enters through getSingleFile, which checks the stored copy and
 * otherwise starts a download or joins the one already running for that address. The bytes go from
 * the response into a partial file, the file is renamed to its final name, and the index record is
 * written last. settle then clears the shared maps of running downloads and gives every waiter the
 * same result. The coroutines can outlive the cache, so after a wait they test a QPointer before
 * they touch its members.
 */
#include "file_cache.h"

#include "core/print.h"
#include "file_cache_error.h"
#include "file_service.h"
#include "native_path.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace qb {

namespace {

// A name the store itself could have made: no separators, no "..", nothing hidden.
bool isPlainName(const QString& name)
{
    // One dot at most is allowed, so a partial file, whose name has at least two, does not pass as
    // a stored file. The names made by fileNameFor have at most 40 + 1 + 8 = 49 characters, well
    // inside the limit of 80.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*(\\.[A-Za-z0-9]{1,8})?$"));
    return name.size() <= 80 && plain.match(name).hasMatch();
}

bool isSafeExtension(const QString& extension)
{
    // Capitals do not match, so callers lower the case first; an empty extension does not match
    // either.
    static const QRegularExpression safe(QStringLiteral("^[a-z0-9]{1,8}$"));
    return safe.match(extension).hasMatch();
}

// Moves a finished download into place, replacing an older copy in one step.
void replaceFile(const QString& from, const QString& to)
{
    // With the error_code form a failed rename comes back as a value and leaves here as a
    // FileCacheError, the type the callers catch, instead of a filesystem_error.
    std::error_code ec;
    std::filesystem::rename(nativePath(from), nativePath(to), ec);
    if (ec)
        throw FileCacheError(QStringLiteral("cannot move the download into place: %1").arg(QString::fromStdString(ec.message())));
}

// Why a write or close of `file` failed, in the system's words: Qt's text when it noted an error;
// after a short write it notes none (its text would be "Unknown error"), and the error number
// tells instead.
QString failureText(const QFile& file, int savedErrno)
{
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    if (savedErrno != 0)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    return QStringLiteral("the data was not written");
}

// Writes every byte of `bytes`, going on after a short write (a write that stops short leaves
// its reason to the next one); answers why it failed, empty when all went out.
QString writeAll(QFile& file, const QByteArray& bytes)
{
    qint64 done = 0;
    // If 4096 of 10000 bytes go out, the next turn starts at offset 4096 and asks for the
    // remaining 5904.
    while (done < bytes.size()) {
        // Cleared before each write, so that a number left by some earlier call is not reported as
        // the reason.
        errno = 0;
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        // Zero counts as a failure too; going on after it could loop without end.
        if (n <= 0)
            return failureText(file, errno);
        done += n;
    }
    return {};
}

} // namespace

// A running download: the response once it is open, and whether it was given up.
struct FileCache::DownloadControl {
    // Null until the service has opened the request, so abortDownload has to test it.
    std::shared_ptr<FileServiceResponse> response;
    // Read again after each wait for the response, so a download given up stops even when the wait
    // itself ended well.
    bool aborted = false;
};

// The index path is built from m_config, not from the parameter, which has been moved from by
// then. This needs m_config to stay declared before m_index.
FileCache::FileCache(Config config, FileService& service, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_service(service)
    , m_clock(clock)
    , m_index(m_config.tempDir + QLatin1Char('/') + m_config.storeKey + QStringLiteral(".index.sqlite"))
    , m_housekeeping(clock)
{
}

FileCache::~FileCache() = default;

QString FileCache::storeDir() const
{
    return m_config.tempDir + QLatin1Char('/') + m_config.storeKey;
}

QString FileCache::indexPath() const
{
    return m_index.databasePath();
}

qint64 FileCache::nowMs() const
{
    return m_clock.now().toMSecsSinceEpoch();
}

// The same address and extension give the same name, so a new download replaces the older file.
// Another extension gives another name, and download then deletes the old file itself.
QString FileCache::fileNameFor(const QString& url, const QString& extension)
{
    const QByteArray hash = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex().left(40);
    const QString ext = extension.toLower();
    return isSafeExtension(ext) ? QString::fromLatin1(hash) + QLatin1Char('.') + ext : QString::fromLatin1(hash);
}

QString FileCache::extensionFor(const QString& url, const QString& contentTypeExtension)
{
    const QUrl parsed(url);
    // The parsed path leaves out the query, so a path of /media/Clip.MP4 followed by a query gives
    // "mp4". An address that does not parse is searched as it stands.
    const QString path = parsed.isValid() ? parsed.path() : url;
    const QString last = path.section(QLatin1Char('/'), -1);
    // Only the last segment counts: /v1.2/video has no extension of its own and takes the one from
    // the content type.
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString own = last.mid(dot + 1).toLower();
        if (isSafeExtension(own))
            return own;
    }
    const QString fromType = contentTypeExtension.toLower();
    return isSafeExtension(fromType) ? fromType : QString();
}

std::optional<FileRecord> FileCache::withPath(std::optional<FileRecord> record)
{
    if (!record)
        return std::nullopt;
    if (!isPlainName(record->fileName)) {
        // Not a name this store makes (a tampered index): never follow it anywhere.
        appPrint(QStringLiteral("⚠️ Media cache: dropping a record with a bad file name for %1").arg(record->url));
        m_index.remove(record->url);
        return std::nullopt;
    }
    record->path = storeDir() + QLatin1Char('/') + record->fileName;
    return record;
}

// Needs the path that withPath fills in, so it runs after it. Only the length is compared; the
// contents are not read.
std::optional<FileRecord> FileCache::whole(std::optional<FileRecord> record)
{
    if (!record)
        return std::nullopt;
    const QFileInfo info(record->path); // one stat
    const bool there = info.exists();
    if (there && info.isFile() && info.size() == record->length)
        return record;
    appPrint(there ? QStringLiteral("⚠️ Media cache: the file of %1 is %2 bytes, its record says %3: dropped, to be fetched again")
                         .arg(record->url)
                         .arg(info.size())
                         .arg(record->length)
                   : QStringLiteral("⚠️ Media cache: the file of %1 is missing: record dropped, to be fetched again")
                         .arg(record->url));
    // The record goes before the file: if the index throws here, both stay and the next lookup
    // tries again.
    m_index.remove(record->url);
    if (there)
        QFile::remove(record->path);
    return std::nullopt;
}

std::optional<FileRecord> FileCache::getFileFromCache(const QString& url)
{
    std::optional<FileRecord> record = whole(withPath(m_index.find(url)));
    if (record) {
        const qint64 now = nowMs();
        // With a stored time of 10:00, a lookup at 10:59 writes nothing and one at 11:00 writes,
        // so frequent lookups of one file cost few index writes. The stored time of use can
        // therefore lag by up to an hour.
        if (now - record->touchedMs >= kTouchGranularity.count()) {
            m_index.touch(url, now);
            record->touchedMs = now;
        }
    }
    return record;
}

qint64 FileCache::storedBytes()
{
    return m_index.totalLength();
}

std::optional<FileRecord> FileCache::getFileFromStore(const QString& url)
{
    return whole(withPath(m_index.find(url)));
}

// The files themselves are not looked at, so a record listed here may point to a missing file.
// Records with a bad file name are dropped on the way.
QList<FileRecord> FileCache::allRecords()
{
    QList<FileRecord> out;
    for (const FileRecord& r : m_index.all()) {
        if (std::optional<FileRecord> withFile = withPath(r))
            out.append(*withFile);
    }
    return out;
}

void FileCache::removeFile(const QString& url)
{
    // Looked up before the record is removed, since the file name is known only from it. For a bad
    // name this gives none, and no file is deleted.
    const std::optional<FileRecord> record = withPath(m_index.find(url));
    m_index.remove(url);
    if (record && QFileInfo::exists(record->path))
        QFile::remove(record->path);
}

int FileCache::evict(int limit)
{
    const qint64 staleBefore = nowMs() - m_config.stalePeriod.count();
    // Both reasons for removal, age and number of entries, are settled by this one query; the
    // limit below only shortens its answer.
    QList<FileRecord> doomed = m_index.evictable(staleBefore, m_config.maxObjects);
    if (limit >= 0 && doomed.size() > limit)
        doomed.resize(limit);
    QStringList urls;
    urls.reserve(doomed.size());
    for (const FileRecord& r : std::as_const(doomed))
        urls.append(r.url);
    // Records go before files, so a stop in between leaves files that no lookup hands out rather
    // than records without files.
    m_index.remove(urls); // one transaction
    for (const FileRecord& r : std::as_const(doomed)) {
        // These records did not pass through withPath, so the name is checked here; a bad one
        // could lead outside the store folder.
        if (isPlainName(r.fileName))
            QFile::remove(storeDir() + QLatin1Char('/') + r.fileName);
    }
    return int(doomed.size());
}

void FileCache::housekeep()
{
    try {
        const int n = evict(kEvictSlice);
        m_evictedInRound += n;
        // A full slice means there may be more. With 450 entries due the rounds remove 200, 200
        // and 50; with 400 a third round finds none and ends it.
        if (n == kEvictSlice) {
            m_housekeeping.start(Duration::zero(), [this] { housekeep(); }); // the rest after a turn
            return;
        }
        if (m_evictedInRound > 0)
            appPrint(QStringLiteral("🧹 Media cache: %1 expired file(s) removed").arg(m_evictedInRound));
    } catch (const FileCacheError& e) {
        // Caught here because the timer starts this and no caller could handle the error. The next
        // stored download starts the timer again.
        appPrint(QStringLiteral("⚠️ Media cache expiry failed: %1").arg(e.message()));
    }
    // Not reached between slices, so the count adds up to one log line for the whole run; a
    // failure resets it as well.
    m_evictedInRound = 0;
}

void FileCache::close()
{
    // Stopped first, since a round of eviction after the close would open the index again.
    m_housekeeping.stop();
    m_index.close();
}

QCoro::Task<QString> FileCache::getSingleFile(QString url, HttpHeaders headers)
{
    std::optional<FileRecord> cached;
    try {
        // An expired record is kept in `cached` too: download uses its tag to ask whether the file
        // changed and falls back on its file if the refresh fails.
        cached = getFileFromCache(url);
    } catch (const FileCacheError& e) {
        appPrint(QStringLiteral("⚠️ Media cache lookup failed, downloading: %1").arg(e.message()));
    }
    if (cached && cached->validTillMs > nowMs()) // whole: the look-up checked its length
        co_return cached->path;

    Completion<QString> done;
    const auto running = m_inflight.constFind(url);
    if (running != m_inflight.constEnd()) {
        // The request joins the running download; its own headers are not used.
        done = *running;
    } else {
        // Entered before the download starts, because a QCoro task runs at once up to its first
        // wait. A download that fails right away, for want of room for example, is then cleared by
        // settle; entered afterwards, its entry would stay and every later request would get the
        // old error.
        m_inflight.insert(url, done);
        const auto control = std::make_shared<DownloadControl>();
        m_controls.insert(url, control);
        // The returned task is dropped on purpose: QCoro lets the coroutine run on to its end, and
        // the result arrives through `done`.
        settle(QPointer<FileCache>(this), url, download(url, std::move(headers), cached, control), done);
    }
    co_return co_await done.wait();
}

// Static and given a QPointer, so that the waiters get their result even when the cache is
// destroyed during the download.
QCoro::Task<> FileCache::settle(QPointer<FileCache> self, QString url, QCoro::Task<QString> task,
                                Completion<QString> done)
{
    std::exception_ptr error;
    QString path;
    try {
        path = co_await task;
    } catch (...) { // not swallowed: every waiter gets the error below
        error = std::current_exception();
    }
    if (self) {
        // Cleared before the waiters are told, so one that asks again at once starts a new
        // download instead of joining the finished one.
        self->m_inflight.remove(url);
        self->m_controls.remove(url);
    }
    if (error)
        done.fail(error);
    else
        done.complete(path);
}

void FileCache::abortDownload(const QString& url)
{
    const std::shared_ptr<DownloadControl> control = m_controls.value(url);
    if (!control || control->aborted)
        return;
    // Set before the abort, so that the download finds the flag however soon the abort resumes it.
    // The map entries stay until settle removes them.
    control->aborted = true;
    if (const std::shared_ptr<FileServiceResponse> response = control->response)
        response->abort(); // fails the read or head it waits for; the download cleans up after
}

QCoro::Task<QString> FileCache::download(QString url, HttpHeaders headers, std::optional<FileRecord> old,
                                         std::shared_ptr<DownloadControl> control)
{
    // The object may be gone after any wait. What the read loop needs, the folder and both limits,
    // is therefore copied up front, and members are used after a wait only once this pointer has
    // been tested.
    const QPointer<FileCache> self(this);
    FileService& service = m_service;
    const QString dir = storeDir();
    const bool haveOld = old && QFileInfo::exists(old->path);
    // Sent only while the old file exists, because a 304 answer brings no body to replace it.
    if (haveOld && !old->eTag.isEmpty())
        setHeader(headers, "If-None-Match", old->eTag.toLatin1());

    std::shared_ptr<FileServiceResponse> response;
    std::unique_ptr<QFile> part;
    std::exception_ptr error;
    const qint64 maxFileBytes = m_config.maxFileBytes;
    // Asked once per download, so the limit does not follow changes in disk space while the
    // transfer runs. No function or no answer means no limit.
    const std::optional<qint64> room = m_config.roomBytes ? m_config.roomBytes() : std::nullopt;
    const auto givenUp = [&control] {
        if (control->aborted)
            throw FileCacheError(QStringLiteral("download given up"));
    };
    // The first limit `bytes` passes, as an error; the file limit comes first.
    const auto checkSize = [maxFileBytes, room](qint64 bytes) {
        // A limit of zero or less switches this check off; a file of exactly the limit passes.
        if (maxFileBytes > 0 && bytes > maxFileBytes)
            throw FileCacheError(QStringLiteral("file larger than %1").arg(byteSizeText(maxFileBytes)));
        if (room && bytes > *room)
            throw FileCacheError(QStringLiteral("not enough disk space: %1 MiB left for media")
                                     .arg(std::max<qint64>(0, *room) / (1024 * 1024)));
    };
    try {
        if (room && *room <= 0)
            throw FileCacheError(QStringLiteral("not enough disk space: no room left for media"));
        response = service.open(url, headers);
        // Shared before the first wait, so abortDownload can reach the transfer while the head is
        // still awaited.
        control->response = response;
        co_await response->ready();
        givenUp();
        if (!self)
            throw FileCacheError(QStringLiteral("the media cache was closed"));
        const int status = response->statusCode();
        // The file stays as it is and its record gets a new expiry and time of use. A 304 without
        // an old copy falls through to the status check and fails there.
        if (status == 304 && haveOld) {
            response->abort();
            FileRecord fresh = *old;
            fresh.validTillMs = response->validTillMs();
            fresh.touchedMs = nowMs();
            m_index.put(fresh);
            co_return fresh.path;
        }
        if (status < 200 || status > 299)
            throw FileCacheError(QStringLiteral("HTTP status %1").arg(status));
        // Refuses a file that is too large before anything is created on disk; without an
        // announced length only the checks while writing apply.
        if (const std::optional<qint64> announced = response->contentLength())
            checkSize(*announced);
        if (!QDir().mkpath(dir))
            throw FileCacheError(QStringLiteral("cannot create %1").arg(dir));

        const QString name = fileNameFor(url, extensionFor(url, response->fileExtension()));
        // A random tag per attempt keeps the name from meeting a partial file left by an earlier
        // run, which NewOnly would refuse to open.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
        part = std::make_unique<QFile>(dir + QLatin1Char('/') + name + QLatin1Char('.') + tag + QStringLiteral(".part"));
        // Unbuffered, so a full disk shows up in the write that hits it and not in a later flush.
        if (!part->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            throw FileCacheError(QStringLiteral("cannot create %1: %2").arg(part->fileName(), part->errorString()));

        const std::optional<qint64> promised = response->contentLength();
        qint64 written = 0;
        for (;;) {
            const QByteArray piece = co_await response->read();
            givenUp();
            if (piece.isEmpty())
                break;
            // Tested before the write: with 1000 bytes promised and 900 written, a piece of 200 is
            // refused and none of it reaches the disk.
            if (promised && written + piece.size() > *promised)
                throw FileCacheError(QStringLiteral("download longer than its announced %1 bytes").arg(*promised));
            checkSize(written + piece.size());
            if (const QString why = writeAll(*part, piece); !why.isEmpty())
                throw FileCacheError(QStringLiteral("cannot write %1: %2").arg(part->fileName(), why));
            written += piece.size();
        }
        // An empty piece also ends a body that stopped early: 900 of 1000 promised bytes fail here
        // and are not stored as a whole file.
        if (promised && written != *promised)
            throw FileCacheError(QStringLiteral("download incomplete: %1 of %2 bytes").arg(written).arg(*promised));
        // The last test of the object; no wait follows before the result, so the members can be
        // used from here on.
        if (!self)
            throw FileCacheError(QStringLiteral("the media cache was closed"));
        errno = 0;
        part->close();
        if (part->error() != QFileDevice::NoError)
            throw FileCacheError(QStringLiteral("cannot write %1: %2").arg(part->fileName(), failureText(*part, errno)));

        const QString finalPath = dir + QLatin1Char('/') + name;
        replaceFile(part->fileName(), finalPath);
        // The partial file no longer exists under its old name, so the cleanup below must not
        // handle it any more.
        part.reset();

        FileRecord record;
        record.url = url;
        record.fileName = name;
        record.path = finalPath;
        record.validTillMs = response->validTillMs();
        record.eTag = response->eTag();
        record.length = written;
        record.touchedMs = nowMs();
        try {
            m_index.put(record);
        } catch (const FileCacheError&) {
            QFile::remove(finalPath); // a file without a record would only be swept later
            throw;
        }
        // The name changes when the extension does, for example when the content type turns from
        // jpg to png. With an equal name the rename has already replaced the old file, and
        // deleting it would delete the new one.
        if (old && old->fileName != name && !old->path.isEmpty())
            QFile::remove(old->path);
        // Not put off by the next download: one after the other they would keep the store over
        // its object limit for as long as a long playlist keeps them coming.
        if (!m_housekeeping.isActive())
            m_housekeeping.start(kHousekeepingDelay, [this] { housekeep(); });
        co_return finalPath;
    } catch (...) { // not swallowed: cleaned up after and then logged or passed on below
        error = std::current_exception();
    }

    // Failed: nothing of it stays behind.
    if (response)
        response->abort();
    if (part) {
        part->close();
        QFile::remove(part->fileName());
    }
    // With an old copy the failure is only logged and the waiters get the old path, also when
    // abortDownload ended the refresh. The record stays expired, so the next request tries the
    // network again.
    if (haveOld && self) {
        QString why;
        try {
            std::rethrow_exception(error);
        } catch (...) {
            why = currentErrorText();
        }
        appPrint(QStringLiteral("⚠️ Media refresh failed, keeping the cached copy: %1 (%2)").arg(url, why));
        co_return old->path;
    }
    // Goes to settle, which hands the error to every waiter.
    std::rethrow_exception(error);
}

} // namespace qb
