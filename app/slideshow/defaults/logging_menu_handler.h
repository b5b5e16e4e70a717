#pragma once

#include "slideshow/menu_handler.h"

namespace qb {

// The menu of a build without the operator menu: the request is logged and nothing opens.
class LoggingMenuHandler final : public MenuHandler {
public:
    void showMenu(const MenuRequest& request) override;
    void dispose() override {}
};

} // namespace qb
