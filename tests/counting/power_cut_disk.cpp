/*
 * Simulates files whose power can fail: one map of names holds what a running program sees,
 * another what the disk holds, and both point to shared inodes. A folder change goes into the seen
 * map and into m_pending, and syncFolder replays m_pending into the map on disk. The step hook
 * runs before a change takes effect, so a test can call afterPowerCut from it and get one possible
 * outcome for that moment.
 */
#include "power_cut_disk.h"

#include <QMutexLocker>

#include <atomic>

namespace qbtest {

namespace {

std::atomic<int> g_disks{0};

[[noreturn]] void fail(const QString& name, const char* reason)
{
    throw qb::CounterDiskError((name + QStringLiteral(": ") + QString::fromLatin1(reason)).toStdString());
}

} // namespace

PowerCutDisk::PowerCutDisk(const Files& files)
    : m_place(QStringLiteral("power-cut disk %1").arg(++g_disks))
{
    for (const auto& [name, bytes] : files) {
        // Both maps share one inode with equal bytes, so allOnDisk, which compares inode pointers,
        // holds from the start.
        auto inode = std::make_shared<Inode>(Inode{bytes, bytes});
        m_names[name] = inode;
        m_namesOnDisk[name] = inode;
    }
}

void PowerCutDisk::touch() const
{
    // Only the file operations call this; visible, steps and allOnDisk do not, so a test may use
    // them on the watched thread.
    if (m_watched && QThread::currentThread() == m_watched)
        m_touchedFromWatched = true;
}

void PowerCutDisk::step()
{
    // The hook runs with the mutex held; the mutex is recursive, so the hook may call visible or
    // afterPowerCut on this thread.
    ++m_steps;
    if (m_hook)
        m_hook(m_steps);
}

bool PowerCutDisk::exists(const QString& name) const
{
    const QMutexLocker lock(&m_mutex);
    touch();
    return m_names.count(name) > 0;
}

std::optional<qb::CounterDisk::Contents> PowerCutDisk::read(const QString& name, qsizetype maxBytes) const
{
    const QMutexLocker lock(&m_mutex);
    touch();
    const auto it = m_names.find(name);
    if (it == m_names.end())
        return std::nullopt;
    const QByteArray& bytes = it->second->written;
    Contents contents;
    // A longer file keeps its end: 10 bytes with a limit of 4 give the last 4 and cut = true;
    // exactly 4 bytes are not cut.
    contents.cut = bytes.size() > maxBytes;
    contents.bytes = contents.cut ? bytes.right(maxBytes) : bytes;
    return contents;
}

void PowerCutDisk::appendSynced(const QString& name, QByteArrayView bytes)
{
    const QMutexLocker lock(&m_mutex);
    touch();
    // Thrown before the step and before a file is made, so neither the count nor the files change.
    if (m_failAll)
        fail(name, "No space left on device");
    step();
    auto it = m_names.find(name);
    const bool made = it == m_names.end();
    if (made) {
        auto inode = std::make_shared<Inode>();
        it = m_names.emplace(name, inode).first;
        m_pending.push_back(Change{Change::Make, name, {}, inode});
    }
    Inode& inode = *it->second;
    if (m_failAfter >= 0) {
        // With 9 set and 40 bytes to write, 9 land; a shorter text lands whole and the append
        // still fails. Resetting to -1 limits the failure to one append.
        const qsizetype written = std::min(m_failAfter, bytes.size());
        m_failAfter = -1;
        inode.written += bytes.first(written);
        inode.synced = inode.written;
        fail(name, "No space left on device");
    }
    inode.written += bytes;
    // The bytes are written but not synced here, so a cut taken in this step's hook may tear them.
    step();
    inode.synced = inode.written;
    if (made)
        syncFolder();
}

void PowerCutDisk::writeSynced(const QString& name, QByteArrayView bytes)
{
    const QMutexLocker lock(&m_mutex);
    touch();
    step();
    // A new inode leaves the old bytes reachable through m_namesOnDisk until the Make is applied
    // there. The caller must call syncFolder to settle the name.
    auto inode = std::make_shared<Inode>();
    inode->written = bytes.toByteArray();
    m_names[name] = inode;
    m_pending.push_back(Change{Change::Make, name, {}, inode});
    step();
    inode->synced = inode->written;
}

void PowerCutDisk::rename(const QString& from, const QString& to)
{
    const QMutexLocker lock(&m_mutex);
    touch();
    if (m_names.count(from) == 0)
        fail(from, "No such file or directory");
    step();
    const Change change{Change::Rename, from, to, m_names[from]};
    apply(m_names, change);
    m_pending.push_back(change);
}

bool PowerCutDisk::remove(const QString& name)
{
    const QMutexLocker lock(&m_mutex);
    touch();
    if (m_names.count(name) == 0)
        return false;
    step();
    const Change change{Change::Remove, name, {}, {}};
    apply(m_names, change);
    m_pending.push_back(change);
    return true;
}

void PowerCutDisk::syncFolder()
{
    const QMutexLocker lock(&m_mutex);
    touch();
    step();
    // Order matters: a Make of a temporary name has to land before the Rename that moves it.
    for (const Change& change : m_pending)
        apply(m_namesOnDisk, change);
    m_pending.clear();
}

void PowerCutDisk::apply(Names& names, const Change& change)
{
    switch (change.kind) {
    case Change::Make:
        names[change.name] = change.inode;
        break;
    case Change::Rename: {
        const auto it = names.find(change.name);
        if (it == names.end())
            break; // the file itself never reached the disk
        // Copied first, because erase destroys the map's own pointer. An existing target is
        // replaced.
        const std::shared_ptr<Inode> inode = it->second;
        names.erase(it);
        names[change.to] = inode;
        break;
    }
    case Change::Remove:
        names.erase(change.name);
        break;
    }
}

void PowerCutDisk::setStepHook(std::function<void(int)> hook)
{
    const QMutexLocker lock(&m_mutex);
    m_hook = std::move(hook);
}

int PowerCutDisk::steps() const
{
    const QMutexLocker lock(&m_mutex);
    return m_steps;
}

PowerCutDisk::Files PowerCutDisk::afterPowerCut(std::mt19937& random, bool* tornWrite, bool* undecidedNames) const
{
    const QMutexLocker lock(&m_mutex);
    Names names = m_namesOnDisk;
    // Both ends are included: with 3 changes pending, 0 to 3 of them are applied.
    const std::size_t applied = std::uniform_int_distribution<std::size_t>(0, m_pending.size())(random);
    for (std::size_t i = 0; i < applied; ++i)
        apply(names, m_pending[i]);
    if (undecidedNames)
        *undecidedNames = !m_pending.empty();
    if (tornWrite)
        *tornWrite = false;
    Files files;
    // The fate of an inode's unsynced bytes is drawn once and reused for any further name pointing
    // to it.
    std::map<const Inode*, QByteArray> kept;
    for (const auto& [name, inode] : names) {
        auto it = kept.find(inode.get());
        if (it == kept.end()) {
            QByteArray bytes = inode->synced;
            const qsizetype unsynced = inode->written.size() - inode->synced.size();
            if (unsynced > 0 && std::bernoulli_distribution(0.5)(random)) {
                // With 10 bytes synced and 25 written, part is 1 to 15; a part of 4 leaves 14
                // bytes. Even the full 15 count as torn.
                const qsizetype part = std::uniform_int_distribution<qsizetype>(1, unsynced)(random);
                bytes += inode->written.mid(inode->synced.size(), part);
                if (tornWrite)
                    *tornWrite = true;
            }
            it = kept.emplace(inode.get(), bytes).first;
        }
        files[name] = it->second;
    }
    return files;
}

PowerCutDisk::Files PowerCutDisk::visible() const
{
    const QMutexLocker lock(&m_mutex);
    Files files;
    for (const auto& [name, inode] : m_names)
        files[name] = inode->written;
    return files;
}

bool PowerCutDisk::allOnDisk() const
{
    const QMutexLocker lock(&m_mutex);
    // Equal sizes, plus each seen name found below, mean that the disk has no extra name either.
    if (!m_pending.empty() || m_names.size() != m_namesOnDisk.size())
        return false;
    for (const auto& [name, inode] : m_names) {
        const auto it = m_namesOnDisk.find(name);
        if (it == m_namesOnDisk.end() || it->second != inode || inode->synced != inode->written)
            return false;
    }
    return true;
}

void PowerCutDisk::failNextAppend(qsizetype written)
{
    const QMutexLocker lock(&m_mutex);
    // Stays set until an append gets past the m_failAll check; 0 fails with nothing written, a
    // negative value switches it off.
    m_failAfter = written;
}

void PowerCutDisk::failAppends(bool fail)
{
    const QMutexLocker lock(&m_mutex);
    m_failAll = fail;
}

} // namespace qbtest
