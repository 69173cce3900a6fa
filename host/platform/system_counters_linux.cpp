// Linux counterparts of the counters: /proc for processor times, memory, swap and processes;
// the boot-time clock, the online processor count and getrusage for the rest.
#include "host/platform/linux_sources.h"

#include <QString>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>

namespace lanternwick {
namespace {

// The number must fill the whole text: "123" gives 123, while "12a", an empty string or a value
// beyond 64 bits gives nothing. A minus sign is accepted, so callers check the sign themselves.
std::optional<std::int64_t> parseWhole(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "MemTotal:  16318480 kB" style files: the value of `key` in bytes.
std::optional<std::int64_t> kilobyteField(const std::string& text, std::string_view key) {
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    // The length test comes first so that reading the character after the key stays in bounds.
    // Requiring a colon there keeps a key from matching a longer field name that starts with it.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != ':') {
      continue;
    }
    std::istringstream fields(line.substr(key.size() + 1));
    std::string number, unit;
    fields >> number >> unit;
    const auto value = parseWhole(number);
    // The first matching line decides: if it is malformed, the search ends without a value.
    // 16318480 kB becomes 16710123520 bytes.
    if (!value || unit != "kB" || *value < 0) return std::nullopt;
    return *value * 1024;
  }
  return std::nullopt;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  // Read through to the end, because /proc files report a size of zero.
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

// The "cpu" line of /proc/stat in clock ticks: user nice system idle iowait irq softirq steal.
std::optional<std::array<std::int64_t, 4>> processorTimes(const std::filesystem::path& stat) {
  std::ifstream file(stat);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  std::istringstream fields(line);
  std::string label;
  fields >> label;
  if (label != "cpu") return std::nullopt;
  std::int64_t value[8] = {};
  for (auto& field : value) {
    // All eight fields must be present, so a shorter line gives no times at all instead of partly
    // zero ones.
    if (!(fields >> field) || field < 0) return std::nullopt;
  }
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) return std::nullopt;
  // At 100 ticks per second, one tick is 100000 units.
  const std::int64_t unitsPerTick = 10'000'000 / ticksPerSecond;  // 100-ns units
  const std::int64_t user = value[0] + value[1];
  // Interrupt and stolen time count as kernel work, and waiting for I/O counts as idle. Fields 10
  // 5 20 100 5 1 2 2 give 15 user, 25 kernel and 105 idle ticks.
  const std::int64_t busyKernel = value[2] + value[5] + value[6] + value[7];
  const std::int64_t idle = value[3] + value[4];
  return std::array<std::int64_t, 4>{user * unitsPerTick, busyKernel * unitsPerTick,
                                     idle * unitsPerTick, 0};
}

std::vector<ProcessMemory> listProcesses(const std::filesystem::path& procRoot) {
  std::vector<std::int64_t> ids;
  std::error_code error;
  // The error-code forms keep a failed directory read from throwing; the ids gathered before it
  // are still used.
  for (std::filesystem::directory_iterator entry(procRoot, error), end; !error && entry != end;
       entry.increment(error)) {
    // Entries such as "self" and "meminfo" are not numbers and drop out here.
    if (const auto id = parseWhole(entry->path().filename().string()); id && *id > 0) {
      ids.push_back(*id);
    }
  }
  // /proc lists processes by id; a recorded tree may not.
  std::sort(ids.begin(), ids.end());
  // Cut after sorting, so the lowest ids stay. Processes skipped below are not replaced, so the
  // list can be shorter than the limit.
  if (ids.size() > kMaxListedProcesses) ids.resize(kMaxListedProcesses);

  std::vector<ProcessMemory> processes;
  for (const std::int64_t id : ids) {
    const std::filesystem::path folder = procRoot / std::to_string(id);
    std::error_code linkError;
    const std::filesystem::path image = std::filesystem::read_symlink(folder / "exe", linkError);
    if (linkError || image.empty()) continue;  // kernel threads, other users' processes
    // A process can end between the listing and this read; it is then left out and the rest
    // continue.
    const std::optional<std::string> status = readFile(folder / "status");
    const std::optional<std::int64_t> residentBytes =
        status ? kilobyteField(*status, "VmRSS") : std::nullopt;
    if (!residentBytes) continue;
    ProcessMemory process;
    // Paths are bytes on Linux; the channel carries UTF-8.
    process.id = QString::fromUtf8(image.native()).toStdString();
    process.name = processNameFromPath(process.id);
    process.bytes = *residentBytes;
    processes.push_back(std::move(process));
  }
  return processes;
}

// Keeps nothing between reads except the root path. Times are running totals, so a rate needs the
// difference of two reads. Only the files come from the root: uptime, core count and own processor
// time always describe the live system.
class LinuxSystemCounterReader final : public SystemCounterReader {
 public:
  explicit LinuxSystemCounterReader(std::filesystem::path procRoot)
      : procRoot_(std::move(procRoot)) {}

  SystemCounters read(bool includeProcesses) override {
    SystemCounters counters;
    // This clock also counts time spent suspended. An uptime of 5.1239 s is reported as 5123000
    // microseconds.
    timespec sinceBoot{};
    if (::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) == 0) {
      // Millisecond resolution, as the Windows tick count has.
      counters.uptimeMicros =
          (std::int64_t{sinceBoot.tv_sec} * 1000 + sinceBoot.tv_nsec / 1'000'000) * 1000;
    }
    if (const long cores = ::sysconf(_SC_NPROCESSORS_ONLN); cores > 0) counters.cores = cores;
    // Linux has no processor groups: the times always cover the whole machine.
    counters.cpuTicks = processorTimes(procRoot_ / "stat");

    rusage usage{};
    // Covers all threads of this process. Microseconds are added without a carry: 1.9 s user and
    // 0.3 s system give 1000000 + 900000 + 300000 = 2200000.
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
      counters.selfCpuMicros =
          (std::int64_t{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1'000'000 +
          usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    }

    // Read once, so the memory and swap figures come from the same text.
    if (const std::optional<std::string> memory = readFile(procRoot_ / "meminfo")) {
      const auto total = kilobyteField(*memory, "MemTotal");
      const auto available = kilobyteField(*memory, "MemAvailable");
      // A zero total would make the pressure ratio meaningless, so both fields stay empty.
      if (total && *total > 0) {
        counters.physicalBytes = *total;
        if (available) {
          counters.pressure = memoryPressureLevel(static_cast<std::uint64_t>(*available),
                                                  static_cast<std::uint64_t>(*total));
        }
      }
      const auto swapTotal = kilobyteField(*memory, "SwapTotal");
      const auto swapFree = kilobyteField(*memory, "SwapFree");
      // A machine without swap reports 0 used, not an empty field. The comparison keeps the result
      // from going negative.
      if (swapTotal && swapFree && *swapTotal >= *swapFree) {
        counters.swapBytes = *swapTotal - *swapFree;
      }
    }

    if (includeProcesses) {
      std::error_code error;
      // Without this check a missing root would look like a system with no processes; now the list
      // stays empty as a failed reading.
      if (std::filesystem::is_directory(procRoot_, error)) {
        counters.apps = listProcesses(procRoot_);
      }
    }
    return counters;
  }

 private:
  std::filesystem::path procRoot_;
};

}  // namespace

std::unique_ptr<SystemCounterReader> createSystemCounterReader(std::filesystem::path procRoot) {
  return std::make_unique<LinuxSystemCounterReader>(std::move(procRoot));
}

std::unique_ptr<SystemCounterReader> createSystemCounterReader() {
  return createSystemCounterReader("/proc");
}

}  // namespace lanternwick
