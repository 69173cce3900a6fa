/*
 * Times game servers in rounds driven by a timer. A round takes the targets one after another,
 * lets probe() measure each by its current method, records the result in the target's state and
 * passes it to the listeners; summaries() reads those states. The method changes inside probe()
 * itself after repeated lost echoes. The coroutines may outlast the service, so those that use its
 * members copy alive_ before waiting and check it before touching a member again.
 */
#include "app/features/gaming/game_server_probe_service.h"

#include "app/core/background_work.h"
#include "app/features/diagnostics/protocol_probe.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace lanternwick {

const char* probeMethodName(ProbeMethod method) {
  switch (method) {
    case ProbeMethod::icmp:
      return "icmp";
    case ProbeMethod::tcpConnect:
      return "tcpConnect";
    case ProbeMethod::nearHop:
      return "nearHop";
  }
  return "icmp";
}

QCoro::Task<std::optional<double>> SocketTcpConnectProbe::connectMs(
    std::string address, int port, std::chrono::milliseconds timeout) {
  // The connection is closed the moment it stands; a refusal or time-out is no time.
  SocketProtocolProbe sockets("");
  // The probe object sits in this coroutine's frame, so it lives until the awaited connect has
  // finished.
  auto connect = sockets.tcpConnect(std::move(address), port, timeout);
  co_return co_await std::move(connect);
}

// A lost probe raises samples but not replies. The lost echo that triggers a switch also arrives
// here, still marked with the old method, and is left out, so the new method's counts start at
// zero.
void GameServerProbeService::EndpointState::record(const GameServerProbe& probe) {
  if (probe.method != method) return;  // a slow probe of the method before a switch
  ++samples;
  if (!probe.success) return;
  ++replies;
  latencySumMs += probe.latencyMs;
  minLatencyMs = std::min(minLatencyMs, probe.latencyMs);
  probes.push_back(probe);
  // Only the list is capped; counts, sum and minimum still cover the dropped probes. At one probe
  // every 10 s, 720 entries span two hours.
  if (probes.size() > kMaxProbes) probes.erase(probes.begin());
}

// Times taken by different methods are not comparable, so the figures start afresh. The hop fields
// are untouched here; the caller fills them in after the switch.
void GameServerProbeService::EndpointState::switchTo(ProbeMethod next) {
  method = next;
  samples = 0;
  replies = 0;
  latencySumMs = 0;
  minLatencyMs = std::numeric_limits<double>::infinity();
  probes.clear();
}

GameServerProbeSummary GameServerProbeService::EndpointState::summarise() const {
  GameServerProbeSummary summary;
  summary.endpoint = endpoint;
  summary.method = method;
  if (method == ProbeMethod::nearHop) summary.hopAddress = hopAddress;
  summary.samples = samples;
  summary.replies = replies;
  // The minimum starts at infinity so that the first reply replaces it; with no reply yet it is
  // reported as 0.
  summary.minLatencyMs = std::isfinite(minLatencyMs) ? minLatencyMs : 0;
  // Averages over replies, not samples: 30 ms, 50 ms and one lost probe give 80 / 2 = 40 ms.
  summary.avgLatencyMs = replies > 0 ? latencySumMs / replies : 0;
  summary.probes = probes;
  return summary;
}

GameServerProbeService::GameServerProbeService(IcmpEcho& icmp, TcpConnectProbe& tcp,
                                               std::shared_ptr<NativeHopProbe> nativeProbe,
                                               const Clock& clock, ErrorSink onError,
                                               std::chrono::milliseconds interval)
    : icmp_(icmp),
      tcp_(tcp),
      native_(std::move(nativeProbe)),
      clock_(clock),
      onError_(std::move(onError)) {
  connectTimer(interval);
}

// The references bind to the owned probes, which works because the owning pointers are declared,
// and so initialised, before them.
GameServerProbeService::GameServerProbeService(DesktopCommandRunner& runner,
                                               std::shared_ptr<NativeHopProbe> nativeProbe,
                                               const Clock& clock)
    : ownedIcmp_(std::make_unique<IcmpProbe>(runner, std::chrono::seconds(5))),
      ownedTcp_(std::make_unique<SocketTcpConnectProbe>()),
      icmp_(*ownedIcmp_),
      tcp_(*ownedTcp_),
      native_(std::move(nativeProbe)),
      clock_(clock) {
  connectTimer(std::chrono::seconds(10));
}

void GameServerProbeService::connectTimer(std::chrono::milliseconds interval) {
  timer_.setInterval(interval);
  // The captured pointer cannot dangle in the lambda: the timer is a member, and its connection
  // ends with it.
  QObject::connect(&timer_, &QTimer::timeout, [this] { startDetached(round()); });
}

GameServerProbeService::~GameServerProbeService() {
  *alive_ = false;
}

// An endpoint that stays in the list keeps its state, so its method and figures survive a new
// list. The check runs against states_ as it grows, so an endpoint listed twice is added once.
void GameServerProbeService::setTargets(const std::vector<GameEndpoint>& endpoints) {
  std::erase_if(states_, [&](const std::shared_ptr<EndpointState>& state) {
    return std::find(endpoints.begin(), endpoints.end(), state->endpoint) == endpoints.end();
  });
  for (const auto& endpoint : endpoints) {
    const bool known = std::any_of(states_.begin(), states_.end(),
                                   [&](const auto& state) { return state->endpoint == endpoint; });
    if (known) continue;
    auto state = std::make_shared<EndpointState>();
    state->endpoint = endpoint;
    states_.push_back(std::move(state));
  }
}

// The first round begins at once instead of one interval later. If a round from before a stop() is
// still running, the new one returns immediately and the next free tick takes over.
void GameServerProbeService::start() {
  if (timer_.isActive()) return;
  timer_.start();
  startDetached(round());
}

// Ends the ticks only: a round under way goes on, and the states stay readable through
// summaries().
void GameServerProbeService::stop() {
  timer_.stop();
}

void GameServerProbeService::reset() {
  stop();
  // A running round also looks its targets up here, so it skips those it has not reached yet.
  states_.clear();
}

std::vector<GameServerProbeSummary> GameServerProbeService::summaries() const {
  std::vector<GameServerProbeSummary> list;
  for (const auto& state : states_) list.push_back(state->summarise());
  return list;
}

std::uint64_t GameServerProbeService::addProbeListener(ProbeListener listener) {
  const auto id = nextListener_++;
  listeners_[id] = std::move(listener);
  return id;
}

void GameServerProbeService::removeProbeListener(std::uint64_t id) {
  listeners_.erase(id);
}

// Calls go over a copy, so a listener added during them first hears the next probe, and one
// removed during them is not called any more. A listener may even destroy the service, hence the
// check before each call.
void GameServerProbeService::emit(const GameServerProbe& probe) {
  const auto alive = alive_;
  const auto listeners = listeners_;  // a listener may unsubscribe
  for (const auto& [id, listener] : listeners) {
    if (!*alive) return;
    if (listeners_.count(id)) listener(probe);
  }
}

QCoro::Task<void> GameServerProbeService::round() {
  if (running_) co_return;  // a slow round is never overlapped; this tick is lost
  running_ = true;
  const auto alive = alive_;
  try {
    // setTargets() or reset() may change states_ during a wait. The copy keeps the loop's
    // iterators valid and its shared pointers keep each state alive, while the lookup below skips
    // endpoints that are no longer targets.
    const auto copy = states_;
    for (const auto& state : copy) {
      if (std::find(states_.begin(), states_.end(), state) == states_.end()) continue;
      auto measure = probe(state);
      const GameServerProbe result = co_await std::move(measure);
      if (!*alive) co_return;
      state->record(result);
      emit(result);
      if (!*alive) co_return;
    }
  } catch (const std::exception& error) {
    if (!*alive) co_return;
    const std::string why = std::string("Game server probe round failed: ") + error.what();
    if (onError_)
      onError_(why);
    else
      qWarning("%s", why.c_str());
  } catch (...) {
    if (!*alive) co_return;
    if (onError_)
      onError_("Game server probe round failed");
    else
      qWarning("Game server probe round failed");
  }
  // An error ends the round for the remaining targets but still leads here; with the flag left
  // set, no later round could start.
  running_ = false;
}

QCoro::Task<GameServerProbe> GameServerProbeService::probe(std::shared_ptr<EndpointState> state) {
  const auto alive = alive_;
  switch (state->method) {
    case ProbeMethod::icmp: {
      auto echo = icmp_.probe(state->endpoint.address);
      const IcmpResult result = co_await std::move(echo);
      if (!*alive) co_return GameServerProbe{};
      const bool success = result.outcome == IcmpOutcome::success;
      if (success) {
        state->failures = 0;
      } else if (++state->failures >= kFailuresBeforeSwitch) {
        // Only losses in a row count: two lost echoes and then a reply put the count back to 0. A
        // UDP server whose walk found no hop stays on ICMP, and nearHopTried keeps further losses
        // from starting another walk.
        if (state->endpoint.protocol == EndpointProtocol::tcp) {
          state->switchTo(ProbeMethod::tcpConnect);
        } else if (!state->nearHopTried) {
          state->nearHopTried = true;
          auto walk = findNearHop(state);
          const auto hop = co_await std::move(walk);
          if (!*alive) co_return GameServerProbe{};
          if (hop) {
            state->switchTo(ProbeMethod::nearHop);
            state->hopTtl = hop->ttl;
            state->hopAddress = hop->address;
          }
        }
      }
      co_return GameServerProbe{DateTime::local(clock_.now()), ProbeMethod::icmp, success,
                                success ? result.latencyMs : 0};
    }
    case ProbeMethod::nearHop: {
      // The TTL runs out at the router the walk found, so its time-exceeded answer counts as
      // success. native_ is set here, because findNearHop() gives a hop only when it is.
      auto send = native_->probe(state->endpoint.address, std::chrono::seconds(2), state->hopTtl);
      const HopReply reply = co_await std::move(send);
      if (!*alive) co_return GameServerProbe{};
      const bool success = reply.rttMs.has_value() && (reply.kind == HopReplyKind::timeExceeded ||
                                                       reply.kind == HopReplyKind::echoReply);
      co_return GameServerProbe{DateTime::local(clock_.now()), ProbeMethod::nearHop, success,
                                success ? *reply.rttMs : 0};
    }
    case ProbeMethod::tcpConnect: {
      auto connect = tcp_.connectMs(state->endpoint.address, state->endpoint.port, kConnectTimeout);
      const auto ms = co_await std::move(connect);
      if (!*alive) co_return GameServerProbe{};
      co_return GameServerProbe{DateTime::local(clock_.now()), ProbeMethod::tcpConnect,
                                ms.has_value(), ms.value_or(0)};
    }
  }
  co_return GameServerProbe{};
}

QCoro::Task<std::optional<GameServerProbeService::NearHop>> GameServerProbeService::findNearHop(
    std::shared_ptr<EndpointState> state) {
  const std::string address = state->endpoint.address;
  // A colon marks an IPv6 address; only IPv4 servers are walked.
  if (!native_ || address.find(':') != std::string::npos) co_return std::nullopt;
  const auto alive = alive_;
  // Asked once and kept for the life of the service, also when the answer is no.
  if (!nativeAvailable_) {
    auto ask = native_->available();
    const bool available = co_await std::move(ask);
    if (!*alive) co_return std::nullopt;
    nativeAvailable_ = available;
  }
  if (!*nativeAvailable_) co_return std::nullopt;

  // Silent hops cost their waits but never end the walk before a public hop answered: routers
  // that drop TTL-limited probes are common right behind the home router.
  std::optional<NearHop> best;
  int silent = 0;
  // With a private hop at TTL 1, a public one at TTL 3 and silence from 4 to 8, the fifth silent
  // hop ends the walk and TTL 3 is the result. Silence before a public hop is not counted, so a
  // wholly silent path costs 30 TTLs x 3 tries x 1 s = 90 s of time-outs.
  for (int ttl = 1; ttl <= kMaxWalkTtl; ++ttl) {
    std::optional<HopReply> answered;
    for (int attempt = 0; attempt < kWalkTries && !answered; ++attempt) {
      auto send = native_->probe(address, kWalkProbeTimeout, ttl);
      HopReply reply = co_await std::move(send);
      if (!*alive) co_return std::nullopt;
      // A session that ended, or a server the game left, is not walked any further.
      if (std::find(states_.begin(), states_.end(), state) == states_.end()) co_return std::nullopt;
      if (reply.rttMs) answered = std::move(reply);
    }
    if (answered && answered->address) {
      const auto normalised = PublicAddressFilter::_normalise(*answered->address);
      const bool isPublic = normalised.find(':') != std::string::npos
                                ? PublicAddressFilter::_isPublicIpv6(normalised)
                                : PublicAddressFilter::_isPublicIpv4(normalised);
      // Each later public hop replaces the one before, so the farthest remains. A private hop
      // behind it leaves the result alone but still restarts the silence count.
      if (isPublic) best = NearHop{*answered->address, ttl};
      if (answered->kind == HopReplyKind::echoReply || answered->kind == HopReplyKind::unreachable)
        break;
      silent = 0;
    } else if (best && ++silent >= kSilentHopsToStop) {
      break;
    }
  }
  co_return best;
}

}  // namespace lanternwick
