#pragma once

#include <cstddef>

namespace lanternwick {

// The heap the program grows into before its first window, about two megabytes of small blocks:
// Qt's objects, the application code's widgets, the style's and the fonts' tables.
inline constexpr std::size_t kStartUpHeapBytes = std::size_t{2} << 20;

// Makes `bytes` of heap ready for the start-up's allocations in one step, before any thread is
// started. Called first thing in main().
//
// On Linux each fresh heap page costs a page fault at its first write, and in a virtual machine a
// fault costs about 10 µs: the start-up's five hundred of them were 5 ms of the first window's
// 100. The heap is grown once and its pages made resident in one call, and the start-up's blocks
// are then cut from them. Left unused, those pages go back to the system with the rest of the
// freed heap once start-up's work has ended. Under the address sanitizer, whose allocator has a
// heap of its own, and on Windows, whose heap is not glibc's, nothing is done.
void prepareStartUpHeap(std::size_t bytes);

}  // namespace lanternwick
