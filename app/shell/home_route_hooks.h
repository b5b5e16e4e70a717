#pragma once

#include <QCoroTask>

#include <functional>

namespace qb {

// Work the home route queues each time it is built. Each subsystem fills its entry when it
// arrives; an empty entry is skipped.
struct HomeRouteHooks {
    std::function<QCoro::Task<>()> enableKeepOnTop;
    std::function<QCoro::Task<>()> startHealthChecksOnBoot;
    std::function<QCoro::Task<>()> checkForStoreUpdate;
    std::function<QCoro::Task<>()> ensureAutoStartSetup;
    std::function<QCoro::Task<>()> askLocationPermissionOnce;
};

} // namespace qb
