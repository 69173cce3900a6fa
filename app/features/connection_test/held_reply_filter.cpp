#include "app/features/connection_test/held_reply_filter.h"

#include <cstddef>
#include <optional>

namespace lanternwick {

namespace {
// Replies read together from the connection arrive within a fraction of a millisecond; the
// probes themselves leave 120 ms apart, so replies this close did not travel on their own.
constexpr std::chrono::milliseconds kTogether{5};
// The smallest retransmission time-out of the systems' TCP stacks (Linux 200 ms, Windows 300 ms).
constexpr double kShortestRetransmitMs = 200.0;
}  // namespace

std::vector<double> withoutRepliesHeldBehindLoss(const std::vector<TimedSample>& samples) {
  std::vector<bool> held(samples.size(), false);
  std::size_t i = 1;
  while (i < samples.size()) {
    if (samples[i].arrivedAt - samples[i - 1].arrivedAt > kTogether) {
      ++i;
      continue;
    }
    // samples[first .. last] arrived together.
    const std::size_t first = i - 1;
    std::size_t last = i;
    while (last + 1 < samples.size() &&
           samples[last + 1].arrivedAt - samples[last].arrivedAt <= kTogether) {
      ++last;
    }
    // Measured against the last sample not itself held: a resend lost again holds the next
    // replies behind the first burst, and that burst is no level of the queue.
    std::optional<double> reference;
    for (std::size_t k = first; k > 0; --k) {
      if (!held[k - 1]) {
        reference = samples[k - 1].ms;
        break;
      }
    }
    const bool afterLoss = reference && samples[first].ms - *reference >= kShortestRetransmitMs;
    if (afterLoss) {
      for (std::size_t k = first; k <= last; ++k) held[k] = true;
    }
    i = last + 1;
  }
  std::vector<double> kept;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    if (!held[k]) kept.push_back(samples[k].ms);
  }
  if (kept.empty()) {
    for (const auto& sample : samples) kept.push_back(sample.ms);
  }
  return kept;
}

std::vector<TimedSample> probesSentUnderLoad(const std::vector<TimedSample>& samples,
                                             std::chrono::steady_clock::time_point loadEnd) {
  std::vector<TimedSample> kept;
  for (const auto& sample : samples) {
    const auto roundTrip = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(sample.ms));
    if (sample.arrivedAt - roundTrip <= loadEnd) kept.push_back(sample);
  }
  return kept.empty() ? samples : kept;
}

}  // namespace lanternwick
