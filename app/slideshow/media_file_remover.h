#pragma once

#include <QString>

namespace qb {

// Deletes the cached file of a media address, so that the next attempt downloads it again. The
// media cache implements it; failures are ignored by the implementation.
class MediaFileRemover {
public:
    virtual ~MediaFileRemover() = default;
    virtual void removeCachedFile(const QString& url) = 0;
};

} // namespace qb
