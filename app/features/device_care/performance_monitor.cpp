/*
 * Builds performance samples from system counters, own memory and frame work times, and optionally
 * records and sends them. sync decides whether sampling runs: acquire, release, recording and the
 * two settings change its inputs and then call it. While it runs, the frame source fills
 * frameWork_, and refresh turns those times and a counter reading into one sample for history_
 * and, during a recording, recording_. Processor load needs two readings, so previousCounters_
 * carries the last one from sample to sample. Coroutines check alive_ after a wait before they
 * touch members.
 */
#include "app/features/device_care/performance_monitor.h"

#include "app/core/background_work.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/features/telemetry/telemetry_preference_store.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>

namespace lanternwick {

namespace {

constexpr std::chrono::seconds kPerformanceSendInterval{60};
// Readings further apart than 20 s give no processor figures, as an average over a long gap says
// little about the present load.
constexpr std::chrono::microseconds kMaxCpuInterval{20'000'000};

// The counter as a number; none when absent; a present value of another type fails the sample.
std::optional<double> perfCounter(const Json& map, std::string_view key) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) {
    throw PerformanceCounterError("performance counter \"" + std::string(key) +
                                  "\" is not a number");
  }
  return it->get<double>();
}

// Each element is checked before the length: a list of three numbers gives none, while a list with
// a string in it throws.
std::optional<std::array<double, 4>> perfCpuTicks(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find("cpuTicks");
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw PerformanceCounterError("performance counter cpuTicks is not a list");
  std::array<double, 4> ticks{};
  for (std::size_t i = 0; i < it->size(); ++i) {
    if (!(*it)[i].is_number()) {
      throw PerformanceCounterError("performance counter cpuTicks holds a non-number");
    }
    if (i < 4) ticks[i] = (*it)[i].get<double>();
  }
  if (it->size() != 4) return std::nullopt;
  return ticks;
}

bool perfIsInteger(const Json& map, std::string_view key) {
  const auto it = map.find(key);
  return it != map.end() && it->is_number_integer();
}

}  // namespace

Json cpuDelta(const std::optional<Json>& previous, const Json& current) {
  Json out = Json::object();
  // Every counter is checked for its type first: a wrong one fails the sample even when no
  // figure could be computed.
  const auto currentUptime = perfCounter(current, "uptimeMicros");
  const auto currentTicks = perfCpuTicks(current);
  const auto currentSelfTicks = perfCounter(current, "selfCpuTicks");
  const auto currentSelfMicros = perfCounter(current, "selfCpuMicros");
  const auto cores = perfCounter(current, "cores");
  if (!previous) return out;
  const auto previousUptime = perfCounter(*previous, "uptimeMicros");
  const auto previousTicks = perfCpuTicks(*previous);
  const auto previousSelfTicks = perfCounter(*previous, "selfCpuTicks");
  const auto previousSelfMicros = perfCounter(*previous, "selfCpuMicros");

  const double elapsed = currentUptime.value_or(0) - previousUptime.value_or(0);
  // A missing uptime counts as 0, so two readings without one give no elapsed time and no figures.
  if (!(elapsed > 0) || elapsed > static_cast<double>(kMaxCpuInterval.count())) return out;

  if (currentTicks && previousTicks) {
    std::array<double, 4> delta{};
    double total = 0;
    bool negative = false;
    for (std::size_t i = 0; i < 4; ++i) {
      delta[i] = (*currentTicks)[i] - (*previousTicks)[i];
      // A counter that went back, as after a restart of the counting, makes the whole set of
      // differences unusable.
      negative = negative || delta[i] < 0;
      total += delta[i];
    }
    if (total > 0 && !negative) {
      // The third counter's share is taken as not busy: differences of 30, 10, 60 and 0 total 100
      // and give 40 percent.
      out["systemCpuPercent"] = 100.0 * (total - delta[2]) / total;
      if (currentSelfTicks && previousSelfTicks && *currentSelfTicks >= *previousSelfTicks) {
        out["selfCpuPercent"] =
            std::clamp(100.0 * (*currentSelfTicks - *previousSelfTicks) / total, 0.0, 100.0);
      }
    }
  }
  // Written after the tick figure, so it replaces that one when both can be computed. 1,000,000 µs
  // of processor time in 5,000,000 µs on 4 cores is 5 percent of the whole machine.
  if (currentSelfMicros && previousSelfMicros && *currentSelfMicros >= *previousSelfMicros &&
      cores && *cores > 0) {
    out["selfCpuPercent"] = std::clamp(
        100.0 * (*currentSelfMicros - *previousSelfMicros) / elapsed / *cores, 0.0, 100.0);
  }
  return out;
}

double frameWorkP95(std::vector<double> sortedAscending) {
  if (sortedAscending.empty()) return 0;
  const auto n = sortedAscending.size();
  // For 10 times, 9.5 rounds up to position 10, which is index 9. The caller must pass the times
  // sorted; they are not sorted here.
  auto position = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * 0.95));
  position = std::clamp<std::size_t>(position, 1, n);
  return sortedAscending[position - 1];
}

PerformanceMonitor::PerformanceMonitor(std::shared_ptr<AppTelemetryService> telemetry,
                                       std::shared_ptr<TelemetryPreferenceStore> sharingStore,
                                       std::shared_ptr<DesktopSystemCounters> counters,
                                       std::unique_ptr<FrameTimingSource> frames,
                                       ResidentBytesReader residentBytes, const Clock& clock)
    : telemetry_(std::move(telemetry)),
      sharingStore_(std::move(sharingStore)),
      counters_(std::move(counters)),
      frames_(std::move(frames)),
      residentBytes_(residentBytes ? std::move(residentBytes)
                                   : ResidentBytesReader(&readSelfResidentBytes)),
      clock_(clock) {}

PerformanceMonitor::~PerformanceMonitor() {
  *alive_ = false;
  // The frame listener captures this object, so it is removed before the members go away.
  if (frames_) frames_->stop();
}

QCoro::Task<void> PerformanceMonitor::initialize() {
  const auto alive = alive_;
  bool sharing = false;
  bool diagnostics = false;
  if (sharingStore_) sharing = co_await sharingStore_->isEnabled();
  if (!*alive) co_return;
  if (telemetry_) diagnostics = co_await telemetry_->isEnabled();
  if (!*alive) co_return;
  // Both answers are stored together once the two waits are over, so sync does not act on one new
  // and one old setting.
  sharing_ = sharing;
  diagnostics_ = diagnostics;
  sync();
  notifyListeners(Change::other);
}

void PerformanceMonitor::acquire() {
  viewers_ += 1;
  sync();
}

void PerformanceMonitor::release() {
  viewers_ = std::max(0, viewers_ - 1);
  sync();
}

// Compares what is wanted with whether the timer exists, so a call that changes nothing has no
// effect and callers need not know the current state.
void PerformanceMonitor::sync() {
  const bool wanted = viewers_ >= 1 || isRecording() || (sharing_ && diagnostics_);
  if (wanted && !timer_) {
    // A reading from an earlier run must not be compared with the new one, so the first sample of
    // a run has no processor figures.
    previousCounters_.reset();
    // Starts the send interval afresh, so the first send comes at least a minute after sampling
    // begins.
    lastSend_ = clock_.now();
    if (frames_) frames_->start([this](double workMs) { addFrameWork(workMs); });
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(5000);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { startDetached(refresh()); });
    timer_->start();
    startDetached(refresh());
  } else if (!wanted && timer_) {
    timer_.reset();
    if (frames_) frames_->stop();
    // Frame times left from this run would otherwise be counted in the first sample of the next.
    frameWork_.clear();
    previousCounters_.reset();
  }
}

void PerformanceMonitor::addFrameWork(double workMs) {
  frameWork_.push_back(workMs);
  // Drops the oldest times, so a busy UI cannot grow the list without bound between two samples.
  if (frameWork_.size() > kMaxFrames) {
    frameWork_.erase(frameWork_.begin(), frameWork_.begin() + static_cast<std::ptrdiff_t>(
                                                                  frameWork_.size() - kMaxFrames));
  }
}

QCoro::Task<Json> PerformanceMonitor::readPerformanceCounters() {
  Json counters = Json::object();
  if (counters_) counters = co_await counters_->read(false);
  if (!counters.is_object()) counters = Json::object();
  // Overrides a value of the same key from the counter source.
  if (const auto rss = residentBytes_ ? residentBytes_() : std::nullopt) {
    counters["selfRssBytes"] = *rss;
  }
  co_return counters;
}

QCoro::Task<void> PerformanceMonitor::refresh() {
  if (refreshing_) co_return;
  refreshing_ = true;
  const auto alive = alive_;
  try {
    const Json counters = co_await readPerformanceCounters();
    if (!*alive) co_return;
    const DateTime time = DateTime::local(clock_.now());
    // Takes the times gathered since the last sample and leaves an empty list for the next one.
    std::vector<double> frames = std::move(frameWork_);
    frameWork_.clear();
    std::sort(frames.begin(), frames.end());

    Json metrics = Json::object();
    metrics["schemaVersion"] = 1;
    metrics["buildMode"] = "release";
    metrics["frameCount"] = static_cast<std::int64_t>(frames.size());
    if (!frames.empty()) metrics["frameWorkP95Ms"] = frameWorkP95(frames);
    // A missing or fractional value is left out of the sample instead of failing it.
    for (const char* key : {"selfRssBytes", "physicalBytes", "cores"}) {
      if (perfIsInteger(counters, key)) metrics[key] = counters[key];
    }
    const auto pressure = counters.find("pressure");
    if (pressure != counters.end() && pressure->is_number()) {
      const double code = pressure->get<double>();
      if (code == 1) metrics["memoryPressure"] = "normal";
      if (code == 2) metrics["memoryPressure"] = "elevated";
      if (code == 4) metrics["memoryPressure"] = "critical";
    }
    // When this throws, previousCounters_ keeps the last good reading, so the next good sample is
    // measured across the gap, about 10 s after one bad tick.
    const Json cpu = cpuDelta(previousCounters_, counters);
    for (const auto& [key, value] : cpu.items()) metrics[key] = value;
    previousCounters_ = counters;

    PerformanceSample sample{time, std::move(metrics)};
    history_.push_back(sample);
    while (history_.size() > static_cast<std::size_t>(kMaxHistory)) {
      history_.erase(history_.begin());
    }
    // A full recording takes no more samples, but it counts as running until its timer ends or it
    // is stopped.
    if (isRecording() && recording_.size() < recordingLimit_) recording_.push_back(sample);
    notifyListeners(Change::other);

    const auto sinceSend = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::time_point(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(time.instant)) -
        lastSend_);
    if (!sending_ && sharing_ && diagnostics_ && telemetry_ &&
        sinceSend >= kPerformanceSendInterval) {
      sending_ = true;
      // Moved before the send, so a failed attempt also counts and the next one waits the full
      // interval.
      lastSend_ = std::chrono::time_point_cast<std::chrono::system_clock::duration>(time.instant);
      try {
        const bool enabled = co_await telemetry_->isEnabled();
        if (!*alive) co_return;
        // Either setting may have been switched off during the wait, so both are looked at again
        // just before sending.
        if (enabled && sharing_ && diagnostics_) {
          co_await telemetry_->event("performance.sample", sample.metrics);
        }
      } catch (...) {
        // A failed send is dropped; the next tick tries again.
      }
      if (!*alive) co_return;
      sending_ = false;
    }
  } catch (const PerformanceCounterError&) {
    // A counter of the wrong type drops this sample only.
  }
  // Reached only after a send has ended, so ticks that fire during a send return at once.
  if (*alive) refreshing_ = false;
}

void PerformanceMonitor::beginRecording(bool extended) {
  recording_.clear();
  recordingExtended_ = extended;
  // One sample every 5 s plus one at the start: 2 minutes give 24 + 1, and 10 minutes give 120 +
  // 1.
  recordingLimit_ = extended ? 121 : 25;
  recordingTimer_ = std::make_unique<QTimer>();
  recordingTimer_->setSingleShot(true);
  recordingTimer_->setInterval(extended ? std::chrono::minutes(10) : std::chrono::minutes(2));
  QObject::connect(recordingTimer_.get(), &QTimer::timeout, [this] {
    // Deferred: the timer must not be destroyed inside its own signal.
    QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
      // The monitor may be destroyed between the timeout and this deferred call; the weak pointer
      // then yields nothing.
      if (const auto a = alive.lock(); a && *a) stopRecording();
    });
  });
  recordingTimer_->start();
  // Must come after the timer is created, because isRecording tests that pointer and sync relies
  // on it.
  sync();
  notifyListeners(Change::other);
}

void PerformanceMonitor::startRecording() {
  if (isRecording()) return;
  beginRecording(false);
}

bool PerformanceMonitor::startExtendedRecording() {
  if (isRecording()) return false;
  beginRecording(true);
  return true;
}

void PerformanceMonitor::stopRecording() {
  // Ends the recording before sync runs, so sampling can stop if nothing else needs it. The
  // recorded samples stay readable until the next recording begins.
  recordingTimer_.reset();
  sync();
  notifyListeners(Change::other);
}

std::optional<PerformanceSample> PerformanceMonitor::latest() const {
  if (history_.empty()) return std::nullopt;
  return history_.back();
}

QCoro::Task<void> PerformanceMonitor::setSharing(bool enabled) {
  const auto alive = alive_;
  // Set before the store is awaited, so a sample taken meanwhile already follows the new choice.
  sharing_ = enabled;
  if (sharingStore_) co_await sharingStore_->setEnabled(enabled);
  if (!*alive) co_return;
  // Sharing that was just switched on waits a full interval before its first send.
  lastSend_ = clock_.now();
  sync();
  notifyListeners(Change::other);
}

void PerformanceMonitor::setDiagnostics(bool enabled) {
  diagnostics_ = enabled;
  sync();
}

}  // namespace lanternwick
