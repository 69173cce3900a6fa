#pragma once

#include "app/core/async_signal.h"
#include "app/core/clock.h"
#include "app/features/diagnostics/gateway_stall_result.h"
#include "app/features/diagnostics/native_hop_probe.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace lanternwick {

// Finds where short latency stalls arise: round after round it times each of the first few
// routers and an internet anchor at the same moments, then blames the nearest router whose late
// answers coincide with the anchor's. One run at a time per instance.
class GatewayStallCheck {
 public:
  struct Settings {
    std::string target = "1.1.1.1";
    int rounds = 60;
    std::chrono::milliseconds interval{500};
    std::chrono::milliseconds probeTimeout{2000};
    int discoveryHops = 3;
  };
  // Called after every round with the rounds done and the rounds planned.
  using Progress = std::function<void(int, int)>;

  GatewayStallCheck(std::shared_ptr<NativeHopProbe> hopProbe, Settings settings,
                    const Clock& clock = SystemClock::instance());

  // Never fails for lack of answers; without a usable probe the result is unmeasured.
  QCoro::Task<GatewayStallResult> run(Progress onProgress = {});
  // Ends a running check after its current round (at once during a pacing wait). A cancel
  // before `run` has no effect.
  void cancel();

  const Settings& settings() const { return settings_; }

 private:
  struct Hop {
    std::string address;
    bool direct = false;  // answers echoes to its own address
    int ttl = 0;
  };
  QCoro::Task<std::vector<Hop>> discover();

  std::shared_ptr<NativeHopProbe> hopProbe_;
  Settings settings_;
  const Clock& clock_;
  bool cancelled_ = false;
  AsyncSignal<> cancelSignal_;
};

}  // namespace lanternwick
