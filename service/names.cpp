/*
 * Tests a text one UTF-16 unit at a time against a fixed ASCII set, so accented letters and other
 * scripts' digits fail.
 */
#include "names.h"

namespace qb::service {

bool isValidName(const QString& text) {
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace qb::service
