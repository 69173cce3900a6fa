#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// One process of the memory list: its full image path, its file name and its working set.
struct ProcessMemory {
  std::string id;
  std::string name;
  std::int64_t bytes = 0;
};

// System and process counters; a reading that failed is left empty.
struct SystemCounters {
  std::optional<std::int64_t> uptimeMicros;
  std::optional<std::int64_t> cores;
  // User, kernel without idle, idle, 0; in 100-ns units. Only with exactly one processor group.
  std::optional<std::array<std::int64_t, 4>> cpuTicks;
  std::optional<std::int64_t> selfCpuMicros;
  std::optional<std::int64_t> physicalBytes;
  std::optional<std::int32_t> pressure;
  std::optional<std::int64_t> swapBytes;
  std::optional<std::vector<ProcessMemory>> apps;  // only when processes were asked for
};

inline constexpr std::size_t kMaxListedProcesses = 4096;

// 4 when less than a tenth of physical memory is available, 2 when less than a fifth, else 1.
std::int32_t memoryPressureLevel(std::uint64_t availableBytes, std::uint64_t totalBytes);

// The part of a path after its last backslash or slash; the whole path when it has neither.
std::string processNameFromPath(std::string_view path);

class SystemCounterReader {
 public:
  virtual ~SystemCounterReader() = default;
  // Processes are enumerated only when asked for (at most kMaxListedProcesses ids).
  virtual SystemCounters read(bool includeProcesses) = 0;
};

std::unique_ptr<SystemCounterReader> createSystemCounterReader();

}  // namespace lanternwick
