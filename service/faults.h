#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace qb::service {

// How a faulty endpoint misbehaves.
struct FaultMode {
    enum class Kind {
        Down,   // the connection is closed without an answer
        Hang,   // no answer ever; the connection stays open until the client leaves
        Status, // an empty-handed answer with this status
        Body,   // status 200 with this body instead of the real answer
        Delay,  // the real answer, written after delayMs
        Slow,   // the real answer, its body written at bytesPerSecond
        StallAfter, // the real answer, its body stopping after stallAfterBytes; the connection stays open
        Freeze,       // a live media playlist stops advancing (other paths answer as usual)
        DeadSegments, // a live media playlist names segments that do not exist (other paths as usual)
    };
    Kind kind = Kind::Down;
    int status = 0;
    QByteArray body;
    int delayMs = 0;
    qint64 bytesPerSecond = 0;
    qint64 stallAfterBytes = 0;

    // "down", "hang", "status:503", "body:<text>", "delay:<ms>", "slow:<bytes per second>",
    // "stall-after:<bytes>", "freeze", "dead-segments". nullopt with a reason on bad text.
    static std::optional<FaultMode> parse(const QString& text, QString* error);
    QString text() const;

    static constexpr int kMaxDelayMs = 600000;
    static constexpr qint64 kMaxBytesPerSecond = qint64(1) << 40;
};

struct FaultRule {
    QString path; // exact request path, or "*" for every path
    FaultMode mode;
    std::optional<int> remaining; // requests left to spoil; nullopt = until cleared
};

// The faults set through the admin API. At most one rule per path; admin paths are never faulty.
class Faults {
public:
    // Adds or replaces the rule of rule.path. False with a reason when the path cannot be faulty.
    bool add(const FaultRule& rule, QString* error);
    void clear() { m_rules.clear(); }
    QList<FaultRule> rules() const { return m_rules; }

    // The fault to apply to a request for path, counting it against the rule's remaining count
    // (the rule goes when that reaches zero). A rule for the exact path comes before "*".
    std::optional<FaultMode> take(const QString& path);

    static bool isAdminPath(const QString& path);

private:
    QList<FaultRule> m_rules;
};

} // namespace qb::service
