#pragma once

#include <QString>

namespace qb::service {

// Pairing codes and playlist names: 1 to 64 of A-Z, a-z, 0-9, "_" and "-".
bool isValidName(const QString& text);
inline bool isValidCode(const QString& text) {
    return isValidName(text);
}

} // namespace qb::service
