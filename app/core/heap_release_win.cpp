/*
 * Asks the C runtime to shrink its heap, ignoring the result.
 */
#include "app/core/heap_release.h"

#include <malloc.h>

namespace lanternwick {

void releaseFreedHeapMemory() {
  _heapmin();
}

}  // namespace lanternwick
