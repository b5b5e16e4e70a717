#pragma once

#include "json_body.h"

#include <QString>
#include <QStringList>

namespace qb::service {

// The documents an operator can replace through the admin API, and what the service answers while
// nobody has: the menu configuration, the version document and the approximate location.
class DefaultDocuments {
public:
    static QStringList names();
    static bool isKnown(const QString& name) { return names().contains(name); }
    static Json fallback(const QString& name);
};

} // namespace qb::service
