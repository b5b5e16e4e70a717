#pragma once

#include <QCoroTask>
#include <QString>

namespace qb {

// Loads the screen's menu configuration (menu.php) for a pairing code and hands the UI texts it
// carries to AppText. Implemented by the menu configuration service; the UI texts only need to
// trigger it. `fresh` asks for a new download instead of the saved copy.
class MenuConfigSource {
public:
    virtual ~MenuConfigSource() = default;
    virtual QCoro::Task<> loadMenuConfig(QString code, bool fresh) = 0;
};

} // namespace qb
