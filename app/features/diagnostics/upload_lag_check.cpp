/*
 * Compares UDP round trips on a quiet line with those taken while an upload load runs. run()
 * samples the quiet line, starts the load, keeps sampling at the same interval and discards the
 * rounds before the settle time. It then stops the load and waits for it to end before
 * uploadLagReadingFrom reduces both lists to medians and a loss share.
 */
#include "app/features/diagnostics/upload_lag_check.h"

#include <algorithm>
#include <exception>

namespace lanternwick {

std::optional<UploadLagReading> uploadLagReadingFrom(const std::vector<double>& idle,
                                                     const std::vector<double>& loaded, int lost) {
  if (idle.empty()) return std::nullopt;
  const double worst = loaded.empty() ? 2000.0 : *std::max_element(loaded.begin(), loaded.end());
  std::vector<double> counted = loaded;
  // Loaded 40, 50, 90 with two lost counts as 40, 50, 90, 90, 90: the median is 90 and the loss
  // 2/5.
  counted.insert(counted.end(), static_cast<std::size_t>(std::max(lost, 0)), worst);
  UploadLagReading reading;
  reading.idleMs = *medianOf(idle);
  reading.loadedMs = counted.empty() ? 0.0 : *medianOf(counted);
  const double total = static_cast<double>(lost) + static_cast<double>(loaded.size());
  reading.lossFraction = total > 0 ? lost / total : 0.0;
  return reading;
}

UploadLagCheck::UploadLagCheck(Sampler probe, std::unique_ptr<QueueLoad> load, Wait wait,
                               Settings settings)
    : probe_(std::move(probe)),
      load_(std::move(load)),
      wait_(std::move(wait)),
      settings_(settings) {}

QCoro::Task<std::optional<UploadLagReading>> UploadLagCheck::run() {
  std::vector<double> idle;
  for (int i = 0; i < settings_.idleSamples; ++i) {
    auto sample = probe_();
    if (const auto rtt = co_await std::move(sample)) idle.push_back(*rtt);
    auto pause = wait_(settings_.interval);
    co_await std::move(pause);
  }
  if (idle.empty()) co_return std::nullopt;

  AsyncSignal<> stop;
  auto load = load_->run(QueueLoadDirection::upload, stop);
  std::vector<double> loaded;
  int lost = 0;
  std::exception_ptr failure;
  try {
    // A nominal clock: exactly one interval per round, whatever a probe took.
    for (auto clock = std::chrono::milliseconds(0); clock < settings_.loadDuration;
         clock += settings_.interval) {
      auto sample = probe_();
      const auto rtt = co_await std::move(sample);
      // With the default settings the clock runs from 0 to 13500, so 12 of the 28 rounds are
      // discarded and 16 count.
      if (clock >= settings_.settle) {
        if (rtt) {
          loaded.push_back(*rtt);
        } else {
          ++lost;
        }
      }
      auto pause = wait_(settings_.interval);
      co_await std::move(pause);
    }
  } catch (...) {
    // A handler cannot co_await, so the exception is kept until the load has ended.
    failure = std::current_exception();
  }
  // The upload never outlives the check: stopping cancels the transfers still in flight.
  stop.fire();
  co_await std::move(load);
  if (failure) std::rethrow_exception(failure);
  co_return uploadLagReadingFrom(idle, loaded, lost);
}

}  // namespace lanternwick
