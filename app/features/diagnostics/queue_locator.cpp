/*
 * Discovers the routers towards a target, then samples their round-trip times in three phases:
 * idle, download load, upload load. run() drives everything: it fills one list of hops,
 * sampleRound() appends to the samples of the current phase, and loadedPhase() wraps such rounds
 * in a running load. The hop list must not grow after discovery, because the concurrent probes
 * hold pointers into it. The samples finally move into the result, where analyzeQueue() draws a
 * finding for each direction that was loaded.
 */
#include "app/features/diagnostics/queue_locator.h"

#include <exception>
#include <map>

namespace lanternwick {

QueueLocator::QueueLocator(std::shared_ptr<NativeHopProbe> probe, std::unique_ptr<QueueLoad> load,
                           const Clock& clock, Settings settings)
    : probe_(std::move(probe)), load_(std::move(load)), clock_(clock), settings_(settings) {}

QCoro::Task<QueueLocatorResult> QueueLocator::run(std::string target) {
  QueueLocatorResult result;
  result.target = target;
  if (!probe_) co_return result;
  auto availability = probe_->available();
  if (!(co_await std::move(availability))) co_return result;

  // Discovery: walk the TTLs until the target answers, a router says unreachable, or four
  // TTLs in a row stay silent.
  std::map<int, std::optional<std::string>> recorded;
  std::optional<int> targetTtl;
  int silentInARow = 0;
  for (int ttl = 1; ttl <= settings_.maxTtl; ++ttl) {
    auto first = probe_->probe(target, settings_.probeTimeout, ttl);
    HopReply reply = co_await std::move(first);
    // One lost packet should not make a router look silent, so a timeout gets a single second try.
    if (reply.kind == HopReplyKind::timeout) {
      auto again = probe_->probe(target, settings_.probeTimeout, ttl);
      reply = co_await std::move(again);
    }
    // A failure before anything was recorded ends the run with its error; a later one only ends
    // discovery, and the hops found so far are kept.
    if (reply.kind == HopReplyKind::failed) {
      if (recorded.empty()) {
        result.error = reply.error;
        co_return result;
      }
      break;
    }
    recorded[ttl] = reply.kind == HopReplyKind::timeout ? std::nullopt : reply.address;
    if (reply.kind == HopReplyKind::echoReply) {
      targetTtl = ttl;
      break;
    }
    if (reply.kind == HopReplyKind::unreachable) break;
    // Answers at TTL 1 and 2 followed by silence at 3 to 6 end the walk at 6 and leave two hops.
    // An unreachable reply has already left the loop, its sender recorded.
    silentInARow = recorded[ttl] ? 0 : silentInARow + 1;
    if (silentInARow >= 4) break;
  }

  result.supported = true;
  std::vector<Hop> hops;
  for (const auto& [ttl, address] : recorded) {
    if (!address) continue;
    Hop hop;
    hop.ttl = ttl;
    hop.address = *address;
    hop.isTarget = targetTtl && *targetTtl == ttl;
    hops.push_back(std::move(hop));
  }
  if (hops.empty()) {
    result.error = "no router answered";
    result.measuredAt = DateTime::local(clock_.now());
    co_return result;
  }

  // Routers that answer echoes to their own address are timed that way: an expired probe is
  // answered from the router's slow path, an echo like ordinary traffic.
  const auto echoCheck = [this](Hop* hop) -> QCoro::Task<void> {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto echo = probe_->probe(hop->address, settings_.probeTimeout, 64);
      const HopReply reply = co_await std::move(echo);
      if (reply.kind == HopReplyKind::echoReply && reply.address == hop->address) {
        hop->viaEcho = true;
        co_return;
      }
    }
  };
  {
    // QCoro tasks start when created, so the checks run side by side and the second loop only
    // collects them. The closure must outlive them, as its captures live in it and not in the
    // coroutine frame.
    std::vector<QCoro::Task<void>> checks;
    for (auto& hop : hops) {
      if (!hop.isTarget) checks.push_back(echoCheck(&hop));
    }
    for (auto& check : checks) co_await std::move(check);
  }

  for (int round = 0; round < settings_.idleRounds; ++round) {
    co_await sampleRound(target, hops, QueuePhase::idle);
  }
  const bool downloadLoaded = co_await loadedPhase(target, hops, QueueLoadDirection::download);
  co_await sleepPrecisely(settings_.directionPause);
  const bool uploadLoaded = co_await loadedPhase(target, hops, QueueLoadDirection::upload);
  // Times taken while no load ran are idle times: they are not kept as loaded ones.
  for (auto& hop : hops) {
    if (!downloadLoaded) hop.samples[1].clear();
    if (!uploadLoaded) hop.samples[2].clear();
  }

  for (auto& hop : hops) {
    QueueHop out;
    out.ttl = hop.ttl;
    out.address = hop.address;
    out.isTarget = hop.isTarget;
    out.viaEcho = hop.viaEcho;
    out.replyDscp = hop.replyDscp;
    out.idleSamples = std::move(hop.samples[0]);
    out.downloadSamples = std::move(hop.samples[1]);
    out.uploadSamples = std::move(hop.samples[2]);
    result.hops.push_back(std::move(out));
  }
  result.findings.push_back(downloadLoaded ? analyzeQueue(result.hops, QueueLoadDirection::download)
                                           : QueueFinding::notLoaded(QueueLoadDirection::download));
  result.findings.push_back(uploadLoaded ? analyzeQueue(result.hops, QueueLoadDirection::upload)
                                         : QueueFinding::notLoaded(QueueLoadDirection::upload));
  result.measuredAt = DateTime::local(clock_.now());
  co_return result;
}

QCoro::Task<bool> QueueLocator::loadedPhase(std::string target, std::vector<Hop>& hops,
                                            QueueLoadDirection direction) {
  AsyncSignal<> stop;
  auto load = load_->run(direction, stop);
  // co_await is not allowed inside a catch block, so a failure is held here until the load has
  // been stopped and awaited.
  std::exception_ptr failure;
  try {
    co_await sleepPrecisely(settings_.loadWarmup);
    const QueuePhase phase =
        direction == QueueLoadDirection::download ? QueuePhase::download : QueuePhase::upload;
    for (int round = 0; round < settings_.loadedRounds; ++round) {
      co_await sampleRound(target, hops, phase);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The load never outlives its phase: stopping it cancels what is still in flight.
  stop.fire();
  bool loaded = false;
  // A load that throws counts as not loaded and must not hide a sampling failure, which is
  // rethrown next.
  try {
    loaded = co_await std::move(load);
  } catch (...) {
  }
  if (failure) std::rethrow_exception(failure);
  co_return loaded;
}

QCoro::Task<void> QueueLocator::sampleRound(std::string target, std::vector<Hop>& hops,
                                            QueuePhase phase) {
  const auto started = std::chrono::steady_clock::now();
  const auto one = [this, &target, phase](Hop* hop) -> QCoro::Task<void> {
    // A router without echo is reached by a probe to the target that expires at its TTL; the
    // target and the echo routers must send an echo reply instead.
    const bool echo = hop->isTarget || hop->viaEcho;
    const std::string destination = hop->viaEcho ? hop->address : target;
    const int ttl = hop->viaEcho ? 64 : hop->ttl;
    auto probe = probe_->probe(destination, settings_.probeTimeout, ttl);
    const HopReply reply = co_await std::move(probe);
    const auto expected = echo ? HopReplyKind::echoReply : HopReplyKind::timeExceeded;
    // A time from another address would not belong to this hop, so the sample is dropped.
    if (reply.kind != expected || !reply.rttMs || reply.address != hop->address) co_return;
    hop->samples[static_cast<int>(phase)].push_back(*reply.rttMs);
    // DSCP is the upper six bits of the TOS byte: 184 gives 46. The latest reply wins.
    if (reply.replyTos) hop->replyDscp = *reply.replyTos >> 2;
  };
  std::vector<QCoro::Task<void>> probes;
  for (auto& hop : hops) probes.push_back(one(&hop));
  for (auto& probe : probes) co_await std::move(probe);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // Rounds keep an even pace: with an interval of 350 ms, probes taking 120 ms leave 230 ms to
  // sleep, while a round held up longer than the interval goes straight on.
  if (spent < settings_.roundInterval) co_await sleepPrecisely(settings_.roundInterval - spent);
}

}  // namespace lanternwick
