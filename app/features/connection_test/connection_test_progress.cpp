/*
 * Maps a phase and its elapsed share to a bar position, and folds the readings of a running test
 * into self-contained events. The publish function updates the kept state first and then copies it
 * out, so an event already contains the sample it announces. Values handed over by the remember
 * functions or replaceLoadedSamples send nothing themselves; they show from the next publish on.
 * The configuration functions fill in or derive settings, and stream counts are stored as given
 * and clamped only when the effective count is asked for.
 */
#include "app/features/connection_test/connection_test_progress.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lanternwick {
namespace {

// Indexed by the enumerator's numeric value, so the entries must stay in the order of
// ConnectionTestPhase. The fixed size does not catch two swapped names, and a name left out would
// leave an empty entry at the end.
constexpr std::array<std::string_view, 8> kPhaseNames{"idle",
                                                      "locating",
                                                      "measuringLatency",
                                                      "measuringDownload",
                                                      "measuringUpload",
                                                      "measuringCombined",
                                                      "complete",
                                                      "failed"};

}  // namespace

ConnectionTestConfig ConnectionTestConfig::forUserTest(int durationSeconds, int maxConnections,
                                                       bool adaptive) {
  // combinedDuration stays absent, so the combined phase takes the chosen length as well. A stream
  // count of 50 is kept as 50 here and appears so in measurementMethod, while
  // effectiveDownloadStreams gives 32.
  ConnectionTestConfig config;
  config.downloadDuration = std::chrono::seconds(durationSeconds);
  config.uploadDuration = std::chrono::seconds(durationSeconds);
  config.downloadStreams = maxConnections;
  config.uploadStreams = maxConnections;
  config.adaptive = adaptive;
  return config;
}

ConnectionTestConfig ConnectionTestConfig::forScheduledMonitor() {
  ConnectionTestConfig config;
  config.byteLimit = 157'286'400;
  config.downloadDuration = std::chrono::seconds(6);
  config.uploadDuration = std::chrono::seconds(6);
  config.combinedDuration = std::chrono::seconds(4);
  // Below the 30 % cap of even the shortest phase here (1.2 s of the 4 s combined phase), so
  // warmupFor returns it unchanged for phases of these lengths.
  config.warmup = std::chrono::milliseconds(300);
  config.downloadStreams = 8;
  config.uploadStreams = 8;
  config.adaptive = true;
  return config;
}

int ConnectionTestConfig::effectiveDownloadStreams() const {
  return std::clamp(downloadStreams, kMinStreams, kMaxStreams);
}

int ConnectionTestConfig::effectiveUploadStreams() const {
  return std::clamp(uploadStreams, kMinStreams, kMaxStreams);
}

std::chrono::microseconds ConnectionTestConfig::warmupFor(
    std::chrono::microseconds phaseLength) const {
  // Multiplying before dividing keeps the integer rounding below one microsecond. With the default
  // warm-up of 1.5 s, a 10 s phase has a cap of 3 s and keeps 1.5 s, while a 4 s phase is cut to
  // 1.2 s.
  const auto cap = std::chrono::microseconds(phaseLength.count() * 3 / 10);
  return std::min<std::chrono::microseconds>(warmup, cap);
}

std::string ConnectionTestConfig::measurementMethod() const {
  // The cast drops fractions, so 6,500 ms is written as 6. The defaults give "load:10:16:true".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(downloadDuration).count();
  return "load:" + std::to_string(seconds) + ":" + std::to_string(downloadStreams) + ":" +
         (adaptive ? "true" : "false");
}

std::string_view connectionTestPhaseName(ConnectionTestPhase phase) {
  // There is no range check: the phase must be one of the declared enumerators. The view points at
  // string literals, so it stays valid for the whole program.
  return kPhaseNames[static_cast<std::size_t>(phase)];
}

std::string connectionTestPhaseText(ConnectionTestPhase phase) {
  return "ConnectionTestPhase." + std::string(connectionTestPhaseName(phase));
}

PhaseProgressRange phaseProgressRange(ConnectionTestPhase phase) {
  // Each measuring phase ends where the next one starts: 0.05 + 0.15 = 0.2, 0.2 + 0.3 = 0.5, 0.5 +
  // 0.32 = 0.82. Combined ends at 0.98, which leaves the last step to complete. Change a start and
  // the span before it together, or the bar jumps.
  switch (phase) {
    case ConnectionTestPhase::locating:
      return {0.02, 0};
    case ConnectionTestPhase::measuringLatency:
      return {0.05, 0.15};
    case ConnectionTestPhase::measuringDownload:
      return {0.2, 0.3};
    case ConnectionTestPhase::measuringUpload:
      return {0.5, 0.32};
    case ConnectionTestPhase::measuringCombined:
      return {0.82, 0.16};
    case ConnectionTestPhase::complete:
      return {1.0, 0};
    case ConnectionTestPhase::idle:
    case ConnectionTestPhase::failed:
      break;
  }
  return {0, 0};
}

double phaseProgress(ConnectionTestPhase phase, double share) {
  const auto range = phaseProgressRange(phase);
  // Half of the upload phase gives 0.5 + 0.32 * 0.5 = 0.66. The clamp keeps a phase that overruns
  // its planned time out of the next phase's stretch.
  return range.start + range.span * std::clamp(share, 0.0, 1.0);
}

ConnectionTestProgress ConnectionTestProgressState::publish(ConnectionTestPhase phase,
                                                            double progress,
                                                            std::optional<double> currentMbps,
                                                            std::optional<double> latencyMs) {
  if (phase == ConnectionTestPhase::locating) {
    // The first event of every test: nothing of an earlier test carries over.
    idle_.clear();
    down_.clear();
    up_.clear();
    combined_.clear();
    baselineMs_.reset();
    downloadMbps_.reset();
    uploadMbps_.reset();
  }
  // Must run before phase_ is overwritten. A rate belongs to one phase: a new phase starts without
  // one, while an event in the same phase that brings no rate, such as a latency sample, repeats
  // the last.
  if (phase_ != phase) currentMbps_.reset();
  phase_ = phase;
  progress_ = progress;
  if (currentMbps) currentMbps_ = currentMbps;
  if (latencyMs) {
    // A sample given in a phase without a series reaches only this event's latencyMs and is not
    // kept.
    switch (phase) {
      case ConnectionTestPhase::measuringLatency:
        idle_.push_back(*latencyMs);
        break;
      case ConnectionTestPhase::measuringDownload:
        down_.push_back(*latencyMs);
        break;
      case ConnectionTestPhase::measuringUpload:
        up_.push_back(*latencyMs);
        break;
      case ConnectionTestPhase::measuringCombined:
        combined_.push_back(*latencyMs);
        break;
      default:
        break;
    }
  }
  ConnectionTestProgress event;
  event.phase = phase;
  event.progress = progress;
  event.currentMbps = currentMbps_;
  // Taken from the argument, not from kept state: unlike the rate, a latency is not repeated in
  // later events.
  event.latencyMs = latencyMs;
  event.idleSamplesMs = idle_;
  event.loadedDownSamplesMs = down_;
  event.loadedUpSamplesMs = up_;
  event.loadedCombinedSamplesMs = combined_;
  event.idleBaselineMs = baselineMs_;
  event.downloadMbps = downloadMbps_;
  event.uploadMbps = uploadMbps_;
  return event;
}

void ConnectionTestProgressState::replaceLoadedSamples(ConnectionTestPhase phase,
                                                       std::vector<double> samples) {
  // Replaces the whole series rather than adding to it. Phases other than the three load phases
  // are ignored, so the idle series cannot be changed this way.
  switch (phase) {
    case ConnectionTestPhase::measuringDownload:
      down_ = std::move(samples);
      break;
    case ConnectionTestPhase::measuringUpload:
      up_ = std::move(samples);
      break;
    case ConnectionTestPhase::measuringCombined:
      combined_ = std::move(samples);
      break;
    default:
      break;
  }
}

void ConnectionTestProgressState::rememberBaselineIfAbsent(double baselineMs) {
  if (!baselineMs_) baselineMs_ = baselineMs;
}

}  // namespace lanternwick
