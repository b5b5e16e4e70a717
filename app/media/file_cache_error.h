#pragma once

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

// The message of the exception being handled, for a log line. Only call it inside a catch block.
inline QString currentErrorText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) { // not a std::exception: there is no message to show
        return QStringLiteral("unknown error");
    }
}

} // namespace qb
