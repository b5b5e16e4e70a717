#include "core/memory_trim.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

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

void limitHeapArenas()
{
#if defined(__GLIBC__)
    // The main thread's heap and one more for every other thread.
    mallopt(M_ARENA_MAX, 2);
#endif
}

} // namespace qb
