/*
 * Asks Windows for the current process's working set and returns it in bytes, or nullopt when the
 * query fails.
 */
#include "app/features/device_care/self_resident_memory.h"

#include <windows.h>
#include <psapi.h>

namespace lanternwick {

std::optional<std::int64_t> readSelfResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(counters.WorkingSetSize);
}

}  // namespace lanternwick
