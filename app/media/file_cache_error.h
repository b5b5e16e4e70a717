#pragma once

#include "core/error_text.h"

#include <QString>

#include <stdexcept>

namespace qb {

// A file-cache operation that failed: its index could not be read or written, or a download could
// not be stored.
class FileCacheError : public std::runtime_error {
public:
    explicit FileCacheError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace qb
