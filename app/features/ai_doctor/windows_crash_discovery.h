#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanternwick {

// A folder (or one file) where Windows or a game leaves crash dumps.
struct CrashSearchLocation {
  std::string label;
  std::string path;
  int depth = 0;                        // folder levels searched below `path`
  std::optional<std::string> fileName;  // set: the location is this one file in `path`
  bool canSummarize = true;             // false for kernel dumps
};

struct DiscoveredCrashDump {
  std::string path;
  std::string location;
  std::chrono::system_clock::time_point modified;
  std::uint64_t size = 0;
  bool canSummarize = true;
  // The last segment of the path, split at "/" and "\".
  std::string name() const;
};

struct CrashDiscoveryResult {
  std::vector<DiscoveredCrashDump> dumps;  // newest first
  std::vector<std::string> unreadableLocations;
  bool truncated = false;
};

// A chosen dump that cannot be read; the message is for the user.
class CrashDumpReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Finds recent crash dumps in the known folders within a budget of entries and time, and reads
// the one the user chose (user-mode dumps of at most 64 MiB).
struct CrashSearchLimits {
  std::size_t maxEntries = 2000;
  std::chrono::microseconds maxTime = std::chrono::seconds(5);
  std::size_t maxDumps = 40;
  std::chrono::seconds maxAge = std::chrono::seconds(604800);
};

class WindowsCrashDiscovery {
 public:
  using Limits = CrashSearchLimits;
  static constexpr std::uint64_t kMaxReadableBytes = 67108864;

  // The search locations of `environment`; a location whose variable is unset or empty is left
  // out.
  static std::vector<CrashSearchLocation> locations(
      const std::map<std::string, std::string>& environment);

  // Blocking: the search itself, for a worker thread.
  static CrashDiscoveryResult discoverIn(const std::vector<CrashSearchLocation>& locations,
                                         std::chrono::system_clock::time_point now,
                                         CrashSearchLimits limits = CrashSearchLimits());
  // The process environment's locations, searched on a worker thread.
  static QCoro::Task<CrashDiscoveryResult> discover(
      std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

  static QByteArray readSelectedNow(const DiscoveredCrashDump& dump);
  static QCoro::Task<QByteArray> readSelected(DiscoveredCrashDump dump);
};

}  // namespace lanternwick
