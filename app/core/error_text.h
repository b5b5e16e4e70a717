#pragma once

#include <QString>

#include <exception>

namespace qb {

// Inside a catch block: the text of the exception being handled, for a log line.
inline QString currentErrorText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace qb
