#pragma once

#include "app/features/diagnostics/worker_queue_load.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lanternwick {

// How much small UDP round trips rise while the upload direction is saturated.
struct UploadLagReading {
  double idleMs = 0;
  double loadedMs = 0;      // lost probes counted at the worst loaded value
  double lossFraction = 0;  // of the counted loaded probes

  double riseMs() const { return loadedMs > idleMs ? loadedMs - idleMs : 0.0; }

  friend bool operator==(const UploadLagReading&, const UploadLagReading&) = default;
};

// Builds the reading from the idle round trips, the kept loaded ones and the lost count. Pure;
// none without an idle round trip.
std::optional<UploadLagReading> uploadLagReadingFrom(const std::vector<double>& idle,
                                                     const std::vector<double>& loaded, int lost);

class UploadLagCheck {
 public:
  using Sampler = std::function<QCoro::Task<std::optional<double>>()>;
  using Wait = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

  struct Settings {
    int idleSamples = 6;
    std::chrono::milliseconds loadDuration{14000};
    std::chrono::milliseconds settle{6000};
    std::chrono::milliseconds interval{500};
  };

  // `probe`: one UDP ping (UdpPingProbe::measure); `wait`: the ordinary timed wait.
  UploadLagCheck(Sampler probe, std::unique_ptr<QueueLoad> load, Wait wait, Settings settings);
  UploadLagCheck(Sampler probe, std::unique_ptr<QueueLoad> load, Wait wait)
      : UploadLagCheck(std::move(probe), std::move(load), std::move(wait), Settings{}) {}

  // None when no idle probe was answered (then no load is started). The upload load is stopped,
  // with its transfers under way cancelled, before this returns or throws.
  QCoro::Task<std::optional<UploadLagReading>> run();

 private:
  Sampler probe_;
  std::unique_ptr<QueueLoad> load_;
  Wait wait_;
  Settings settings_;
};

}  // namespace lanternwick
