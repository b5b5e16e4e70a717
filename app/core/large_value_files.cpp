/*
 * Stores text values as one file per key, written by a single background thread. write() and
 * remove() only queue a job; run() takes jobs out one at a time and performs them with the mutex
 * released, so callers do not wait for the disk. read() goes straight to the file without looking
 * at the queue, so a value just queued is sure to have been tried on disk only after
 * waitForWrites(). The generation in the header tells read() whether the file holds the write it
 * was asked for. m_mutex guards the queue, the busy flag and the recorded failures.
 */
#include "large_value_files.h"

#include "print.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace qb {

namespace {

constexpr char kMagic[] = "quillbeam-value 1 ";
// The first line: the magic, two decimal numbers of at most 20 digits each and the line's end.
constexpr qsizetype kMaxHeaderBytes = 64;
// A value goes to disk in pieces of this size, each synced before the next is written. A file
// system that commits its journal in order (ext4) makes every other sync wait for the data in
// flight, the small INI file's on the UI thread among them: this bounds that wait to one piece.
constexpr qsizetype kSyncedPieceBytes = 512 * 1024;

// Puts what the file holds so far on the disk; the file's final sync is the save's commit.
void syncData(QFileDevice& file)
{
    file.flush();
#if defined(Q_OS_LINUX) || defined(Q_OS_ANDROID)
    (void)::fdatasync(file.handle());
#elif defined(Q_OS_UNIX)
    (void)::fsync(file.handle());
#else
    Q_UNUSED(file); // NTFS does not order other files' flushes after this one's
#endif
}

// The length counts UTF-8 bytes, not characters: generation 7 of the value "é" gives
// "quillbeam-value 1 7 2" and a newline.
QByteArray headerFor(quint64 generation, qsizetype bytes)
{
    return QByteArray(kMagic) + QByteArray::number(generation) + ' ' + QByteArray::number(bytes) + '\n';
}

} // namespace

LargeValueFiles::LargeValueFiles(QString folder)
    : m_folder(std::move(folder))
{
}

// Blocks until the queued jobs have run, so a value queued just before destruction is still
// written out. The flag is set under the mutex so the writer cannot miss the wake between its test
// and its wait.
LargeValueFiles::~LargeValueFiles()
{
    {
        const QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_changed.wakeAll();
    }
    if (m_thread)
        m_thread->wait(); // the writer ends once nothing is queued
}

// A hash gives a file name of fixed length whatever characters the key holds. Stored files are
// found only through it, so another hash or length would lose them.
QString LargeValueFiles::pathFor(const QString& key) const
{
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return m_folder + QLatin1Char('/') + QString::fromLatin1(hash) + QStringLiteral(".value");
}

QString LargeValueFiles::prepareFolder() const
{
    const QFileInfo info(m_folder);
    if (info.isDir())
        return info.isWritable() ? QString() : QStringLiteral("folder %1 is not writable").arg(m_folder);
    if (!QDir().mkpath(m_folder) || !QFileInfo(m_folder).isDir())
        return QStringLiteral("cannot make folder %1").arg(m_folder);
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return {};
}

void LargeValueFiles::write(const QString& key, quint64 generation, const QString& value)
{
    queue(key, Job{generation, value});
}

void LargeValueFiles::remove(const QString& key)
{
    queue(key, Job{0, std::nullopt});
}

void LargeValueFiles::queue(const QString& key, Job job)
{
    const QMutexLocker lock(&m_mutex);
    // Replaces a job for this key that has not begun, so of several quick writes only the last may
    // reach the disk.
    m_queued[key] = std::move(job);
    if (!m_thread) {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
    }
    m_changed.wakeAll();
}

void LargeValueFiles::run()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        while (m_queued.empty() && !m_stopping)
            m_changed.wait(&m_mutex);
        if (m_queued.empty())
            return; // stopping, and everything is written
        const auto first = m_queued.begin();
        const QString key = first->first;
        const Job job = std::move(first->second);
        m_queued.erase(first);
        // Set before the unlock: otherwise waitForWrites() could find the queue empty while this
        // job is still being written.
        m_busy = true;
        lock.unlock();
        const QString error = perform(key, job);
        if (!error.isEmpty())
            appPrint(QStringLiteral("⚠️ Preferences: cannot store %1: %2").arg(key, error));
        lock.relock();
        m_busy = false;
        if (error.isEmpty())
            m_errors.erase(key);
        else
            m_errors[key] = {++m_failures, error};
        m_changed.wakeAll();
    }
}

QString LargeValueFiles::perform(const QString& key, const Job& job) const
{
    if (job.value)
        return writeNow(key, job.generation, *job.value);
    QFile file(pathFor(key));
    if (file.exists() && !file.remove())
        return QStringLiteral("cannot remove %1: %2").arg(file.fileName(), file.errorString());
    return {};
}

QString LargeValueFiles::writeNow(const QString& key, quint64 generation, const QString& value) const
{
    const QByteArray body = value.toUtf8();
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a failed write
    // leaves the earlier value whole.
    QSaveFile file(pathFor(key));
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    const QByteArray header = headerFor(generation, body.size());
    bool written = file.write(header) == header.size();
    for (qsizetype at = 0; written && at < body.size(); at += kSyncedPieceBytes) {
        const qsizetype piece = std::min(kSyncedPieceBytes, body.size() - at);
        written = file.write(body.constData() + at, piece) == piece;
        // The last piece is left to commit(). A body of 1200000 bytes goes as 524288, 524288 and
        // 151424, with a sync after the first two.
        if (written && at + piece < body.size())
            syncData(file);
    }
    if (!written) {
        // Taken first, because cancelWriting() sets an error text of its own.
        const QString error = file.errorString();
        file.cancelWriting();
        return QStringLiteral("cannot write %1: %2").arg(file.fileName(), error);
    }
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    return {};
}

LargeValueFiles::Read LargeValueFiles::read(const QString& key, quint64 generation) const
{
    QFile file(pathFor(key));
    const auto fail = [&](const QString& why) { return Read{std::nullopt, file.fileName() + QStringLiteral(": ") + why}; };
    if (!file.exists())
        return fail(QStringLiteral("missing"));
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const qint64 size = file.size();
    if (size > kMaxFileBytes)
        return fail(QStringLiteral("%1 bytes, over the limit of %2").arg(size).arg(kMaxFileBytes));
    // The longest valid header is 18 + 20 + 1 + 20 + 1 = 60 bytes. A line over the limit comes
    // back without its newline and is refused below.
    const QByteArray header = file.readLine(kMaxHeaderBytes + 1);
    if (!header.startsWith(kMagic) || !header.endsWith('\n'))
        return fail(QStringLiteral("not a stored value"));
    const QList<QByteArray> fields = header.mid(qsizetype(sizeof(kMagic) - 1)).trimmed().split(' ');
    bool generationOk = false;
    bool bytesOk = false;
    const quint64 storedGeneration = fields.size() == 2 ? fields[0].toULongLong(&generationOk) : 0;
    const qint64 bytes = fields.size() == 2 ? fields[1].toLongLong(&bytesOk) : -1;
    if (!generationOk || !bytesOk || bytes < 0)
        return fail(QStringLiteral("not a stored value"));
    // The file may lag behind the store or run ahead of it; text of generation 7 is not passed off
    // as generation 8.
    if (storedGeneration != generation)
        return fail(QStringLiteral("holds another write than the store names"));
    // Finds a shortened or lengthened file before its body is read: a 23-byte header that promises
    // 78 bytes needs a file of 101.
    if (size - header.size() != bytes)
        return fail(QStringLiteral("%1 bytes of value where %2 were written").arg(size - header.size()).arg(bytes));
    const QByteArray body = file.read(bytes);
    if (body.size() != bytes)
        return fail(QStringLiteral("cut short while reading: %1").arg(file.errorString()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString value = decoder.decode(body);
    if (decoder.hasError())
        return fail(QStringLiteral("not UTF-8"));
    return Read{std::move(value), {}};
}

void LargeValueFiles::waitForWrites()
{
    QMutexLocker lock(&m_mutex);
    while (!m_queued.empty() || m_busy)
        m_changed.wait(&m_mutex);
}

// A key's failure leaves m_errors once a later job for that key succeeds; the highest number marks
// the newest of those that remain.
QString LargeValueFiles::lastError() const
{
    const QMutexLocker lock(&m_mutex);
    const std::pair<quint64, QString>* latest = nullptr;
    for (const auto& entry : m_errors) {
        if (!latest || entry.second.first > latest->first)
            latest = &entry.second;
    }
    return latest ? latest->second : QString();
}

} // namespace qb
