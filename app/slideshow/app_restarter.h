#pragma once

#include <QString>

namespace qb {

// Restarts the whole application (process or view tree, as the platform allows). force skips the
// limits that keep automatic restarts rare.
class AppRestarter {
public:
    virtual ~AppRestarter() = default;
    virtual void hardRestartApp(const QString& reason, bool force = false) = 0;
};

} // namespace qb
