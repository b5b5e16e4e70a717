/*
 * Shifts the clock values and renumbers the continuity counters inside transport stream data, in
 * place. The functions that take packet data check with wholePackets before anything else, so
 * refused data stays as it was. For time stamps, pesHeaderOffset finds the PCR and PES header of a
 * packet, and values are read, moved modulo 2^33 and written back into the same bits. For
 * counters, the counts from payloadPackets, one set per file, go into loopStart, whose result is
 * the start that renumber takes for a segment.
 */
#include "ts_timestamps.h"

namespace qb::service {

namespace {

using Byte = unsigned char;

// Joins the 33 bits from pieces of 3, 8, 7, 8 and 7 bits, skipping the marker bit at the bottom of
// bytes 0, 2 and 4. For 90000 (one second) the last three bytes are 0x05, 0xBF, 0x21: 2 * 32768 +
// 191 * 128 + 16.
qint64 readTimestamp(const Byte* b) {
    return (qint64((b[0] >> 1) & 0x07) << 30) | (qint64(b[1]) << 22) | (qint64(b[2] >> 1) << 15) |
           (qint64(b[3]) << 7) | qint64(b[4] >> 1);
}

// Keeps the top four bits of the first byte, the prefix that tells a PTS from a DTS, and sets the
// three marker bits again.
void writeTimestamp(Byte* b, qint64 ts) {
    b[0] = Byte((b[0] & 0xF0) | (((ts >> 30) & 0x07) << 1) | 1);
    b[1] = Byte((ts >> 22) & 0xFF);
    b[2] = Byte((((ts >> 15) & 0x7F) << 1) | 1);
    b[3] = Byte((ts >> 7) & 0xFF);
    b[4] = Byte(((ts & 0x7F) << 1) | 1);
}

// The remainder of a negative number is negative in C++, so it is lifted back into range: -1
// becomes 2^33 - 1.
qint64 wrapped(qint64 ts) {
    const qint64 r = ts % TsTimestamps::kWrap;
    return r < 0 ? r + TsTimestamps::kWrap : r;
}

// Where the PES header of packet p starts, or -1. *pcr is set to the PCR's offset, or -1.
int pesHeaderOffset(const Byte* p, int* pcr) {
    *pcr = -1;
    const bool unitStart = p[1] & 0x40;
    const int control = (p[3] >> 4) & 0x03;
    int pos = 4;
    if (control & 0x02) {
        const int length = p[4];
        // The length byte does not count itself, so the field ends at 5 + length; one that runs
        // past the packet is not read further.
        if (5 + length > TsTimestamps::kPacketSize)
            return -1;
        // A PCR needs the flags byte and six more bytes, hence at least 7.
        if (length >= 7 && (p[5] & 0x10))
            *pcr = 6;
        pos = 5 + length;
    }
    // The 14 bytes are the fixed 9-byte PES header and a 5-byte PTS, so callers may read at pes +
    // 9 unchecked. A PCR found above is still reported through *pcr.
    if (!(control & 0x01) || !unitStart || pos + 14 > TsTimestamps::kPacketSize)
        return -1;
    if (p[pos] != 0 || p[pos + 1] != 0 || p[pos + 2] != 1 || (p[pos + 6] & 0xC0) != 0x80)
        return -1;
    return pos;
}

bool wholePackets(const QByteArray& data) {
    if (data.size() % TsTimestamps::kPacketSize != 0)
        return false;
    // Empty data passes: it holds zero packets.
    for (qsizetype i = 0; i < data.size(); i += TsTimestamps::kPacketSize) {
        if (Byte(data[i]) != 0x47)
            return false;
    }
    return true;
}

} // namespace

bool TsTimestamps::shift(QByteArray& data, qint64 offset90k) {
    if (!wholePackets(data))
        return false;
    Byte* bytes = reinterpret_cast<Byte*>(data.data());
    for (qsizetype i = 0; i < data.size(); i += kPacketSize) {
        Byte* p = bytes + i;
        int pcr = -1;
        const int pes = pesHeaderOffset(p, &pcr);
        if (pcr >= 0) {
            Byte* b = p + pcr;
            qint64 base = (qint64(b[0]) << 25) | (qint64(b[1]) << 17) | (qint64(b[2]) << 9) | (qint64(b[3]) << 1) |
                          qint64(b[4] >> 7);
            base = wrapped(base + offset90k);
            b[0] = Byte(base >> 25);
            b[1] = Byte(base >> 17);
            b[2] = Byte(base >> 9);
            b[3] = Byte(base >> 1);
            // The low seven bits are not part of the base and stay as they were.
            b[4] = Byte(((base & 1) << 7) | (b[4] & 0x7F));
        }
        if (pes < 0)
            continue;
        // 2 means a PTS alone, 3 a PTS followed by a DTS.
        const int flags = p[pes + 7] >> 6;
        if (flags & 0x02)
            writeTimestamp(p + pes + 9, wrapped(readTimestamp(p + pes + 9) + offset90k));
        // pesHeaderOffset only made sure of the bytes up to the end of the PTS, so the DTS needs
        // its own bounds check.
        if (flags == 0x03 && pes + 19 <= kPacketSize)
            writeTimestamp(p + pes + 14, wrapped(readTimestamp(p + pes + 14) + offset90k));
    }
    return true;
}

std::optional<qint64> TsTimestamps::firstPts(const QByteArray& data) {
    if (!wholePackets(data))
        return std::nullopt;
    const Byte* bytes = reinterpret_cast<const Byte*>(data.constData());
    for (qsizetype i = 0; i < data.size(); i += kPacketSize) {
        int pcr = -1;
        const int pes = pesHeaderOffset(bytes + i, &pcr);
        // A PES header without a PTS is passed over and the search goes on.
        if (pes >= 0 && (bytes[i + pes + 7] >> 6) & 0x02)
            return readTimestamp(bytes + i + pes + 9);
    }
    return std::nullopt;
}

namespace {

int pidOf(const unsigned char* p) {
    return ((p[1] & 0x1F) << 8) | p[2];
}

bool hasPayload(const unsigned char* p) {
    return (p[3] >> 4) & 0x01;
}

constexpr int kNullPid = 0x1FFF; // stuffing: its counter means nothing

// Calls `each(pid, counter)` for every packet that carries a payload, stuffing left out.
template <typename Each>
void forPayloadPackets(const QByteArray& data, Each each) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    for (qsizetype i = 0; i < data.size(); i += TsTimestamps::kPacketSize) {
        const unsigned char* p = bytes + i;
        if (pidOf(p) != kNullPid && hasPayload(p))
            each(pidOf(p), p[3] & 0x0F);
    }
}

} // namespace

std::optional<TsContinuity::Counters> TsContinuity::payloadPackets(const QByteArray& data) {
    if (!wholePackets(data))
        return std::nullopt;
    Counters counts;
    forPayloadPackets(data, [&](int pid, int) { ++counts[pid]; });
    return counts;
}

TsContinuity::Counters TsContinuity::firstCounters(const QByteArray& data) {
    Counters first;
    if (wholePackets(data))
        forPayloadPackets(data, [&](int pid, int counter) {
            if (!first.contains(pid))
                first.insert(pid, counter);
        });
    return first;
}

TsContinuity::Counters TsContinuity::nextCounters(const QByteArray& data) {
    Counters next;
    // Each insert replaces the one before, so the PID's last packet decides; after 15 comes 0.
    if (wholePackets(data))
        forPayloadPackets(data, [&](int pid, int counter) { next.insert(pid, (counter + 1) & 0x0F); });
    return next;
}

bool TsContinuity::renumber(QByteArray& data, const Counters& start) {
    if (!wholePackets(data))
        return false;
    Counters next = start;
    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    for (qsizetype i = 0; i < data.size(); i += TsTimestamps::kPacketSize) {
        unsigned char* p = bytes + i;
        const int pid = pidOf(p);
        if (pid == kNullPid)
            continue;
        int& counter = next[pid]; // 0 for a PID start does not name
        if (hasPayload(p)) {
            // The high four bits hold the scrambling and adaptation control and must survive.
            p[3] = static_cast<unsigned char>((p[3] & 0xF0) | counter);
            counter = (counter + 1) & 0x0F;
        } else {
            // counter is already the next value, so the repeated one is a step back: adding 15
            // modulo 16 turns 0 into 15.
            p[3] = static_cast<unsigned char>((p[3] & 0xF0) | ((counter + 15) & 0x0F));
        }
    }
    return true;
}

// With two files of 10 and 7 packets on one PID, segment 3 has loops 1 and file 1: 2 * 10 + 1 * 7
// = 27, so it starts at 11.
TsContinuity::Counters TsContinuity::loopStart(const std::vector<Counters>& perFile, qint64 sequence) {
    Counters start;
    if (perFile.empty())
        return start;
    const qint64 files = qint64(perFile.size());
    qint64 loops = sequence / files;
    qint64 file = sequence % files;
    // Division rounds toward zero, so a negative sequence is moved to the loop before: with two
    // files, -1 becomes file 1 of loop -1.
    if (file < 0) {
        file += files;
        --loops;
    }
    // Whole loops before this one, then the files of this loop before this segment, modulo 16.
    const qint64 loopsMod16 = ((loops % 16) + 16) % 16;
    for (qsizetype f = 0; f < qsizetype(perFile.size()); ++f) {
        const qint64 times = loopsMod16 + (f < file ? 1 : 0);
        for (auto it = perFile[f].cbegin(); it != perFile[f].cend(); ++it)
            start[it.key()] = int((start.value(it.key()) + times * (it.value() & 0x0F)) & 0x0F);
    }
    return start;
}

} // namespace qb::service
