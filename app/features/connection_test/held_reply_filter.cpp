#include "app/features/connection_test/held_reply_filter.h"

#include <cstddef>
#include <map>
#include <optional>

namespace lanternwick {

namespace {
// Replies read together from one connection arrive within a fraction of a millisecond; the
// probes leave 120 ms apart, so replies on one connection this close did not travel on their own.
constexpr std::chrono::milliseconds kTogether{5};
// The smallest retransmission time-out of the systems' TCP stacks (Linux 200 ms, Windows 300 ms).
constexpr double kShortestRetransmitMs = 200.0;
}  // namespace

std::vector<double> withoutRepliesHeldBehindLoss(const std::vector<TimedSample>& samples) {
  // The runs of replies that arrived together on one connection (a lone reply is a run of one),
  // by their first reply, in the order those arrived.
  std::vector<std::vector<std::size_t>> runs;
  {
    std::map<int, std::size_t> openRunOf;  // a connection's latest run
    for (std::size_t k = 0; k < samples.size(); ++k) {
      const int connection = samples[k].connection;
      if (connection != TimedSample::kConnectionOfItsOwn) {
        const auto open = openRunOf.find(connection);
        if (open != openRunOf.end() &&
            samples[k].arrivedAt - samples[runs[open->second].back()].arrivedAt <= kTogether) {
          runs[open->second].push_back(k);
          continue;
        }
        openRunOf[connection] = runs.size();
      }
      runs.push_back({k});
    }
  }
  std::vector<bool> held(samples.size(), false);
  for (const auto& run : runs) {
    const std::size_t first = run.front();
    const bool burst = run.size() > 1;
    // Each run is measured against the last sample before it not itself held: a resend lost
    // again holds the next replies behind the first burst, and that burst is no level of the
    // queue. Every run that began earlier has been judged.
    std::optional<double> before;
    for (std::size_t k = first; k-- > 0;) {
      if (!held[k]) {
        before = samples[k].ms;
        break;
      }
    }
    const bool jumped = before && samples[first].ms - *before >= kShortestRetransmitMs;
    bool isHeld = false;
    if (jumped && samples[first].timedOut && samples[first].resentWhileWaiting) {
      // On a queue of a second or more a reply held behind a resend passes the probe's
      // time-out: it reads the ceiling, and the replies held behind it arrive together later.
      for (std::size_t k = first + 1; k < samples.size(); ++k) {
        if (!samples[k].timedOut && samples[first].ms - samples[k].ms >= kShortestRetransmitMs) {
          isHeld = true;
          break;
        }
      }
    } else if (jumped && burst) {
      isHeld = true;
    } else if (burst && before && samples[first].ms > *before &&
               samples[first].resentWhileWaiting) {
      // Our resend held the burst: with a short round trip the next probe's request, arriving
      // out of order, makes the worker ask for the lost one at once, so the resend comes about
      // one probe gap later, well within a retransmission time-out (157 and 38 ms together after
      // 14 ms on a 100 Mbit/s uplink with a 20 ms queue).
      isHeld = true;
    } else if (jumped && samples[first].resentWhileWaiting) {
      std::optional<double> after;
      for (std::size_t k = run.back() + 1; k < samples.size(); ++k) {
        if (!samples[k].resentWhileWaiting) {
          after = samples[k].ms;
          break;
        }
      }
      isHeld = after && samples[first].ms - *after >= kShortestRetransmitMs;
    }
    if (isHeld) {
      for (const std::size_t k : run) held[k] = true;
    }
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
