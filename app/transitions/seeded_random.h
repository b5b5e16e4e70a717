#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>

namespace qb {

// The deterministic generator behind every pseudo-random transition pattern. A fresh generator
// from the same seed gives the same draws in the same order, on every platform and every run,
// so a pattern can be regenerated on every frame instead of being stored.
class SeededRandom {
public:
    explicit SeededRandom(quint64 seed) : m_state(seed) {}

    // The next uniform real in [0, 1).
    double draw() { return double(next() >> 11) * 0x1.0p-53; }

    // The next fair coin.
    bool coin() { return (next() >> 63) != 0; }

    // A stable 32-bit hash of a text (FNV-1a over its UTF-8 bytes): the seed of a slide's
    // patterns is the hash of its address.
    static quint32 hashText(const QString& text)
    {
        quint32 hash = 2166136261u;
        for (const char byte : text.toUtf8()) {
            hash ^= quint8(byte);
            hash *= 16777619u;
        }
        return hash;
    }

private:
    // SplitMix64: every seed, 0 included, starts a full-quality sequence.
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    quint64 m_state;
};

} // namespace qb
