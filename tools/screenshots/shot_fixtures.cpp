// The seeded week, its incidents and the measured home folder of the screenshots.

#include "tools/screenshots/shot_fixtures.h"

#include "app/core/date_time.h"
#include "app/features/monitoring/incident_models.h"
#include "app/features/monitoring/live_incident_monitor.h"
#include "app/features/monitoring/live_incident_store.h"
#include "app/features/monitoring/monitor_state_store.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>

namespace lanternwick::screenshots {

// A week of results of a line whose latency rises under upload.
std::vector<ConnectionTestResult> seededWeek() {
  // Only the timestamps depend on the clock. The figures come from fixed formulas of i, so
  // repeated calls give the same week. Results run oldest first: i = 11 lands at index 0, 143
  // hours and 10 minutes ago, and i = 0 at index 11, ten minutes ago.
  std::vector<ConnectionTestResult> results;
  const auto now = std::chrono::system_clock::now();
  for (int i = 11; i >= 0; --i) {
    ConnectionTestResult r;
    r.timestamp = DateTime::local(now - std::chrono::hours(13 * i) - std::chrono::minutes(10));
    const double wave = std::sin(i * 0.9);
    r.downloadMbps = 212 + 18 * wave;
    r.uploadMbps = 21.5 + 2 * std::cos(i * 1.3);
    r.downloadPeakMbps = r.downloadMbps + 14;
    r.uploadPeakMbps = r.uploadMbps + 2.5;
    r.idleLatencyMs = 17 + 2 * wave;
    r.idleBaselineMs = r.idleLatencyMs - 0.6;
    r.loadedLatencyDownMs = 41 + 6 * wave;
    // The last term climbs from 0 for the oldest result to 16.5 for the newest, on top of the
    // wave. The newest comes to 104 + 14 + 16.5 = 134.5 ms.
    r.loadedLatencyUpMs = 104 + 14 * std::cos(i * 0.7) + (11 - i) * 1.5;
    r.jitterMs = 3.2 + wave;
    r.packetLossPercent = i == 4 ? 0.4 : 0.0;
    r.context.isp = "Riverline Fibre";
    r.context.city = "Leeds";
    for (int k = 0; k < 24; ++k) {
      r.idleSamplesMs.push_back(r.idleLatencyMs + 1.8 * std::sin(k * 1.7 + i));
      // The ramp levels off from k = 8 at 6.4 ms, so the samples rise first and then swing around
      // a plateau.
      r.loadedDownSamplesMs.push_back(r.loadedLatencyDownMs + 9 * std::sin(k * 0.6 + i) +
                                      std::min(k, 8) * 0.8);
      // Starts 30 ms under the result's loaded figure and, from k = 10, stays 15 ms above it,
      // apart from the swing of 8 ms either way.
      r.loadedUpSamplesMs.push_back(r.loadedLatencyUpMs - 30 + std::min(k, 10) * 4.5 +
                                    8 * std::sin(k * 0.9 + i));
    }
    // Three series of 24 samples each; change it together with the loop above.
    r.latencySamples = 72;
    results.push_back(std::move(r));
  }
  return results;
}

// A home folder with caches, downloads and trash for the storage view to measure.
void seedHome(const std::filesystem::path& home) {
  // Seeks to the last byte and writes just that one, so the file has its full length without its
  // content being written out. `bytes` must be at least 1, because the seek goes to bytes - 1.
  auto put = [](const std::filesystem::path& path, std::size_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(bytes) - 1);
    out.put('\0');
  };
  // Shifting by 20 counts in MiB, so this is 48 MiB; the settings file below shifts by 10 and is 1
  // KiB.
  put(home / "Downloads" / "installer.iso", 48u << 20);
  put(home / "Downloads" / "photos.zip", 12u << 20);
  put(home / ".cache" / "pip" / "wheels" / "numpy.whl", 21u << 20);
  put(home / ".npm" / "_cacache" / "content" / "blob", 9u << 20);
  put(home / ".gradle" / "caches" / "modules" / "jar", 33u << 20);
  put(home / ".local" / "share" / "Trash" / "files" / "old.mov", 6u << 20);
  put(home / ".config" / "lanternwick-screenshots" / "settings.ini", 1u << 10);
}

// Two recorded incidents of the seeded week for the Watch section: a long evening one with loss
// and a short one from this morning.
void seedIncidents(const std::filesystem::path& folder) {
  const auto week = seededWeek();
  const auto now = std::chrono::system_clock::now();
  Json incidents = Json::array();
  // `around` is an index into the week, oldest first. It must be at least 2, since the two results
  // before it become the context and the subtraction is unsigned, and less than the week's 12
  // results.
  auto add = [&](std::chrono::minutes startAgo, std::chrono::minutes length,
                 std::vector<MonitorAlertKind> kinds, std::size_t around) {
    Incident incident;
    incident.id = "incident-shot-" + std::to_string(startAgo.count());
    incident.startedAt = DateTime::local(now - startAgo);
    incident.endedAt = DateTime::local(now - startAgo + length);
    incident.kinds = std::move(kinds);
    for (std::size_t i = around - 2; i < around; ++i) incident.contextBefore.push_back(week[i]);
    auto during = week[around];
    // The copied result has its own time, which can lie after the incident: index 5 is 78 h 10 min
    // ago, while the first incident ended 79 h 13 min ago. Moving it to the incident's end keeps
    // the sample inside.
    during.timestamp = *incident.endedAt;
    during.loadedLatencyUpMs = 212;
    during.packetLossPercent = 1.6;
    incident.samplesDuring.push_back(during);
    incidents.push_back(incident.toJson());
  };
  add(std::chrono::minutes(60 * 80), std::chrono::minutes(47),
      {MonitorAlertKind::latencyDegraded, MonitorAlertKind::packetLoss}, 5);
  add(std::chrono::minutes(60 * 27), std::chrono::minutes(18),
      {MonitorAlertKind::bufferbloatRegressed}, 9);
  std::ofstream(folder / "incidents.json") << incidents.dump();
}

void seedMonitorState(const std::filesystem::path& folder) {
  const auto now = std::chrono::system_clock::now();
  MonitorState state;
  // 28 one-minute checks, oldest first, the newest started 50 minutes ago. i == 1 is the last but
  // one: it alone fails, with few bytes and an error text.
  for (int i = 27; i >= 0; --i) {
    MonitorCheckRecord record;
    record.startedAt = DateTime::local(now - std::chrono::hours(6 * i) - std::chrono::minutes(50));
    record.endedAt = DateTime::local(now - std::chrono::hours(6 * i) - std::chrono::minutes(49));
    record.outcome = i == 1 ? MonitorCheckOutcome::failed : MonitorCheckOutcome::succeeded;
    record.bytes = i == 1 ? 41'000 : 38'000'000;
    if (i == 1) record.error = "Could not reach the test server. The connection may be down.";
    state.attempts.push_back(std::move(record));
  }
  // Relies on the oldest-first order above, which puts the newest check at the back.
  state.lastRunAt = state.attempts.back().startedAt;
  std::ofstream(folder / "monitor_state.json") << FileMonitorStateStore::encode(state);
}

void seedLiveIncidents(const std::filesystem::path& folder) {
  // Loads an empty history and drops what is saved, so the monitor below starts from nothing and
  // the log reaches the disk only through the encode at the end.
  class Memory final : public LiveIncidentStore {
   public:
    QCoro::Task<LiveIncidentHistory> load() override { co_return LiveIncidentHistory{}; }
    QCoro::Task<void> save(std::vector<LiveIncident>, bool) override { co_return; }
  } store;
  LiveIncidentMonitor monitor(store);
  DateTime at = DateTime::local(std::chrono::system_clock::now() - std::chrono::minutes(55));
  // Moves the simulated clock first and then records, so `step` is the gap before this ping. No
  // real time passes.
  auto ping = [&](bool ok, std::chrono::seconds step) {
    at.instant += step;
    monitor.record({at, ok ? 14.0 : 0.0, ok, 0, 0}, "ethernet", "ethernet:true:1", false, false,
                   "8.8.8.8");
  };
  // A healthy half minute closes an incident as recovered.
  auto healthy = [&] {
    for (int k = 0; k < 32; ++k) ping(true, std::chrono::seconds(1));
  };
  // Each round takes 1 + (16 + 100 * i) + 32 seconds: 49, 149 and 249. The three drops thus begin
  // within the first four minutes of the log and differ in the gap before the first answer: 16,
  // 116 and 216 seconds.
  for (int i = 0; i < 3; ++i) {
    ping(false, std::chrono::seconds(1));
    ping(true, std::chrono::seconds(16 + 100 * i));
    healthy();
  }
  // The rounds used 447 seconds, so this brings the clock to about 22.5 minutes ago. The 120
  // failed pings and the recovery then end about 20 minutes ago, still in the past.
  at.instant += std::chrono::minutes(25);
  for (int i = 0; i < 120; ++i) ping(false, std::chrono::seconds(1));
  healthy();
  auto incidents = monitor.incidents();
  std::reverse(incidents.begin(), incidents.end());
  std::ofstream(folder / "live-incidents.json") << FileLiveIncidentStore::encode(incidents, false);
}

}  // namespace lanternwick::screenshots
