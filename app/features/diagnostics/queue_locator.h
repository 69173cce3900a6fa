#pragma once

#include "app/core/clock.h"
#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/diagnostics/queue_locator_models.h"
#include "app/features/diagnostics/worker_queue_load.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <string>

namespace lanternwick {

// Finds where the queue sits: times every router on the path to a target while the line is
// idle, then under a download and under an upload load, and places the queue between the last
// router that stayed flat and the first that rose.
class QueueLocator {
 public:
  struct Settings {
    int maxTtl = 30;
    int idleRounds = 8;
    int loadedRounds = 12;
    std::chrono::milliseconds roundInterval{350};
    std::chrono::milliseconds loadWarmup{1200};
    std::chrono::milliseconds directionPause{1500};
    std::chrono::milliseconds probeTimeout{1000};
  };

  // `probe` may be null on a platform without a native probe.
  QueueLocator(std::shared_ptr<NativeHopProbe> probe, std::unique_ptr<QueueLoad> load,
               const Clock& clock, Settings settings);
  QueueLocator(std::shared_ptr<NativeHopProbe> probe, std::unique_ptr<QueueLoad> load,
               const Clock& clock = SystemClock::instance())
      : QueueLocator(std::move(probe), std::move(load), clock, Settings{}) {}

  bool hasProbe() const { return probe_ != nullptr; }

  // `target` is an IPv4 literal. Never throws for a probe or load failure.
  QCoro::Task<QueueLocatorResult> run(std::string target);

 private:
  struct Hop {
    int ttl = 0;
    std::string address;
    bool isTarget = false;
    bool viaEcho = false;
    std::optional<int> replyDscp;
    std::vector<double> samples[3];
  };

  QCoro::Task<void> sampleRound(std::string target, std::vector<Hop>& hops, QueuePhase phase);
  // Whether the load reached the far end (the line was loaded).
  QCoro::Task<bool> loadedPhase(std::string target, std::vector<Hop>& hops,
                                QueueLoadDirection direction);

  std::shared_ptr<NativeHopProbe> probe_;
  std::unique_ptr<QueueLoad> load_;
  const Clock& clock_;
  Settings settings_;
};

}  // namespace lanternwick
