#pragma once

#include "core/print.h"

#include <QString>

namespace qb {

// A status reply that is neither a window nor "no_data" is logged once, until another one comes or
// a good reply ends the run. Shared by the two readers of status replies (the schedule switch and
// the status check) so that neither repeats what the other logged.
class BadReplyNote {
public:
    void note(const QString& line)
    {
        if (line == m_last)
            return;
        m_last = line;
        appPrint(line);
    }
    void clear() { m_last.clear(); }

private:
    QString m_last;
};

} // namespace qb
