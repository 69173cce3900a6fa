/*
 * On glibc, trims the allocator's free memory; elsewhere the call does nothing.
 */
#include "app/core/heap_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lanternwick {

void releaseFreedHeapMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace lanternwick
