#pragma once

#include <QByteArray>
#include <QHash>

#include <optional>
#include <vector>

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

// The continuity counters of a transport stream: four bits per PID, one step per packet that
// carries payload (a packet with only an adaptation field repeats the last one). A player checks
// them to find lost packets, so segments played one after another must carry them on.
class TsContinuity {
public:
    using Counters = QHash<int, int>; // PID -> counter (0..15)

    // Packets with payload per PID; none when data is not whole packets.
    static std::optional<Counters> payloadPackets(const QByteArray& data);
    // The counter of each PID's first packet with payload.
    static Counters firstCounters(const QByteArray& data);
    // The counter each PID's next packet with payload would carry after data.
    static Counters nextCounters(const QByteArray& data);
    // Numbers the packets afresh: each PID's first packet with payload gets start[pid] (0 when the
    // PID is not named), the following ones count on from there. False, with data unchanged, when
    // data is not whole packets.
    static bool renumber(QByteArray& data, const Counters& start);
    // Where segment `sequence` starts counting when segments play a loop of files whose packets
    // with payload per PID are perFile (segment s uses file s mod perFile.size()), counting from a
    // segment 0 that starts every PID at 0: each segment carries on from the one before it, across
    // the loop's wrap too.
    static Counters loopStart(const std::vector<Counters>& perFile, qint64 sequence);
};

} // namespace qb::service
