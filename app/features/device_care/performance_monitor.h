#pragma once

#include "app/core/change_notifier.h"
#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/device_care/desktop_system_counters.h"
#include "app/features/device_care/frame_timing_source.h"
#include "app/features/device_care/self_resident_memory.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QTimer;

namespace lanternwick {

class AppTelemetryService;
class TelemetryPreferenceStore;

struct PerformanceSample {
  DateTime time;
  Json metrics = Json::object();  // in the fixed order: "schemaVersion", "buildMode", ...
};

// A counter of the wrong type: the sample is dropped.
class PerformanceCounterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "systemCpuPercent" and "selfCpuPercent" between two counter readings, as far as they can be
// computed. Throws PerformanceCounterError for a counter of the wrong type.
Json cpuDelta(const std::optional<Json>& previous, const Json& current);

// The position ceil(n × 0.95), counted from 1, of the sorted work times.
double frameWorkP95(std::vector<double> sortedAscending);

// How the computer and the application are doing: processor load, own memory, memory pressure
// and the UI's frame work time. Samples every 5 s while a view holds it, a recording runs, or
// performance sharing and telemetry are both on; sends "performance.sample" at most once a
// minute while sharing and telemetry are on.
class PerformanceMonitor : public ChangeNotifier {
 public:
  static constexpr int kMaxHistory = 60;
  static constexpr std::size_t kMaxFrames = 1200;
  using ResidentBytesReader = std::function<std::optional<std::int64_t>()>;

  PerformanceMonitor(std::shared_ptr<AppTelemetryService> telemetry,
                     std::shared_ptr<TelemetryPreferenceStore> sharingStore,
                     std::shared_ptr<DesktopSystemCounters> counters,
                     std::unique_ptr<FrameTimingSource> frames,
                     ResidentBytesReader residentBytes = {},
                     const Clock& clock = SystemClock::instance());
  ~PerformanceMonitor() override;

  virtual QCoro::Task<void> initialize();
  void acquire();
  void release();
  QCoro::Task<void> refresh();

  void startRecording();
  bool startExtendedRecording();
  void stopRecording();
  bool isRecording() const { return recordingTimer_ != nullptr; }
  const std::vector<PerformanceSample>& recording() const { return recording_; }
  const std::vector<PerformanceSample>& history() const { return history_; }
  std::optional<PerformanceSample> latest() const;

  bool sharingEnabled() const { return sharing_; }
  bool diagnostics() const { return diagnostics_; }
  virtual QCoro::Task<void> setSharing(bool enabled);
  virtual void setDiagnostics(bool enabled);

  bool sampling() const { return timer_ != nullptr; }
  int viewers() const { return viewers_; }
  // What the frame source reports; public so the frame source and tests can feed it.
  void addFrameWork(double workMs);

  QCoro::Task<Json> readPerformanceCounters();

 private:
  void sync();
  void beginRecording(bool extended);

  std::shared_ptr<AppTelemetryService> telemetry_;
  std::shared_ptr<TelemetryPreferenceStore> sharingStore_;
  std::shared_ptr<DesktopSystemCounters> counters_;
  std::unique_ptr<FrameTimingSource> frames_;
  ResidentBytesReader residentBytes_;
  const Clock& clock_;

  bool sharing_ = false;
  bool diagnostics_ = false;
  int viewers_ = 0;
  std::unique_ptr<QTimer> timer_;
  std::optional<Json> previousCounters_;
  std::vector<PerformanceSample> history_;
  std::unique_ptr<QTimer> recordingTimer_;
  bool recordingExtended_ = false;
  std::size_t recordingLimit_ = 25;
  std::vector<PerformanceSample> recording_;
  std::vector<double> frameWork_;
  std::chrono::system_clock::time_point lastSend_{};
  bool refreshing_ = false;
  bool sending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
