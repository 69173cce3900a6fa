/*
 * Times nearby routers and one target in shared rounds, then hands the series to classifyStall. A
 * run has discover find the routers first, and the points it builds keep them in TTL order with
 * the anchor last, as classifyStall needs. cancel and run share cancelled_ and cancelSignal_: the
 * flag ends the loop, the signal cuts short the pause between rounds.
 */
#include "app/features/diagnostics/gateway_stall_check.h"

#include <utility>
#include <vector>

namespace lanternwick {

namespace {
constexpr int kStallDirectTtl = 64;
}

GatewayStallCheck::GatewayStallCheck(std::shared_ptr<NativeHopProbe> hopProbe, Settings settings,
                                     const Clock& clock)
    : hopProbe_(std::move(hopProbe)), settings_(std::move(settings)), clock_(clock) {}

void GatewayStallCheck::cancel() {
  cancelled_ = true;
  cancelSignal_.fire();
}

QCoro::Task<std::vector<GatewayStallCheck::Hop>> GatewayStallCheck::discover() {
  std::vector<QCoro::Task<HopReply>> sent;
  for (int ttl = 1; ttl <= settings_.discoveryHops; ++ttl) {
    // QCoro tasks start when created, so these probes are in flight together; the awaits below
    // collect them in TTL order.
    sent.push_back(hopProbe_->probe(settings_.target, settings_.probeTimeout, ttl));
  }
  std::vector<HopReply> replies;
  for (auto& reply : sent) replies.push_back(co_await std::move(reply));

  std::vector<Hop> hops;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const HopReply& reply = replies[i];
    if (reply.kind == HopReplyKind::echoReply) break;  // the target itself
    // A silent TTL is skipped and does not end the search: with no answer at TTL 2, the list can
    // still hold TTLs 1 and 3.
    if (reply.kind != HopReplyKind::timeExceeded || !reply.address) continue;
    auto echo = hopProbe_->probe(*reply.address, settings_.probeTimeout, kStallDirectTtl);
    const HopReply direct = co_await std::move(echo);
    hops.push_back(
        Hop{*reply.address, direct.kind == HopReplyKind::echoReply, static_cast<int>(i) + 1});
  }
  co_return hops;
}

QCoro::Task<GatewayStallResult> GatewayStallCheck::run(Progress onProgress) {
  cancelled_ = false;
  cancelSignal_ = AsyncSignal<>();
  const AsyncSignal<> cancelSignal = cancelSignal_;
  if (!hopProbe_) co_return GatewayStallResult::unmeasured();
  auto availability = hopProbe_->available();
  if (!(co_await std::move(availability))) co_return GatewayStallResult::unmeasured();

  // A cancel does not interrupt discovery; the loop below then runs no round, and classifyStall
  // gets empty series and reports locus none.
  auto discovery = discover();
  const std::vector<Hop> hops = co_await std::move(discovery);
  // One list per hop, the anchor's last; every round appends to each, so rounds stay aligned.
  std::vector<std::vector<std::optional<double>>> samples(hops.size() + 1);

  int done = 0;
  while (done < settings_.rounds && !cancelled_) {
    const auto started = clock_.monotonicNow();
    std::vector<QCoro::Task<HopReply>> sent;
    for (const Hop& hop : hops) {
      // A hop that does not answer echoes to itself is timed by a probe toward the target that
      // expires at the hop's TTL.
      sent.push_back(hop.direct
                         ? hopProbe_->probe(hop.address, settings_.probeTimeout, kStallDirectTtl)
                         : hopProbe_->probe(settings_.target, settings_.probeTimeout, hop.ttl));
    }
    sent.push_back(hopProbe_->probe(settings_.target, settings_.probeTimeout, kStallDirectTtl));
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const HopReply reply = co_await std::move(sent[i]);
      // A router timed by TTL expiry answers with time exceeded; everything else answers an echo.
      const bool expected = (i < hops.size() && !hops[i].direct)
                                ? reply.kind == HopReplyKind::timeExceeded
                                : reply.kind == HopReplyKind::echoReply;
      // An unexpected answer is stored as none and not dropped, because stalls are matched by
      // round index across the points.
      samples[i].push_back(expected ? reply.rttMs : std::nullopt);
    }
    ++done;
    if (onProgress) onProgress(done, settings_.rounds);
    if (done >= settings_.rounds || cancelled_) break;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - started);
    // Rounds are paced start to start: if a round took 120 ms of a 500 ms interval, the pause is
    // 380 ms; after a 2000 ms round there is none.
    if (elapsed < settings_.interval) {
      auto pause = cancelSignal.waitFor(settings_.interval - elapsed);
      co_await std::move(pause);
    }
  }

  std::vector<StallPoint> points;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    points.push_back(StallPoint{hops[i].address, hops[i].ttl, false, std::move(samples[i])});
  }
  points.push_back(StallPoint{settings_.target, kStallDirectTtl, true, std::move(samples.back())});
  co_return classifyStall(std::move(points));
}

}  // namespace lanternwick
