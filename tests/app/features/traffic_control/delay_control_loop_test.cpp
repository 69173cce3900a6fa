// The upload limiter as a control loop: the real shaper and its delay controller step once per
// simulated second against a simulated uplink (rate, bloated modem queue, cross traffic), with a
// manual clock. The helper's traffic counters and the probe read the simulation; the shaper's
// throttle policy feeds back into it.
#include "app/core/clock.h"
#include "app/features/traffic_control/upload_shaper.h"
#include "fake_traffic_helper.h"
#include "link_simulation.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <numeric>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::runTask;

struct LoopSample {
  int second = 0;
  double rttMs = 0;
  double machineBps = 0;
  double crossBps = 0;
  std::optional<double> limitBps;
};

struct Scenario {
  int uploadFrom = 10;
  int uploadUntil = 200;
  int crossFrom = 70;
  int crossUntil = 130;
  double crossBps = 3'000'000;
  int end = 230;
};

std::optional<double> throttleOf(test::FakeTrafficHelper& helper) {
  for (const auto& [name, record] : helper.policies()) {
    if (record.value("precedence", 0) == 10) return record.value("uploadBitsPerSecond", 0.0);
  }
  return std::nullopt;
}

// Runs the scenario with the shaper on (`shaped`) or off; one sample per second.
std::vector<LoopSample> runLoop(const Scenario& s, bool shaped) {
  test::TempDir dir;
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::hours(500'000)));
  test::FakeTrafficHelper helper;
  test::ScriptedProbe probe;
  test::SimulatedUplink link;
  UploadShaper::Dependencies deps;
  deps.helper = &helper;
  deps.probe = &probe;
  deps.capacity = [] { return std::optional<double>(10'000'000); };
  deps.settingsFile = dir.file("upload-limit.json");
  deps.clock = &clock;
  deps.ownExecutable = "lanternwick.exe";
  deps.tickTimer = false;
  UploadShaper shaper(deps);
  if (shaped) runTask(shaper.start(false));

  std::deque<std::int64_t> window;
  std::vector<LoopSample> samples;
  for (int second = 0; second < s.end; ++second) {
    const bool uploading = second >= s.uploadFrom && second < s.uploadUntil;
    const double cross = second >= s.crossFrom && second < s.crossUntil ? s.crossBps : 0;
    const auto throttle = throttleOf(helper);
    link.sentThisSecondBytes = 0;
    for (int tick = 0; tick < 100; ++tick) {
      link.advance(0.01, uploading ? 40'000'000 : 0, throttle, cross);
    }
    window.push_back(static_cast<std::int64_t>(link.sentThisSecondBytes));
    if (window.size() > 3) window.pop_front();
    const std::int64_t up = std::accumulate(window.begin(), window.end(), std::int64_t{0});
    auto traffic = test::programTraffic("backup.exe", 3, up, up / 40);
    traffic.upPackets = up / 1400;
    traffic.upPerSecond.assign(window.begin(), window.end());
    helper.trafficAnswers = {{traffic}};
    probe.next = link.rttMs();
    clock.advance(1s);
    if (shaped) runTask(shaper.step());
    samples.push_back({second, link.rttMs(), link.sentThisSecondBytes * 8.0, cross, throttle});
  }
  EXPECT_FALSE(shaper.error().has_value()) << shaper.error().value_or("");
  runTask(shaper.flush());
  return samples;
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> rttBetween(const std::vector<LoopSample>& s, int from, int until) {
  std::vector<double> out;
  for (const auto& x : s) {
    if (x.second >= from && x.second < until) out.push_back(x.rttMs);
  }
  return out;
}

void writeCsv(const std::vector<LoopSample>& shaped, const std::vector<LoopSample>& unshaped) {
  const char* path = std::getenv("LANTERNWICK_CONTROL_LOOP_CSV");
  if (!path) return;
  std::ofstream out(path);
  out << "second,rtt_ms,machine_mbps,cross_mbps,limit_mbps,unshaped_rtt_ms\n";
  for (std::size_t i = 0; i < shaped.size(); ++i) {
    const auto& x = shaped[i];
    out << x.second << "," << x.rttMs << "," << x.machineBps / 1e6 << "," << x.crossBps / 1e6 << ","
        << (x.limitBps ? *x.limitBps / 1e6 : 0.0) << "," << unshaped[i].rttMs << "\n";
  }
}

TEST(DelayControlLoop, HoldsTheLatencyTargetUnderLoadAndRecoversTheRateWhenTheLoadGoes) {
  const Scenario s;
  const auto unshaped = runLoop(s, false);
  const auto shaped = runLoop(s, true);
  writeCsv(shaped, unshaped);
  const double base = 20;

  // Without the limiter the modem queue fills: the round trip sits near 800 ms above idle.
  EXPECT_GT(medianOf(rttBetween(unshaped, 30, 70)), base + 500);

  // Upload alone, after the first seconds: the balanced target (15 ms above idle) holds.
  const auto alone = rttBetween(shaped, 30, 70);
  EXPECT_LT(medianOf(alone), base + 15);
  EXPECT_LT(*std::max_element(alone.begin(), alone.end()), base + 60);

  // Cross traffic from another device arrives: the limit comes down and the round trip is held
  // near the target again within half a minute.
  const auto crossed = rttBetween(shaped, s.crossFrom + 30, s.crossUntil);
  EXPECT_LT(medianOf(crossed), base + 30);
  // Cuts reach the helper at once: a congested second never grows into a full modem queue.
  EXPECT_LT(*std::max_element(crossed.begin(), crossed.end()), base + 150);
  double lowestLimit = 1e12;
  for (const auto& x : shaped) {
    if (x.second >= s.crossFrom && x.second < s.crossUntil && x.limitBps) {
      lowestLimit = std::min(lowestLimit, *x.limitBps);
    }
  }
  EXPECT_LE(lowestLimit, 7'200'000);
  EXPECT_GE(lowestLimit, 4'000'000);  // never below the floor

  // The cross traffic goes: the limit climbs back to within 10 % of the capacity.
  std::optional<int> recoveredAt;
  for (const auto& x : shaped) {
    if (x.second >= s.crossUntil && x.limitBps && *x.limitBps >= 9'000'000) {
      recoveredAt = x.second;
      break;
    }
  }
  ASSERT_TRUE(recoveredAt.has_value());
  EXPECT_LE(*recoveredAt - s.crossUntil, 45);

  // The upload stops: the throttle is gone 10 s later (plus the 3 s counter window).
  for (const auto& x : shaped) {
    if (x.second >= s.uploadUntil + 16) {
      EXPECT_FALSE(x.limitBps.has_value()) << x.second;
    }
  }
}

}  // namespace
}  // namespace lanternwick
