#include "host/platform/start_up_heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and nothing is prepared
#endif

namespace lanternwick {

void prepareStartUpHeap(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  (void)bytes;
#else
  // Blocks under glibc's 128 KiB threshold come from the heap proper (larger ones are mapped on
  // their own), each cut from the top of it as it grows.
  constexpr std::size_t kBlock = 120 * 1024;
  const std::size_t count = bytes / kBlock;
  if (count < 2) return;
  std::vector<char*> blocks;
  blocks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (char* block = static_cast<char*>(std::malloc(kBlock))) blocks.push_back(block);
  }
  if (blocks.size() < 2) {
    for (char* block : blocks) std::free(block);
    return;
  }
  std::sort(blocks.begin(), blocks.end());
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from =
      (reinterpret_cast<std::uintptr_t>(blocks.front()) + page - 1) & ~(page - 1);
  const std::uintptr_t to =
      (reinterpret_cast<std::uintptr_t>(blocks.back()) + kBlock) & ~(page - 1);
  // Writes nothing: the kernel maps zeroed pages under memory malloc already owns. Only where the
  // blocks lie end to end, as they do when the heap grew for them; never over anything else.
  if (to > from && to - from <= blocks.size() * (kBlock + page)) {
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
  // Freed, the blocks below the highest merge into one free block the next allocations are cut
  // from. The highest stays, shrunk to a few bytes: freed too, the whole run would join the
  // heap's top and glibc would hand it straight back to the system.
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) std::free(blocks[i]);
  char* fence = static_cast<char*>(std::realloc(blocks.back(), 16));
  (void)fence;  // held for the program's life, on purpose
#endif
}

}  // namespace lanternwick
