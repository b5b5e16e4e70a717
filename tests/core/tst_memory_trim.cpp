// Memory freed by other threads goes back to the system when asked: what keeps a long run of
// videos from growing. Measured in this process's own anonymous resident memory.

#include "core/memory_trim.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

long anonymousKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

class TstMemoryTrim : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A decoder's thread fills its heap with blocks below the size that is mapped on its own,
    // and frees all but the last; the freed 48 MB are given back.
    void freedBlocksOfAnotherThreadAreGivenBack()
    {
#if !defined(__GLIBC__)
        QSKIP("only the GNU C library keeps freed memory this way");
#else
        if (anonymousKb() < 0)
            QSKIP("no /proc/self/status here");
        std::vector<void*> blocks;
        std::thread worker([&blocks] {
            for (int i = 0; i < 768; ++i) {
                void* block = std::malloc(64 * 1024);
                std::memset(block, 1, 64 * 1024);
                blocks.push_back(block);
            }
            // The last block stays, so the heap's top cannot shrink by itself.
            for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
                std::free(blocks[i]);
        });
        worker.join();
        const long before = anonymousKb();
        qb::returnFreedMemory();
        const long after = anonymousKb();
        std::free(blocks.back());
        QVERIFY2(before - after > 32 * 1024, qPrintable(QStringLiteral("%1 kB -> %2 kB").arg(before).arg(after)));
#endif
    }
};

QTEST_GUILESS_MAIN(TstMemoryTrim)
#include "tst_memory_trim.moc"
