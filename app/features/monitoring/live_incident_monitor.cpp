/*
 * Feeds each ping through a small state machine that learns the usual latency, opens an incident
 * on an abnormal ping, raises its level and closes it after steady recovery. open_ is an index
 * into incidents_, so whatever inserts or erases before it must shift it. Saves and activity
 * captures run as detached coroutines: saves go one after another through a queue, and both check
 * alive_ after waiting before they touch the monitor. restore() puts stored incidents in front of
 * those already recorded in this run.
 */
#include "app/features/monitoring/live_incident_monitor.h"

#include "app/core/background_work.h"

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {

using LiveMicros = std::chrono::microseconds;

// Strictly older: a gap of exactly the span does not count.
bool liveOlderThan(const DateTime& earlier, const DateTime& later, std::chrono::seconds span) {
  return later.instant - earlier.instant > LiveMicros(span);
}

}  // namespace

// The store is only borrowed here and must outlive the monitor.
LiveIncidentMonitor::LiveIncidentMonitor(LiveIncidentStore& store, ActivityCapture capture)
    : store_(store), capture_(std::move(capture)) {}

// Relies on ownedStore_ being declared before store_, because members are initialised in
// declaration order and the reference binds to the owned object. The pointer must not be null.
LiveIncidentMonitor::LiveIncidentMonitor(std::unique_ptr<LiveIncidentStore> store,
                                         ActivityCapture capture)
    : ownedStore_(std::move(store)), store_(*ownedStore_), capture_(std::move(capture)) {}

// A suspended coroutine may hold a locked copy of alive_, so the flag can outlive the monitor.
// Setting it to false is what tells such a coroutine to stop; a successful lock alone proves
// nothing.
LiveIncidentMonitor::~LiveIncidentMonitor() {
  *alive_ = false;
}

DateTime LiveIncidentMonitor::seconds(const DateTime& at, int s) const {
  return DateTime{at.instant + std::chrono::seconds(s), at.isUtc};
}

// Takes the median, which a few odd pings barely move, and the largest of three limits. A usual 12
// ms gives max(24, 42, 50) = 50, 25 ms gives 55 and 40 ms gives 80.
std::optional<double> LiveIncidentMonitor::threshold() const {
  if (healthy_.size() < kBaselineMinimum) return std::nullopt;
  std::vector<double> sorted(healthy_.begin(), healthy_.end());
  std::sort(sorted.begin(), sorted.end());
  const double usual = sorted[sorted.size() / 2];
  return std::max({2 * usual, usual + 30, 50.0});
}

// Leaves lastPointAt_, lastAlertAt_ and lastCaptureAt_ alone, so ping order and the spacing of
// alerts and captures hold across a reset. With the baseline gone, only failed probes count as
// abnormal until 20 healthy pings are in.
void LiveIncidentMonitor::resetDetection() {
  open_.reset();
  healthy_.clear();
  badTimes_.clear();
  streakStart_.reset();
  healthySince_.reset();
  consecutiveFailures_ = 0;
  continuityKey_.reset();
}

void LiveIncidentMonitor::record(const PingDataPoint& point, const std::string& connectionKind,
                                 const std::string& networkKey, bool notify, bool measuring,
                                 const std::string& target) {
  const DateTime at = point.timestamp;
  // Duplicate or out-of-order pings are dropped before they change any state, since the spans
  // below assume time moves forward.
  if (lastPointAt_ && !(at > *lastPointAt_)) return;
  if (measuring) {
    // Must come before lastPointAt_ is updated: interrupt() uses the previous ping's time as the
    // end of the incident. The same holds for the call below.
    interrupt("Lanternwick was running a deliberate diagnostic");
    lastPointAt_ = at;
    return;
  }
  const std::string key = target + "|" + networkKey;
  if ((continuityKey_ && *continuityKey_ != key) ||
      (lastPointAt_ && liveOlderThan(*lastPointAt_, at, std::chrono::seconds(15)))) {
    interrupt("Probe target, network path, or sampling continuity changed");
  }
  continuityKey_ = key;
  lastPointAt_ = at;

  // Both figures are taken before this ping can join healthy_, so a ping is not judged by a
  // baseline that includes it.
  const auto limit = threshold();
  std::optional<double> usual;
  if (healthy_.size() >= kBaselineMinimum) {
    std::vector<double> sorted(healthy_.begin(), healthy_.end());
    std::sort(sorted.begin(), sorted.end());
    usual = sorted[sorted.size() / 2];
  }
  // A latency that is negative or not finite is treated as no answer.
  const bool answered = point.success && std::isfinite(point.latencyMs) && point.latencyMs >= 0;
  const bool abnormal = !answered || (limit && point.latencyMs > *limit);
  // badTimes_ is a sliding 30-second window; its size decides "repeated" below.
  while (!badTimes_.empty() && liveOlderThan(badTimes_.front(), at, std::chrono::seconds(30))) {
    badTimes_.pop_front();
  }

  bool changed = false;
  if (abnormal) {
    badTimes_.push_back(at);
    healthySince_.reset();
    if (!streakStart_) streakStart_ = at;
    consecutiveFailures_ = answered ? 0 : consecutiveFailures_ + 1;
    if (!open_) {
      // Only the latest incident can be reopened, and only if it recovered by itself at most five
      // minutes ago on the same network and target. Reopening keeps its level and notifiedAt, so a
      // merged incident does not alert twice.
      const bool canMerge =
          !incidents_.empty() && incidents_.back().endedAt && !incidents_.back().interruption &&
          !liveOlderThan(*incidents_.back().endedAt, at, std::chrono::minutes(5)) &&
          incidents_.back().networkKey == networkKey && incidents_.back().target == target;
      if (canMerge) {
        incidents_.back().endedAt.reset();
        incidents_.back().log(at, "Trouble returned; merged with the recent incident");
      } else {
        LiveIncident incident;
        const auto micros = at.instant.time_since_epoch().count();
        // The counter keeps ids apart within a run; runCapture() finds its incident again by this
        // id.
        incident.id = "live-" + std::to_string(micros) + "-" + std::to_string(++idCounter_);
        incident.target = target;
        incident.networkKey = networkKey;
        incident.connectionKind = connectionKind;
        incident.startedAt = at.toLocal();
        incident.baselineMs = usual;
        incident.log(at, answered ? "Latency spike observed" : "Probe did not respond");
        incidents_.push_back(std::move(incident));
      }
      open_ = incidents_.size() - 1;
      tryCapture(*open_, at);
      changed = true;
    }
    LiveIncident& incident = incidents_[*open_];
    // Asked on every abnormal ping; the limits inside tryCapture() space the snapshots out over a
    // long incident.
    tryCapture(*open_, at);
    incident.lastBadAt = at.toLocal();
    ++incident.badSamples;
    if (!answered) {
      ++incident.failedProbes;
    } else if (point.latencyMs > incident.peakMs.value_or(0)) {
      incident.peakMs = point.latencyMs;
    }
    std::string shown = "isolated";
    // The most severe match wins. With pings a second apart, five straight failures give
    // "unresponsive" at the fifth, while slow answers give "repeated" at the third and "sustained"
    // once the streak has lasted 10 seconds. An answered but slow ping resets the failure count,
    // not the streak.
    if (consecutiveFailures_ >= 5) {
      shown = "unresponsive";
    } else if (at.instant - streakStart_->instant >= LiveMicros(std::chrono::seconds(10))) {
      shown = "sustained";
    } else if (badTimes_.size() >= 3) {
      shown = "repeated";
    }
    // The level only rises, so a calmer phase does not downgrade the incident.
    if (LiveIncident::levelRank(shown) > LiveIncident::levelRank(incident.level)) {
      incident.level = shown;
      incident.log(at, incident.label());
      tryCapture(*open_, at);
      changed = true;
    }
    // The ten minutes apply across incidents, while notifiedAt limits each incident to one alert.
    const bool spaced =
        !lastAlertAt_ || at.instant - lastAlertAt_->instant >= LiveMicros(std::chrono::minutes(10));
    if (notify && incident.level != "isolated" && !incident.notifiedAt && spaced) {
      incident.notifiedAt = at.toLocal();
      lastAlertAt_ = at;
      incident.log(at, "Local alert requested");
      // Listeners get a copy, so one that calls back and changes incidents_ does not invalidate
      // what is being passed around.
      const LiveIncident published = incident;
      alerts_.notify(published);
      changed = true;
    }
  } else {
    // badTimes_ is kept on purpose of the window: spikes with healthy pings between them can still
    // add up to "repeated".
    consecutiveFailures_ = 0;
    streakStart_.reset();
    if (!open_) {
      // The baseline learns only while no incident is open, so pings during recovery do not shift
      // it.
      healthy_.push_back(point.latencyMs);
      while (healthy_.size() > kHealthyWindow) healthy_.pop_front();
    } else {
      if (!healthySince_) healthySince_ = at;
      // Any abnormal ping clears healthySince_, so the 30 seconds must be unbroken.
      if (at.instant - healthySince_->instant >= LiveMicros(std::chrono::seconds(30))) {
        LiveIncident& incident = incidents_[*open_];
        // Counted here because open_ is reset before the shared count further down.
        ++incident.samples;
        incident.endedAt = at.toLocal();
        incident.log(at, "Recovered after 30 seconds of healthy probes");
        open_.reset();
        badTimes_.clear();
        healthySince_.reset();
        changed = true;
      }
    }
  }
  if (open_) ++incidents_[*open_].samples;

  // Retention: a week, at most 100.
  bool trimmed = false;
  // The open incident is exempt from ageing out. Erasing an earlier one shifts it: with 5 open,
  // removing 2 makes it 4.
  for (std::size_t i = 0; i < incidents_.size();) {
    if ((!open_ || i != *open_) &&
        liveOlderThan(incidents_[i].startedAt, at, std::chrono::hours(24 * 7))) {
      incidents_.erase(incidents_.begin() + static_cast<std::ptrdiff_t>(i));
      if (open_ && *open_ > i) --*open_;
      trimmed = true;
    } else {
      ++i;
    }
  }
  while (incidents_.size() > kMaxIncidents) {
    if (open_ && *open_ == 0) break;
    incidents_.erase(incidents_.begin());
    if (open_) --*open_;
    trimmed = true;
  }

  // Changes are saved at once; otherwise an open incident is saved every 30 seconds, so its
  // running counts reach the store.
  if (changed || trimmed ||
      (open_ && (!lastPersistAt_ ||
                 at.instant - lastPersistAt_->instant >= LiveMicros(std::chrono::seconds(30))))) {
    lastPersistAt_ = at;
    persist();
  }
}

// Ends the incident at the last ping seen, not at the present moment. The recorded reason also
// bars it from being merged later. With nothing open, only detection is reset and nothing is
// saved.
void LiveIncidentMonitor::interrupt(const std::string& reason) {
  const bool wasOpen = open_.has_value();
  if (open_) {
    LiveIncident& incident = incidents_[*open_];
    const DateTime end = lastPointAt_.value_or(incident.startedAt);
    incident.endedAt = end.toLocal();
    incident.interruption = reason;
    incident.log(end, reason);
  }
  resetDetection();
  if (wasOpen) persist();
}

void LiveIncidentMonitor::clear() {
  // Makes a capture still in flight stale, so its result is discarded when it arrives.
  ++generation_;
  incidents_.clear();
  resetDetection();
  persist();
}

void LiveIncidentMonitor::setActivityEnabled(bool value) {
  includeActivity_ = value;
  ++generation_;
  persist();
}

std::vector<LiveIncident> LiveIncidentMonitor::incidents() const {
  return {incidents_.rbegin(), incidents_.rend()};
}

// The pointer refers into incidents_ and is valid only until that list changes.
const LiveIncident* LiveIncidentMonitor::openIncident() const {
  return open_ ? &incidents_[*open_] : nullptr;
}

// The first call loads; later calls wait for it instead of loading again. A failed load continues
// with a default history, so waiters are still released.
QCoro::Task<void> LiveIncidentMonitor::restore() {
  if (restoreStarted_) {
    auto wait = restored_.wait();
    co_await std::move(wait);
    co_return;
  }
  restoreStarted_ = true;
  const std::weak_ptr<bool> alive = alive_;
  LiveIncidentHistory history;
  try {
    auto load = store_.load();
    history = co_await std::move(load);
  } catch (...) {
  }
  const auto live = alive.lock();
  if (!live || !*live) co_return;
  includeActivity_ = history.includeActivity;
  const auto now = std::chrono::system_clock::now();
  const DateTime nowTime = DateTime::local(now);
  std::vector<LiveIncident> kept;
  for (auto& incident : history.incidents) {
    if (kept.size() >= kMaxIncidents) break;
    if (liveOlderThan(incident.startedAt, nowTime, std::chrono::hours(24 * 7))) continue;
    // An incident stored without an end was cut off, so it is closed at its last bad ping, or at
    // its start if none is known.
    if (!incident.endedAt) {
      incident.endedAt = incident.lastBadAt.value_or(incident.startedAt);
      incident.interruption = "Monitoring was interrupted";
    }
    // Carries the latest alert time over, so the ten-minute spacing survives a restart.
    if (incident.notifiedAt && (!lastAlertAt_ || *incident.notifiedAt > *lastAlertAt_)) {
      lastAlertAt_ = incident.notifiedAt;
    }
    kept.push_back(std::move(incident));
  }
  // Incidents recorded in this run before the load finished stay after the restored ones.
  kept.insert(kept.end(), incidents_.begin(), incidents_.end());
  // Shifts by the number of restored incidents and must run before the list is replaced: 7
  // restored and 1 new give 8 - 1, so index 0 becomes 7.
  if (open_) *open_ += kept.size() - incidents_.size();
  incidents_ = std::move(kept);
  persist();
  restored_.fire();
}

void LiveIncidentMonitor::persist() {
  notifyListeners();
  // Counted before the save starts, so settled() sees it even when called straight away.
  ++pendingSaves_;
  startDetached(saveNow());
}

QCoro::Task<void> LiveIncidentMonitor::saveNow() {
  const std::weak_ptr<bool> alive = alive_;
  auto op = [this, alive]() -> QCoro::Task<void> {
    const auto live = alive.lock();
    if (!live || !*live) co_return;
    bool failed = false;
    try {
      // Each save writes the state at the time it runs.
      auto save = store_.save(incidents_, includeActivity_);
      co_await std::move(save);
    } catch (...) {
      failed = true;
    }
    const auto stillLive = alive.lock();
    if (!stillLive || !*stillLive) co_return;
    --pendingSaves_;
    // Listeners hear only of a switch between failing and working, not of each save.
    if (failed != saveFailed_) {
      saveFailed_ = failed;
      notifyListeners();
    }
  };
  const std::shared_ptr<SerialTaskQueue> queue = saves_;
  auto run = queue->run(op);
  co_await std::move(run);
}

QCoro::Task<void> LiveIncidentMonitor::settled() {
  const std::weak_ptr<bool> alive = alive_;
  while (true) {
    const auto live = alive.lock();
    if (!live || !*live || pendingSaves_ == 0) co_return;
    co_await sleepPrecisely(std::chrono::milliseconds(5));
  }
}

void LiveIncidentMonitor::tryCapture(std::size_t index, const DateTime& at) {
  if (!capture_ || !includeActivity_ || captureInFlight_) return;
  if (incidents_[index].activity.size() >= LiveIncident::kMaxActivity) return;
  if (lastCaptureAt_ &&
      at.instant - lastCaptureAt_->instant < LiveMicros(std::chrono::seconds(120))) {
    return;
  }
  // Set at the start, so a failed capture also uses up the 120 seconds.
  lastCaptureAt_ = at;
  captureInFlight_ = true;
  startDetached(runCapture(incidents_[index].id, generation_));
}

// The id is taken by value because the coroutine outlives its caller, and as an id because indexes
// can shift meanwhile.
QCoro::Task<void> LiveIncidentMonitor::runCapture(std::string incidentId,
                                                  std::uint64_t generation) {
  const std::weak_ptr<bool> alive = alive_;
  std::optional<Json> snapshot;
  try {
    auto capture = capture_();
    snapshot = co_await std::move(capture);
  } catch (...) {
  }
  const auto live = alive.lock();
  if (!live || !*live) co_return;
  // Cleared before the result is judged; otherwise a failed or stale capture would block all later
  // ones.
  captureInFlight_ = false;
  if (!snapshot || !includeActivity_ || generation != generation_) co_return;
  // The incident may have closed by now and still gets its snapshot; if it was removed, the
  // snapshot is dropped.
  for (auto& incident : incidents_) {
    if (incident.id != incidentId) continue;
    if (incident.activity.size() < LiveIncident::kMaxActivity) {
      incident.activity.push_back(std::move(*snapshot));
      persist();
    }
    break;
  }
}

}  // namespace lanternwick
