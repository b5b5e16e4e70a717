/*
 * Asks the host for its memory figures and turns the reply into one setMemory call. A missing
 * total still lets the host's own low-memory flag count, while a malformed one ends the detection.
 */
#include "device_memory.h"

#include "core/method_channel.h"
#include "memory_and_input.h"

#include <QPointer>

#include <cmath>

namespace qb {

namespace {
constexpr int kLowRamLimitMb = 2560;
}

QCoro::Task<> detectDeviceMemory(MethodChannel& host, MemoryAndInput& state)
{
    // The state can be destroyed while the call is awaited, so it is checked through this pointer
    // before use.
    QPointer<MemoryAndInput> alive(&state);
    const MethodResult reply = co_await host.call(QStringLiteral("memInfo"), {}, std::chrono::seconds(3));
    if (!alive || !reply.ok() || reply.value.typeId() != QMetaType::QVariantMap)
        co_return;
    const QVariantMap info = reply.value.toMap();
    int totalMb = 0;
    const QVariant total = info.value(QStringLiteral("total"));
    if (total.isValid() && !total.isNull()) {
        bool isNumber = false;
        const double mb = total.toDouble(&isNumber);
        if (!isNumber || total.typeId() == QMetaType::QString || !std::isfinite(mb))
            co_return; // malformed: keep the defaults
        totalMb = static_cast<int>(std::trunc(mb));
    }
    const QVariant low = info.value(QStringLiteral("low"));
    const bool reportedLow = low.typeId() == QMetaType::Bool && low.toBool();
    // Zero means the total is unknown and must not count as low: 2560.9 truncates to 2560 and is
    // low, 2561 is not, unless the host reports low itself.
    state.setMemory(totalMb, reportedLow || (totalMb > 0 && totalMb <= kLowRamLimitMb));
}

} // namespace qb
