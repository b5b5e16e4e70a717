/*
 * Parses the text form of a fault, keeps a list of rules and picks the fault that a request meets.
 * Text goes through FaultMode::parse into a mode, the mode sits in a FaultRule, and Faults::add
 * checks that rule before storing it. Faults::take then looks a path up and uses up the rule's
 * count as it does so, so it changes state and belongs to one call per request. Admin paths are
 * kept out on both sides, when a rule is added and when one is taken.
 */
#include "faults.h"

namespace qb::service {

// Splits at the first colon only, so "body:a:b" gives the name "body" and the argument "a:b". The
// colon is part of the match: "down:" and a bare "status" both fall through to the unknown-mode
// error. Every failure writes *error, so error must point to a string; success leaves it
// untouched.
std::optional<FaultMode> FaultMode::parse(const QString& text, QString* error) {
    FaultMode mode;
    const qsizetype colon = text.indexOf(u':');
    const QString name = colon < 0 ? text : text.left(colon);
    const QString argument = colon < 0 ? QString() : text.mid(colon + 1);
    if (colon < 0 && name == QLatin1String("down")) {
        mode.kind = Kind::Down;
        return mode;
    }
    if (colon < 0 && name == QLatin1String("hang")) {
        mode.kind = Kind::Hang;
        return mode;
    }
    if (colon < 0 && name == QLatin1String("freeze")) {
        mode.kind = Kind::Freeze;
        return mode;
    }
    if (colon < 0 && name == QLatin1String("dead-segments")) {
        mode.kind = Kind::DeadSegments;
        return mode;
    }
    if (colon >= 0 && name == QLatin1String("status")) {
        bool ok = false;
        // toInt clears ok for text that is no number and for one too large for an int, so the
        // range check sees only real values.
        const int status = argument.toInt(&ok);
        if (!ok || status < 200 || status > 599) {
            *error = QStringLiteral("status must be a number from 200 to 599");
            return std::nullopt;
        }
        mode.kind = Kind::Status;
        mode.status = status;
        return mode;
    }
    if (colon >= 0 && name == QLatin1String("body")) {
        mode.kind = Kind::Body;
        // Any argument is accepted here, including an empty one: "body:" answers with an empty
        // body.
        mode.body = argument.toUtf8();
        return mode;
    }
    if (colon >= 0 && name == QLatin1String("delay")) {
        bool ok = false;
        const int delay = argument.toInt(&ok);
        if (!ok || delay < 0 || delay > kMaxDelayMs) {
            *error = QStringLiteral("delay must be 0 to %1 milliseconds").arg(kMaxDelayMs);
            return std::nullopt;
        }
        mode.kind = Kind::Delay;
        mode.delayMs = delay;
        return mode;
    }
    if (colon >= 0 && name == QLatin1String("slow")) {
        bool ok = false;
        const qint64 rate = argument.toLongLong(&ok);
        if (!ok || rate < 1 || rate > kMaxBytesPerSecond) {
            *error = QStringLiteral("slow needs a rate of at least 1 byte per second");
            return std::nullopt;
        }
        mode.kind = Kind::Slow;
        mode.bytesPerSecond = rate;
        return mode;
    }
    if (colon >= 0 && name == QLatin1String("stall-after")) {
        bool ok = false;
        const qint64 bytes = argument.toLongLong(&ok);
        if (!ok || bytes < 0) {
            *error = QStringLiteral("stall-after needs a number of bytes (0 or more)");
            return std::nullopt;
        }
        mode.kind = Kind::StallAfter;
        mode.stallAfterBytes = bytes;
        return mode;
    }
    *error = QStringLiteral("unknown fault mode (down, hang, status:<code>, body:<text>, delay:<ms>, "
                            "slow:<bytes per second>, stall-after:<bytes>, freeze, dead-segments)");
    return std::nullopt;
}

// Writes the form that parse reads, with numbers normalised: "delay:0500" is kept as 500 and comes
// back as "delay:500".
QString FaultMode::text() const {
    switch (kind) {
    case Kind::Down:
        return QStringLiteral("down");
    case Kind::Hang:
        return QStringLiteral("hang");
    case Kind::Status:
        return QStringLiteral("status:%1").arg(status);
    case Kind::Body:
        return QStringLiteral("body:") + QString::fromUtf8(body);
    case Kind::Delay:
        return QStringLiteral("delay:%1").arg(delayMs);
    case Kind::Slow:
        return QStringLiteral("slow:%1").arg(bytesPerSecond);
    case Kind::StallAfter:
        return QStringLiteral("stall-after:%1").arg(stallAfterBytes);
    case Kind::Freeze:
        return QStringLiteral("freeze");
    case Kind::DeadSegments:
        return QStringLiteral("dead-segments");
    }
    return {};
}

// The slash in the prefix keeps neighbours apart: "/admin/x" is an admin path, "/administrator" is
// not.
bool Faults::isAdminPath(const QString& path) {
    return path == QLatin1String("/admin") || path.startsWith(QLatin1String("/admin/"));
}

// All checks come before the list is touched, so a refused rule leaves the earlier one for that
// path in force.
bool Faults::add(const FaultRule& rule, QString* error) {
    if (rule.path != QLatin1String("*") && (!rule.path.startsWith(u'/') || rule.path.size() > 512)) {
        *error = QStringLiteral("path must start with / (or be *)");
        return false;
    }
    if (isAdminPath(rule.path)) {
        *error = QStringLiteral("admin paths cannot be faulty");
        return false;
    }
    // take applies a rule before it counts down, so a count of 0 would still spoil one request.
    if (rule.remaining && *rule.remaining < 1) {
        *error = QStringLiteral("count must be at least 1");
        return false;
    }
    // Replacing in place keeps at most one rule per path. The new rule brings its own remaining
    // count; nothing is carried over from the old one.
    for (FaultRule& existing : m_rules) {
        if (existing.path == rule.path) {
            existing = rule;
            return true;
        }
    }
    m_rules.append(rule);
    return true;
}

std::optional<FaultMode> Faults::take(const QString& path) {
    // Needed although add refuses admin paths, because a "*" rule would otherwise match them too.
    if (isAdminPath(path))
        return std::nullopt;
    qsizetype match = -1;
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i].path == path) {
            match = i;
            break;
        }
        // Remembers "*" but goes on looking, since an exact rule may follow. With the rules "*",
        // "/a" and a request for "/a", match is 0 first and then 1.
        if (m_rules[i].path == QLatin1String("*") && match < 0)
            match = i;
    }
    if (match < 0)
        return std::nullopt;
    // Copied before the count changes, because removeAt may destroy the rule it came from.
    const FaultMode mode = m_rules[match].mode;
    // With a count of 2 the first call leaves 1 and the second reaches 0 and removes the rule, so
    // exactly two requests are spoiled. A rule without a count stays until it is cleared or
    // replaced.
    if (m_rules[match].remaining && --*m_rules[match].remaining <= 0)
        m_rules.removeAt(match);
    return mode;
}

} // namespace qb::service
