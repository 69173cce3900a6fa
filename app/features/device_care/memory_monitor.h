#pragma once

#include "app/core/change_notifier.h"
#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/device_care/desktop_system_counters.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace lanternwick {

// The main program's level: 1 normal, 2 elevated, 4 critical; anything else unknown.
enum class MemoryPressure { normal, elevated, critical, unknown };

struct MemoryApp {
  std::string id;  // the program's full path: processes of one program are one entry
  std::string name;
  std::int64_t residentBytes = 0;
  int processCount = 0;
  friend bool operator==(const MemoryApp&, const MemoryApp&) = default;
};

struct MemorySample {
  DateTime time;
  MemoryPressure pressure = MemoryPressure::unknown;
  std::optional<std::int64_t> physicalBytes;
  std::optional<std::int64_t> compressedBytes;
  std::optional<std::int64_t> swapBytes;
  std::optional<std::int64_t> swapOutBytes;
  std::vector<MemoryApp> apps;  // at most 12, largest first
  bool processesKnown = false;
};

MemoryPressure memoryPressureFromCode(const Json* value);

// One sample from the "memory" reply; malformed program entries are skipped.
MemorySample parseDesktopMemory(const Json& map, DateTime time);

// Memory pressure and the largest programs, sampled every 5 s while at least one view holds the
// monitor. Keeps the last 60 samples in memory only.
class MemoryMonitor : public ChangeNotifier {
 public:
  static constexpr int kMaxHistory = 60;
  static constexpr int kMaxApps = 12;
  // Starts the system's own monitor detached; true when it started.
  using ActivityMonitorLauncher = std::function<bool()>;

  MemoryMonitor(std::shared_ptr<DesktopSystemCounters> counters,
                ActivityMonitorLauncher launcher = {}, bool supported = true,
                const Clock& clock = SystemClock::instance());
  ~MemoryMonitor() override;

  bool supported() const { return supported_; }
  int viewers() const { return viewers_; }
  bool sampling() const { return timer_ != nullptr; }

  void acquire();
  void release();
  QCoro::Task<void> refresh();

  const std::vector<MemorySample>& history() const { return history_; }
  std::optional<MemorySample> latest() const;
  const std::optional<MemorySample>& baseline() const { return baseline_; }
  void markBaseline();
  bool sustainedPressure() const;
  std::optional<double> swapOutBytesPerSecond() const;
  QCoro::Task<bool> openActivityMonitor();
  QCoro::Task<MemorySample> readDesktopMemory();

  // The system monitor of this platform: Task Manager on Windows, the desktop's system monitor
  // elsewhere.
  static bool startSystemActivityMonitor();

 private:
  std::shared_ptr<DesktopSystemCounters> counters_;
  ActivityMonitorLauncher launcher_;
  bool supported_;
  const Clock& clock_;
  int viewers_ = 0;
  std::unique_ptr<QTimer> timer_;
  std::vector<MemorySample> history_;
  std::optional<MemorySample> baseline_;
  bool refreshing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
