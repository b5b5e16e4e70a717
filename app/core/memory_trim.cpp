#include "core/memory_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qb {

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace qb
