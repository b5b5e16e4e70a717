/*
 * Keeps the queue file and the batch file on disk and a tally that mirrors the queue file. add,
 * take and finish each call init first, so older files are brought in and the queue is counted
 * before anything changes. Records move from the queue file to the batch file by a rename in take,
 * and the unsent ones come back in finish. Steps are ordered so that data is on disk in its new
 * place before the old place is removed. The tally covers neither the batch nor the records
 * waiting in m_unwritten.
 */
#include "counter_store.h"

#include "core/error_text.h"
#include "core/print.h"

#include <QList>

#include <stdexcept>

namespace qb {

namespace {

QByteArray linesOf(const CounterRecords& records)
{
    QByteArray text;
    for (const CounterRecord& record : records) {
        text += counterRecordLine(record);
        text += '\n';
    }
    return text;
}

} // namespace

CounterStore::CounterStore(std::shared_ptr<CounterDisk> disk, CounterQueueLimits limits)
    : m_disk(std::move(disk))
    , m_limits(limits)
{
}

CounterCounts CounterStore::counts() const
{
    return CounterCounts{m_initialized, m_tally, m_sendingPending, static_cast<int>(m_unwritten.size())};
}

void CounterStore::init()
{
    if (m_initialized)
        return;
    // Migration comes before the count, so that records brought in from the older files are part
    // of the tally.
    migrate(kOldCounterQueueFile, kCounterQueueFile);
    migrate(kOldCounterBatchFile, kCounterBatchFile);
    m_tally = CounterTally{};
    try {
        if (const std::optional<QByteArray> text = readText(kCounterQueueFile)) {
            noteAll(parseAny(*text, kCounterQueueFile));
            // A line cut off by a crash ends here, so that the next record starts a line of its own.
            if (!text->isEmpty() && !text->endsWith('\n'))
                m_disk->appendSynced(kCounterQueueFile, "\n");
        }
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Counter queue: could not read the queue: ") + currentErrorText());
    }
    try {
        m_sendingPending = m_disk->exists(kCounterBatchFile);
        // What an earlier process left (a file made by an append that failed) is on disk from here.
        m_disk->syncFolder();
    } catch (...) {
        // The next add then syncs the folder after its append.
        m_folderMaybeUnsynced = true;
    }
    m_initialized = true;
}

void CounterStore::migrate(const QString& older, const QString& newer)
{
    try {
        const std::optional<QByteArray> text = readText(older);
        if (!text)
            return;
        // The new lines are synced before the older file is removed: a crash in between leaves the
        // records in both files, to be brought in again, rather than in neither.
        const CounterRecords records = parseAny(*text, older);
        if (!records.empty()) {
            QByteArray lines = linesOf(records);
            // Without this break, the first migrated record would be joined to a cut-off last line
            // and neither would read.
            if (endsInsideALine(newer))
                lines.prepend('\n');
            m_disk->appendSynced(newer, lines);
            m_disk->remove(older);
            m_disk->syncFolder();
            appPrint(QStringLiteral("📦 Counter queue: %1 record(s) of %2 moved to %3").arg(records.size()).arg(older, newer));
            return;
        }
        const QByteArray trimmed = text->trimmed();
        // Only a file that plainly holds nothing is deleted. Other content without a record, such
        // as [1, 2] or a broken array, is set aside with its bytes kept.
        if (trimmed.isEmpty() || trimmed == "[]") {
            m_disk->remove(older);
            m_disk->syncFolder();
            return;
        }
        setAside(older);
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Counter queue: could not bring in %1: %2").arg(older, currentErrorText()));
        setAside(older);
    }
}

void CounterStore::setAside(const QString& older)
{
    // After the rename, counter_cache.json is counter_cache.json.bad, so the next start finds no
    // older file to migrate.
    try {
        m_disk->rename(older, older + kCounterBadSuffix);
        m_disk->syncFolder();
        appPrint(QStringLiteral("⚠️ Counter queue: %1 does not read; kept as %1%2").arg(older, kCounterBadSuffix));
    } catch (...) {
        // It stays where it is and is tried again at the next start; nothing of it is read meanwhile.
        appPrint(QStringLiteral("⚠️ Counter queue: %1 does not read and cannot be set aside: %2")
                     .arg(older, currentErrorText()));
    }
}

std::optional<QByteArray> CounterStore::readText(const QString& name) const
{
    std::optional<CounterDisk::Contents> contents = m_disk->read(name, m_limits.maxFileBytes);
    if (!contents)
        return std::nullopt;
    // What was cut is the beginning, so the text may start in the middle of a record; that first
    // piece does not read as an object and is skipped by the parser.
    if (contents->cut) {
        appPrint(QStringLiteral("⚠️ Counter queue: %1 is longer than %2 bytes; only its last %2 bytes are read")
                     .arg(name)
                     .arg(m_limits.maxFileBytes));
    }
    return std::move(contents->bytes);
}

CounterRecords CounterStore::parseAny(const QByteArray& text, const QString& name) const
{
    if (text.trimmed().isEmpty())
        return {};
    CounterParse parse = parseCounterRecords(text);
    if (parse.skipped > 0) {
        appPrint(QStringLiteral("⚠️ Counter queue: %1 unreadable line(s) of %2 skipped (first, %3)")
                     .arg(parse.skipped)
                     .arg(name, parse.firstSkip));
    }
    return std::move(parse.records);
}

bool CounterStore::endsInsideALine(const QString& name) const
{
    // A limit of 1 reads just the last byte. A missing or empty file counts as ending cleanly.
    const std::optional<CounterDisk::Contents> last = m_disk->read(name, 1);
    return last && !last->bytes.isEmpty() && !last->bytes.endsWith('\n');
}

int CounterStore::add(CounterRecord record)
{
    if (!record.is_object())
        throw std::invalid_argument("a counter record is a JSON object");
    init();
    QByteArray text;
    // The text is an optional line break, the records that failed before, then the new one, so the
    // order of adding is kept. With two records waiting, one append writes three lines and the
    // tally rises by three.
    if (m_needsLeadingNewline)
        text += '\n';
    text += linesOf(m_unwritten);
    text += counterRecordLine(record);
    text += '\n';
    try {
        m_disk->appendSynced(kCounterQueueFile, text);
        // A failed append may have made the file without its name reaching the disk.
        if (m_folderMaybeUnsynced)
            m_disk->syncFolder();
        m_folderMaybeUnsynced = false;
    } catch (...) {
        // Part of the text may be in the file: the next append starts on a line of its own.
        m_needsLeadingNewline = true;
        m_folderMaybeUnsynced = true;
        // Once maxUnwritten records wait, a further one is not kept; the caller gets the error in
        // both cases.
        if (static_cast<int>(m_unwritten.size()) < m_limits.maxUnwritten)
            m_unwritten.push_back(std::move(record));
        throw;
    }
    m_needsLeadingNewline = false;
    // The tally changes only after the append went through, and the waiting records are noted
    // before they are cleared.
    noteAll(m_unwritten);
    m_tally.note(record);
    m_unwritten.clear();
    // The gap between the two limits spares rewrites: by default the 6001st record trims the queue
    // to 5000, and about a thousand adds follow before the next trim. The tally is rebuilt by the
    // trim, so the answer is the count after it.
    if (m_tally.queuedCount > m_limits.trimAfterAdd)
        trimOrSay();
    return m_tally.queuedCount;
}

CounterRecords CounterStore::take()
{
    init();
    // A batch left by an earlier attempt goes first and the queue file stays untouched; renaming
    // over it would lose its records.
    if (!m_disk->exists(kCounterBatchFile) && m_disk->exists(kCounterQueueFile)) {
        m_disk->rename(kCounterQueueFile, kCounterBatchFile);
        // Reset right after the rename, before the sync that may throw, because the queue file is
        // gone from this point.
        m_tally = CounterTally{};
        m_disk->syncFolder();
    }
    const std::optional<QByteArray> text = readText(kCounterBatchFile);
    if (!text) {
        m_sendingPending = false;
        return {};
    }
    CounterRecords records = parseAny(*text, kCounterBatchFile);
    // A batch without a readable record is removed here, or it would keep later calls from taking
    // the queue.
    if (records.empty()) {
        m_disk->remove(kCounterBatchFile);
        m_disk->syncFolder();
    }
    m_sendingPending = !records.empty();
    return records;
}

void CounterStore::finish(CounterRecords unsent)
{
    init();
    if (!unsent.empty()) {
        // The queued bytes are copied as they are, not parsed and written again. With 30 unsent
        // records and 12 added during the upload, the file holds 42, the unsent ones first.
        const QByteArray queued = readText(kCounterQueueFile).value_or(QByteArray());
        // The rewrite comes before the batch is removed. If writing the temporary file fails, the
        // error leaves the batch in place and the next take hands it out again.
        atomicWrite(kCounterQueueFile, linesOf(unsent) + queued);
        m_tally = CounterTally{};
        noteAll(unsent);
        noteAll(parseAny(queued, kCounterQueueFile));
        if (m_tally.queuedCount > m_limits.trimAfterFinish)
            trimOrSay();
    }
    try {
        // The unsent records are already in the queue file, so a failure here is printed and does
        // not fail the operation.
        if (m_disk->remove(kCounterBatchFile))
            m_disk->syncFolder();
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Counter queue: could not remove the sent batch: ") + currentErrorText());
    }
    m_sendingPending = false;
}

void CounterStore::trim()
{
    const QByteArray text = readText(kCounterQueueFile).value_or(QByteArray());
    // These views point into text, which must stay alive and unchanged until kept is built.
    QList<QByteArrayView> lines;
    for (qsizetype from = 0; from < text.size();) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = QByteArrayView(text).sliced(from, end - from);
        if (!line.trimmed().isEmpty())
            lines.append(line);
        from = end + 1;
    }
    // Lines are counted without being parsed, so unreadable ones use up room as well. With 6001
    // lines and 5000 to keep, dropped is 1001 and the oldest lines, at the front, go.
    const qsizetype dropped = std::max<qsizetype>(0, lines.size() - m_limits.keepOnTrim);
    QByteArray kept;
    for (qsizetype i = dropped; i < lines.size(); ++i) {
        kept += lines[i];
        kept += '\n';
    }
    // A single line break reads back as no records.
    if (kept.isEmpty())
        kept = "\n";
    atomicWrite(kCounterQueueFile, kept);
    m_tally = CounterTally{};
    noteAll(parseCounterRecords(kept).records);
    if (dropped > 0)
        appPrint(QStringLiteral("⚠️ Counter queue full: the oldest %1 record(s) dropped, %2 kept").arg(dropped).arg(m_tally.queuedCount));
}

// A trim that fails leaves the queue as it was, longer than it should be: the operation that asked
// for it has done its own work and stands.
void CounterStore::trimOrSay()
{
    try {
        trim();
    } catch (...) {
        appPrint(QStringLiteral("⚠️ Counter queue: could not trim the queue: ") + currentErrorText());
    }
}

void CounterStore::atomicWrite(const QString& name, const QByteArray& text)
{
    const QString temporary = name + kCounterTempSuffix;
    // Synced before the rename, or a power loss could leave the real name on a file whose bytes
    // never reached the disk.
    m_disk->writeSynced(temporary, text);
    m_disk->rename(temporary, name);
    m_disk->syncFolder();
}

void CounterStore::noteAll(const CounterRecords& records)
{
    // Adds to the tally without resetting it: add relies on that, while a recount must assign a
    // fresh CounterTally first.
    for (const CounterRecord& record : records)
        m_tally.note(record);
}

} // namespace qb
