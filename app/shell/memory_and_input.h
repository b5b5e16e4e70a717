#pragma once

#include <QDateTime>
#include <QObject>

namespace qb {

class Clock;

// Decoded-image cache limits of the player's image layers.
struct ImageCacheLimits {
    int maxImages;
    qint64 maxBytes;

    static ImageCacheLimits forMemory(bool lowRam)
    {
        return lowRam ? ImageCacheLimits{30, 48LL * 1024 * 1024} : ImageCacheLimits{60, 150LL * 1024 * 1024};
    }
};

// Process-wide facts of the running player that many screens read: the memory class of the
// device and the time of the last key or pointer input.
class MemoryAndInput : public QObject {
    Q_OBJECT

public:
    explicit MemoryAndInput(Clock& clock, QObject* parent = nullptr);

    bool lowRamMode() const { return m_lowRamMode; }
    int deviceRamMb() const { return m_deviceRamMb; }
    void setMemory(int deviceRamMb, bool lowRamMode);
    ImageCacheLimits imageCacheLimits() const { return ImageCacheLimits::forMemory(m_lowRamMode); }

    QDateTime lastUserInputAt() const { return m_lastUserInputAt; }
    QDateTime markUserActivity();

private:
    Clock& m_clock;
    bool m_lowRamMode = false;
    int m_deviceRamMb = 0;
    QDateTime m_lastUserInputAt;
};

} // namespace qb
