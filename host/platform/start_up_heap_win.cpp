#include "host/platform/start_up_heap.h"

namespace lanternwick {

// The Windows heap commits its own pages as it grows; there is nothing to prepare.
void prepareStartUpHeap(std::size_t) {}

}  // namespace lanternwick
