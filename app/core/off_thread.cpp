/*
 * Creates the worker pool on first use and configures it once, even when threads ask together.
 */
#include "off_thread.h"

namespace qb {

QThreadPool& offThreadPool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(2);
        pool.setObjectName(QStringLiteral("off-thread work"));
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

} // namespace qb
