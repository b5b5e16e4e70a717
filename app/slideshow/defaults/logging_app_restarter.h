#pragma once

#include "slideshow/app_restarter.h"

namespace qb {

// The restarter of a build that cannot restart itself yet: the request is logged.
class LoggingAppRestarter final : public AppRestarter {
public:
    void hardRestartApp(const QString& reason, bool force = false) override;
};

} // namespace qb
