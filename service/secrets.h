#pragma once

#include <QByteArray>
#include <QString>

namespace qb::service {

// A fresh secret of `bytes` random bytes from the system's secure generator, as base64url without
// padding (safe in headers, URLs and JSON).
QByteArray randomToken(int bytes = 32);

// `count` random decimal digits; the first one is never 0.
QString randomDigits(int count);

// Lower-case hex SHA-256 of data.
QByteArray sha256Hex(const QByteArray& data);

// Compares two byte strings in time that depends only on their lengths, never on where they differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace qb::service
