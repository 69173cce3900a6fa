#include "app/features/device_care/self_resident_memory.h"

#include <unistd.h>

#include <fstream>

namespace lanternwick {

std::optional<std::int64_t> readSelfResidentBytes() {
  // The second field of statm is the resident set in pages.
  std::ifstream statm("/proc/self/statm");
  std::int64_t sizePages = 0;
  std::int64_t residentPages = 0;
  if (!(statm >> sizePages >> residentPages)) return std::nullopt;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return std::nullopt;
  return residentPages * pageSize;
}

}  // namespace lanternwick
