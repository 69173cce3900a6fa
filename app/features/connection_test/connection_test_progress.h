#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// What one connection test is asked to do. The defaults are the default configuration.
struct ConnectionTestConfig {
  // When present, a throughput phase stops its streams once a byte counter has counted this many.
  std::optional<std::int64_t> byteLimit;
  std::chrono::milliseconds downloadDuration{10'000};
  std::chrono::milliseconds uploadDuration{10'000};
  // When absent the combined phase runs as long as the upload phase.
  std::optional<std::chrono::milliseconds> combinedDuration;
  // Start of every throughput phase left out of the measured rate (capped per phase).
  std::chrono::milliseconds warmup{1'500};
  int downloadStreams = 16;  // used clamped to 1..32
  int uploadStreams = 16;    // used clamped to 1..32
  // Start with at most 4 streams and double them while the rate still grows.
  bool adaptive = true;
  std::int64_t downloadRequestBytes = 26'214'400;

  static constexpr int kMinStreams = 1;
  static constexpr int kMaxStreams = 32;

  // The user's test: phases of the chosen length and stream count, everything else default.
  static ConnectionTestConfig forUserTest(int durationSeconds, int maxConnections, bool adaptive);
  // The scheduled monitor's test: short, capped at 150 MiB per counter.
  static ConnectionTestConfig forScheduledMonitor();

  std::chrono::milliseconds effectiveCombinedDuration() const {
    return combinedDuration.value_or(uploadDuration);
  }
  int effectiveDownloadStreams() const;
  int effectiveUploadStreams() const;
  // The warm-up of a phase of the given length: at most 30 % of it.
  std::chrono::microseconds warmupFor(std::chrono::microseconds phaseLength) const;
  // "load:" + whole download seconds + ":" + download streams + ":" + "true"/"false".
  std::string measurementMethod() const;
};

// The phases of a test. The order is part of the contract: screens compare phases by position.
enum class ConnectionTestPhase {
  idle,
  locating,
  measuringLatency,
  measuringDownload,
  measuringUpload,
  measuringCombined,
  complete,
  failed,
};

// "measuringLatency" and so on.
std::string_view connectionTestPhaseName(ConnectionTestPhase phase);
// "ConnectionTestPhase.measuringLatency" and so on.
std::string connectionTestPhaseText(ConnectionTestPhase phase);

// The stretch of the overall progress bar a phase owns: it starts at `start` and grows by
// `span` times the phase's elapsed share.
struct PhaseProgressRange {
  double start;
  double span;
};
PhaseProgressRange phaseProgressRange(ConnectionTestPhase phase);
// start + span * share, with the share clamped to 0..1.
double phaseProgress(ConnectionTestPhase phase, double share);
// The idle series moves the bar by its probe index out of this many.
inline constexpr int kIdleProgressProbeCount = 20;

// A loaded probe without an answer is kept in the series at the probe's limit.
inline constexpr double kProbeCeilingMs = 2'000;

// One progress event. Its lists are copies: a screen may keep an event while the test goes on.
struct ConnectionTestProgress {
  ConnectionTestPhase phase = ConnectionTestPhase::idle;
  double progress = 0;
  std::optional<double> currentMbps{};
  std::optional<double> latencyMs{};
  std::vector<double> idleSamplesMs{};
  std::vector<double> loadedDownSamplesMs{};
  std::vector<double> loadedUpSamplesMs{};
  std::vector<double> loadedCombinedSamplesMs{};
  std::optional<double> idleBaselineMs{};
  std::optional<double> downloadMbps{};
  std::optional<double> uploadMbps{};

  // The event shown before a test has reported anything.
  static ConnectionTestProgress idleEvent() { return {}; }

  friend bool operator==(const ConnectionTestProgress&, const ConnectionTestProgress&) = default;
};

// The state progress events are built from during a run; each `publish` gives the next event.
class ConnectionTestProgressState {
 public:
  ConnectionTestProgress publish(ConnectionTestPhase phase, double progress,
                                 std::optional<double> currentMbps = std::nullopt,
                                 std::optional<double> latencyMs = std::nullopt);

  // The download phase's baseline is kept only when none is kept yet.
  void rememberBaselineIfAbsent(double baselineMs);
  void rememberDownloadMbps(double mbps) { downloadMbps_ = mbps; }
  void rememberUploadMbps(double mbps) { uploadMbps_ = mbps; }
  // The samples a load phase kept once it ended (some shown live may have been dropped); the
  // events after it carry these, so the last event agrees with the result.
  void replaceLoadedSamples(ConnectionTestPhase phase, std::vector<double> samples);

  std::optional<ConnectionTestPhase> lastPhase() const { return phase_; }
  // A latency sample repeats this fraction, so samples never move the progress bar.
  double lastProgress() const { return progress_; }
  std::optional<double> baselineMs() const { return baselineMs_; }

 private:
  std::optional<ConnectionTestPhase> phase_;
  double progress_ = 0;
  std::optional<double> currentMbps_;
  std::vector<double> idle_;
  std::vector<double> down_;
  std::vector<double> up_;
  std::vector<double> combined_;
  std::optional<double> baselineMs_;
  std::optional<double> downloadMbps_;
  std::optional<double> uploadMbps_;
};

}  // namespace lanternwick
