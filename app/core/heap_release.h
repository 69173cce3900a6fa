#pragma once

namespace lanternwick {

// Hands memory that the allocator holds free back to the system. Start-up parses every store
// and builds every screen once; the buffers it frees stay with the allocator otherwise, and the
// program then idles for hours with them.
void releaseFreedHeapMemory();

}  // namespace lanternwick
