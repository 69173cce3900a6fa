/*
 * Samples memory figures on a timer and answers questions about the recent ones. The first acquire
 * starts the timer and an immediate refresh; the last release drops the timer but keeps the
 * history. refresh awaits readDesktopMemory, whose JSON reply parseDesktopMemory turns into a
 * sample, then appends it to history_ and notifies the listeners. latest, sustainedPressure and
 * swapOutBytesPerSecond work from the end of history_ alone, so they still answer from old samples
 * after sampling has stopped.
 */
#include "app/features/device_care/memory_monitor.h"

#include "app/core/background_work.h"

#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace lanternwick {

namespace {

// A finite number of at least 0, truncated; none for anything else.
std::optional<std::int64_t> memoryByteCount(const Json& map, std::string_view key) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  // Converting a double beyond the 64-bit range is undefined, so values this large are capped
  // before the cast.
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(value));
}

MemorySample emptyMemorySample(DateTime time) {
  MemorySample sample;
  sample.time = time;
  return sample;
}

}  // namespace

// Matches the exact codes, so 3 or 2.5 gives unknown just as a missing value does.
MemoryPressure memoryPressureFromCode(const Json* value) {
  if (!value || !value->is_number()) return MemoryPressure::unknown;
  const double code = value->get<double>();
  if (code == 1) return MemoryPressure::normal;
  if (code == 2) return MemoryPressure::elevated;
  if (code == 4) return MemoryPressure::critical;
  return MemoryPressure::unknown;
}

MemorySample parseDesktopMemory(const Json& map, DateTime time) {
  MemorySample sample = emptyMemorySample(time);
  if (!map.is_object()) return sample;
  std::vector<MemoryApp> apps;
  std::map<std::string, std::size_t> byId;
  if (const auto list = map.find("apps"); list != map.end() && list->is_array()) {
    for (const Json& entry : *list) {
      if (!entry.is_object()) continue;
      const auto id = entry.find("id");
      const auto name = entry.find("name");
      if (id == entry.end() || !id->is_string() || name == entry.end() || !name->is_string()) {
        continue;
      }
      const auto bytes = memoryByteCount(entry, "bytes");
      if (!bytes) continue;
      const std::string key = id->get<std::string>();
      // Entries with the same id are merged: two of 100 and 50 bytes become one program of 150
      // bytes with two processes, named as in the later entry. byId holds positions in apps, which
      // stay valid because nothing is reordered until the loop ends.
      if (const auto found = byId.find(key); found != byId.end()) {
        MemoryApp& app = apps[found->second];
        app.residentBytes += *bytes;
        app.processCount += 1;
        app.name = name->get<std::string>();
      } else {
        byId.emplace(key, apps.size());
        apps.push_back({key, name->get<std::string>(), *bytes, 1});
      }
    }
  }
  // False both for a missing list and for one without a single usable entry.
  sample.processesKnown = !apps.empty();
  // Must follow the merging and precede the cut, or a program made large by many small processes
  // could be dropped. Programs of equal size keep the order of the reply.
  std::stable_sort(apps.begin(), apps.end(), [](const MemoryApp& a, const MemoryApp& b) {
    return a.residentBytes > b.residentBytes;
  });
  if (apps.size() > static_cast<std::size_t>(MemoryMonitor::kMaxApps)) {
    apps.resize(MemoryMonitor::kMaxApps);
  }
  sample.apps = std::move(apps);
  const auto pressure = map.find("pressure");
  sample.pressure = memoryPressureFromCode(pressure == map.end() ? nullptr : &*pressure);
  sample.physicalBytes = memoryByteCount(map, "physicalBytes");
  sample.compressedBytes = memoryByteCount(map, "compressedBytes");
  sample.swapBytes = memoryByteCount(map, "swapBytes");
  sample.swapOutBytes = memoryByteCount(map, "swapOutBytes");
  return sample;
}

MemoryMonitor::MemoryMonitor(std::shared_ptr<DesktopSystemCounters> counters,
                             ActivityMonitorLauncher launcher, bool supported, const Clock& clock)
    : counters_(std::move(counters)),
      launcher_(launcher ? std::move(launcher)
                         : ActivityMonitorLauncher(&startSystemActivityMonitor)),
      supported_(supported),
      clock_(clock) {}

MemoryMonitor::~MemoryMonitor() {
  *alive_ = false;
}

void MemoryMonitor::acquire() {
  if (!supported_) return;
  viewers_ += 1;
  if (viewers_ != 1) return;
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(5000);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { startDetached(refresh()); });
  timer_->start();
  startDetached(refresh());
}

void MemoryMonitor::release() {
  if (viewers_ == 0) return;
  viewers_ -= 1;
  if (viewers_ == 0) timer_.reset();
}

QCoro::Task<void> MemoryMonitor::refresh() {
  if (refreshing_ || !supported_) co_return;
  refreshing_ = true;
  // This copy lives in the coroutine's frame, so the flag can still be read after the wait even if
  // the monitor was destroyed meanwhile; no member may be touched before that check.
  const auto alive = alive_;
  MemorySample sample;
  try {
    sample = co_await readDesktopMemory();
  } catch (...) {
    // A failed reading still enters the history, with unknown pressure and no figures, so it
    // interrupts a run of sustained pressure.
    sample = emptyMemorySample(DateTime::local(clock_.now()));
  }
  if (!*alive) co_return;
  history_.push_back(std::move(sample));
  while (history_.size() > static_cast<std::size_t>(kMaxHistory)) history_.erase(history_.begin());
  // Cleared before the listeners are told, so a listener that asks for another refresh is not
  // turned away.
  refreshing_ = false;
  notifyListeners(Change::other);
}

std::optional<MemorySample> MemoryMonitor::latest() const {
  if (history_.empty()) return std::nullopt;
  return history_.back();
}

// With an empty history this clears the baseline.
void MemoryMonitor::markBaseline() {
  baseline_ = latest();
  notifyListeners(Change::other);
}

bool MemoryMonitor::sustainedPressure() const {
  if (history_.size() < 3) return false;
  const auto& first = history_[history_.size() - 3];
  const auto& last = history_.back();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(last.time.instant - first.time.instant)
          .count();
  // Three samples taken 5 s apart span about 10 s. A shorter span comes from extra refreshes close
  // together, a longer one from a pause in sampling, and neither shows pressure that lasted.
  if (seconds < 8 || seconds > 20) return false;
  return std::all_of(history_.end() - 3, history_.end(), [](const MemorySample& s) {
    return s.pressure == MemoryPressure::elevated || s.pressure == MemoryPressure::critical;
  });
}

std::optional<double> MemoryMonitor::swapOutBytesPerSecond() const {
  if (history_.size() < 2) return std::nullopt;
  const auto& older = history_[history_.size() - 2];
  const auto& newer = history_.back();
  const double interval = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  newer.time.instant - older.time.instant)
                                                  .count()) /
                          1000.0;
  // Also rejects a clock that stood still or went back, which would give a division by zero or a
  // negative rate.
  if (!(interval > 0) || interval > 20) return std::nullopt;
  if (!older.swapOutBytes || !newer.swapOutBytes || *newer.swapOutBytes < *older.swapOutBytes) {
    return std::nullopt;
  }
  // The counter is cumulative, so the rate is its growth over the interval: from 10,000,000 to
  // 15,000,000 bytes in 5 s gives 1,000,000 bytes per second. A counter that fell gives no rate.
  return static_cast<double>(*newer.swapOutBytes - *older.swapOutBytes) / interval;
}

QCoro::Task<bool> MemoryMonitor::openActivityMonitor() {
  if (!supported_) co_return false;
  co_return launcher_();
}

QCoro::Task<MemorySample> MemoryMonitor::readDesktopMemory() {
  Json map = Json::object();
  // Without a counter source the map stays empty and yields a sample of unknown values.
  if (counters_) map = co_await counters_->read(true);
  co_return parseDesktopMemory(map, DateTime::local(clock_.now()));
}

bool MemoryMonitor::startSystemActivityMonitor() {
#ifdef _WIN32
  return QProcess::startDetached(QStringLiteral("taskmgr.exe"), {});
#else
  // The desktops' own monitors, in order; the first that starts is used.
  for (const char* program : {"gnome-system-monitor", "plasma-systemmonitor", "ksysguard",
                              "xfce4-taskmanager", "mate-system-monitor"}) {
    if (QProcess::startDetached(QString::fromLatin1(program), {})) return true;
  }
  return false;
#endif
}

}  // namespace lanternwick
