/*
 * Makes random tokens and digit codes from the system generator, and hashes and compares secrets.
 */
#include "secrets.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace qb::service {

QByteArray randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    auto* generator = QRandomGenerator::system();
    for (int i = 0; i < bytes; ++i)
        raw[i] = char(generator->bounded(256));
    // 32 bytes give 43 characters once the padding is left out.
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString randomDigits(int count) {
    auto* generator = QRandomGenerator::system();
    QString digits;
    digits.reserve(count);
    for (int i = 0; i < count; ++i) {
        // With a first digit from 1 to 9, six digits span 100000 to 999999, which is 900000 codes.
        const int digit = i == 0 ? 1 + int(generator->bounded(9)) : int(generator->bounded(10));
        digits.append(QChar(u'0' + digit));
    }
    return digits;
}

QByteArray sha256Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    // Collects the differing bits of all bytes; leaving at the first difference would show its
    // position in the time taken.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace qb::service
