// The latency probes of a test: idle, baseline and under load.
#include "app/features/connection_test/connection_test_service.h"
#include "app/features/connection_test/held_reply_filter.h"

#include "app/features/connection_test/connection_test_service_internals.h"

namespace lanternwick {

using namespace connection_test_internal;

// ---------------------------------------------------------------------------------------------
// Latency.

QCoro::Task<std::unique_ptr<ProbeSocket>> ConnectionTestService::openProbeSocket() {
  if (webSocketUnanswered_) co_return std::unique_ptr<ProbeSocket>();
  auto socket = co_await openOwnThreadWebSocketProbe(probeAddressFor(options_.workerBaseUrl));
  co_return std::unique_ptr<ProbeSocket>(std::move(socket));
}

QCoro::Task<std::optional<double>> ConnectionTestService::probeVia(
    ProbeSocket* socket, bool underLoad, std::optional<PingTrace>* trace) {
  std::optional<double> value;
  bool timedOut = false;
  if (socket == nullptr || socket->exhausted()) {
    // The request runs on by itself when the probe gives up on it; it ends by its own
    // response time-out and touches only its own state.
    AsyncSignal<HttpProbeOutcome> outcome;
    httpProbeInto(*probeClient_,
                  endpoint(QStringLiteral("/__down"), QStringLiteral("bytes=0&t=") + nonce()),
                  outcome);
    const auto answered = co_await outcome.waitFor(kProbeLimit);
    if (!answered) {
      timedOut = true;
    } else {
      value = answered->value;
      timedOut = answered->timedOut;
    }
  } else {
    PingTrace served;
    try {
      value = co_await socket->tracedPing(served);
    } catch (const ProbeTimeout&) {
      timedOut = true;
    } catch (...) {
      value.reset();
    }
    if (trace != nullptr) *trace = served;
    if (socket->unanswered()) webSocketUnanswered_ = true;
  }
  if (timedOut) {
    co_return underLoad ? std::optional<double>(kProbeCeilingMs) : std::nullopt;
  }
  if (!value || !std::isfinite(*value) || *value < 0) co_return std::nullopt;
  if (underLoad) co_return std::clamp(*value, 0.0, kProbeCeilingMs);
  co_return value;
}

QCoro::Task<ConnectionTestService::LatencySeries> ConnectionTestService::measureIdleLatency() {
  std::unique_ptr<ProbeSocket> socket = co_await openProbeSocket();
  LatencySeries series;
  std::exception_ptr failure;
  try {
    for (int i = 0; i < kIdleWarmupProbes; ++i) co_await probeVia(socket.get(), false);
    int lost = 0;
    for (int number = 0; number < kIdleProbes; ++number) {
      const auto value = co_await probeVia(socket.get(), false);
      if (!value) {
        ++lost;
      } else if (*value < kProbeCeilingMs) {
        series.samples.push_back(*value);
        emitProgress(ConnectionTestPhase::measuringLatency,
                     phaseProgress(ConnectionTestPhase::measuringLatency,
                                   number / static_cast<double>(kIdleProgressProbeCount)),
                     std::nullopt, *value);
      }
      co_await sleepPrecisely(kIdleProbeGap);
    }
    series.lossPercent = lost / static_cast<double>(kIdleProbes) * 100.0;
  } catch (...) {
    failure = std::current_exception();
  }
  if (socket) co_await socket->close();
  if (failure) std::rethrow_exception(failure);
  co_return series;
}

QCoro::Task<ConnectionTestService::LoadProbe> ConnectionTestService::openLoadProbe() {
  LoadProbe probe;
  probe.socket = co_await openProbeSocket();
  if (!probe.socket) co_return probe;
  std::vector<double> kept;
  for (int i = 0; i < kBaselinePings; ++i) {
    try {
      const auto value = co_await probe.socket->ping();
      if (value && std::isfinite(*value) && *value >= 0 && *value < kProbeCeilingMs) {
        kept.push_back(*value);
      }
    } catch (...) {
      // A lost or late baseline ping is skipped.
    }
    if (probe.socket->unanswered()) webSocketUnanswered_ = true;
    co_await sleepPrecisely(kIdleProbeGap);
  }
  if (kept.size() >= kMinBaselineSamples) probe.baselineMs = mean(kept);
  if (!probe.socket->exhausted()) {
    // One connection per probe in flight, opened while the line is still idle: a resend under
    // the load then holds only its own probe.
    auto spread = std::make_unique<SpreadProbeSocket>(
        std::move(probe.socket), kBaselinePings, kMaxProbesInFlight,
        [address = probeAddressFor(options_.workerBaseUrl)] {
          return openOwnThreadProbeSocket(address);
        });
    co_await spread->openOthers();
    probe.socket = std::move(spread);
  }
  co_return probe;
}

QCoro::Task<std::vector<double>> ConnectionTestService::probeUnderLoad(
    AsyncSignal<> endSignal, ProbeSocket* socket, ConnectionTestPhase phase,
    SteadyClock::time_point loadEnd) {
  struct LoopState {
    int inFlight = 0;
    bool loopEnded = false;
    AsyncSignal<> settled;
    std::vector<TimedSample> samples;
  };
  auto state = std::make_shared<LoopState>();
  // One probe of the loop; it reports its sample as soon as it arrives. Everything it uses is a
  // parameter, so its frame owns it.
  auto probeOnce = [](ConnectionTestService* self, std::shared_ptr<LoopState> loop,
                      ProbeSocket* probeSocket,
                      ConnectionTestPhase probePhase) -> QCoro::Task<void> {
    const auto sent = SteadyClock::now();
    std::optional<PingTrace> trace;
    const auto value = co_await self->probeVia(probeSocket, true, &trace);
    if (value) {
      // The reply's arrival is when the probe read it (sent + round trip), not when this frame
      // resumed: on a busy machine replies read together resumed their probes several
      // milliseconds apart, and a burst held behind a lost packet no longer looked like one.
      const auto arrived = sent + std::chrono::duration_cast<SteadyClock::duration>(
                                      std::chrono::duration<double, std::milli>(*value));
      // A resend of ours on its connection while it waited may have held this reply alone,
      // with no later reply behind it to show a burst. An HTTP probe has its request's
      // connection to itself.
      loop->samples.push_back(TimedSample{
          *value, arrived, trace && trace->resentWhileWaiting, *value >= kProbeCeilingMs,
          trace ? trace->connection : TimedSample::kConnectionOfItsOwn});
      self->emitProgress(probePhase, self->events_.lastProgress(), std::nullopt, *value);
    }
    if (--loop->inFlight == 0 && loop->loopEnded) loop->settled.fire();
  };

  const auto start = SteadyClock::now();
  std::int64_t tick = 0;
  // Probes stop with the load: the phase may wait a while longer for its streams to report.
  while (!endSignal.fired() && SteadyClock::now() < loadEnd) {
    if (state->inFlight < kMaxProbesInFlight) {
      ++state->inFlight;
      probeOnce(this, state, socket, phase);
    }
    // Ticks lie on a fixed grid; a loop that fell behind goes on at once until it catches up.
    ++tick;
    const auto next = start + kProbeGrid * tick;
    const auto now = SteadyClock::now();
    if (now < next) {
      co_await sleepPrecisely(
          std::chrono::duration_cast<milliseconds>(next - now + microseconds(999)));
    }
  }
  if (!endSignal.fired()) co_await endSignal.wait();
  state->loopEnded = true;
  if (state->inFlight > 0) co_await state->settled.wait();
  if (socket != nullptr) co_await socket->close();
  std::vector<double> kept =
      withoutRepliesHeldBehindLoss(probesSentUnderLoad(state->samples, loadEnd));
  events_.replaceLoadedSamples(phase, kept);
  co_return kept;
}

}  // namespace lanternwick
