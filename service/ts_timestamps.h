#pragma once

#include <QByteArray>

#include <optional>

namespace qb::service {

// Time stamps inside an MPEG transport stream (188-byte packets): the PCR of adaptation fields and
// the PTS and DTS of PES headers, all 33-bit counts of a 90-kHz clock.
class TsTimestamps {
public:
    static constexpr int kPacketSize = 188;
    static constexpr qint64 kWrap = qint64(1) << 33;

    // Adds offset90k (modulo 2^33) to every PCR, PTS and DTS. False, with data unchanged, when data
    // is not a whole number of packets each starting with the sync byte.
    static bool shift(QByteArray& data, qint64 offset90k);
    // The PTS of the first PES header, if any.
    static std::optional<qint64> firstPts(const QByteArray& data);
};

} // namespace qb::service
