/*
 * Monitors one network path at a time. A start resolves the target to one IPv4 address, creates
 * the run and discovers its hops; timers then drive probing, rediscovery and saving until a stop
 * moves the run to the history. Hops are probed natively when that probe can send, otherwise
 * through the system's trace and ping. A generation number, raised by each stop, tells a waiting
 * start that it was overtaken. Since the service or the run may go away during any wait,
 * coroutines compare the shared alive flag and the active run after resuming.
 */
#include "app/features/path_monitor/path_monitor_service.h"

#include "app/core/async_signal.h"
#include "app/core/background_work.h"
#include "app/features/diagnostics/icmp_packet.h"
#include "app/features/diagnostics/icmp_probe.h"
#include "app/platform/command_target.h"

#include <QTimer>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace lanternwick {
namespace {

bool pathMonitorAnyAddress(const std::vector<PathHop>& hops) {
  return std::any_of(hops.begin(), hops.end(),
                     [](const PathHop& h) { return h.address.has_value(); });
}

// Wraps the system's trace and ping commands in the interface the service uses when it has no
// working native probe.
class SystemPathFallbackProbes final : public PathFallbackProbes {
 public:
  SystemPathFallbackProbes(const NetworkPlatformAdapter& platform, DesktopCommandRunner& runner)
      : trace_(platform, runner), ping_(runner, IcmpProbe::kPathMonitorTimeout) {}

  bool pingSupported() const override { return IcmpProbe::supported(); }
  QCoro::Task<std::optional<std::vector<PathHop>>> trace(std::string target) override {
    auto discovering = trace_.discover(std::move(target));
    co_return co_await std::move(discovering);
  }
  QCoro::Task<std::optional<double>> ping(std::string address) override {
    auto probing = ping_.probe(std::move(address));
    const IcmpResult result = co_await std::move(probing);
    // Whatever the reason, a ping without success becomes an empty value, which ends up as a lost
    // sample.
    if (result.outcome != IcmpOutcome::success) co_return std::nullopt;
    co_return result.latencyMs;
  }

 private:
  PathTrace trace_;
  IcmpProbe ping_;
};

}  // namespace

std::shared_ptr<PathFallbackProbes> systemPathFallbackProbes(const NetworkPlatformAdapter& platform,
                                                             DesktopCommandRunner& runner) {
  return std::make_shared<SystemPathFallbackProbes>(platform, runner);
}

PathMonitorService::PathMonitorService(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.clock) deps_.clock = &SystemClock::instance();
}

PathMonitorService::~PathMonitorService() {
  // Coroutines that outlive the service share this flag, and they have to find it cleared before
  // the members are gone.
  alive_->value = false;
  cancelTimers();
}

bool PathMonitorService::isSupported() const {
  // The system ping where it speaks the expected options; elsewhere the native probe alone
  // carries a run.
  return (deps_.fallback && deps_.fallback->pingSupported()) || deps_.nativeProbe != nullptr;
}

DateTime PathMonitorService::now() const {
  return DateTime::utc(deps_.clock->now());
}

std::vector<std::shared_ptr<const PathRun>> PathMonitorService::history() const {
  return {history_.begin(), history_.end()};
}

int PathMonitorService::addListener(std::function<void(std::shared_ptr<const PathRun>)> listener) {
  // Numbers are not reused, so removing an old id cannot take away a listener added later.
  const int id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void PathMonitorService::removeListener(int id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void PathMonitorService::emit(RunPtr run) {
  RunPtr subject = run ? std::move(run) : active_;
  if (!subject) return;
  // Calls go over a copy, so a listener may add or remove listeners while it runs. One removed
  // during the round is still called in that round.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) listener(subject);
}

QCoro::Task<void> PathMonitorService::start(std::string target,
                                            std::function<PathConnectionState()> readConnection,
                                            std::optional<std::string> vantage) {
  auto alive = alive_;
  auto stopping = stop();
  // Tasks run up to their first wait as soon as they are called, so stop() has already raised the
  // number. If it went from 4 to 5, this start holds 5; another start or stop makes it 6 and this
  // one ends quietly at its next check.
  const int generation = generation_;
  co_await std::move(stopping);
  // One turn of the event loop, so that starts and stops asked in the same moment settle on the
  // last of them before anything is created.
  AsyncSignal<> turn;
  QTimer::singleShot(0, [turn] { turn.fire(); });
  auto turning = turn.wait();
  co_await std::move(turning);
  if (!alive->value || generation != generation_) co_return;

  // Cleared only by a start that was not overtaken, so an abandoned one leaves the earlier outcome
  // in place.
  startError_.reset();
  startFailure_.reset();
  startTarget_ = target;
  startNeedsProbeAccess_ = false;
  if (!isSupported()) {
    startError_ = kUnsupported;
    startFailure_ = PathStartFailure::unsupported;
    co_return;
  }
  std::shared_ptr<NativeHopProbe> native;
  if (deps_.nativeProbe) {
    auto asking = deps_.nativeProbe->available();
    const bool available = co_await std::move(asking);
    if (!alive->value || generation != generation_) co_return;
    // A probe that exists but cannot send leaves native empty, which puts the whole run on the
    // fallback.
    if (available) native = deps_.nativeProbe;
  }
  // Without the hop probe and without a ping to fall back on, every sample would read as lost:
  // no run starts, and the probe's reason says what would let it send.
  if (!native && !(deps_.fallback && deps_.fallback->pingSupported())) {
    const std::string reason = deps_.nativeProbe ? deps_.nativeProbe->unavailableReason() : "";
    startError_ = reason.empty() ? std::string(kUnsupported) : reason;
    startNeedsProbeAccess_ = !reason.empty();
    co_return;
  }

  // A host name is looked up once here, so the run probes one address throughout.
  std::string address = target;
  if (!IcmpPacket::parseIpv4(target)) {
    // The name is also what the fallback trace receives as its target, so it has to pass the check
    // for command arguments before anything uses it.
    if (!isValidCommandTarget(target) || !deps_.resolveIpv4) {
      startError_ = "Not a valid target: use an IPv4 address or a host name.";
      startFailure_ = PathStartFailure::invalidTarget;
      co_return;
    }
    std::vector<std::string> addresses;
    // A lookup that throws leaves the list empty and is reported below as not found, the same as
    // an answer without any IPv4 address.
    try {
      auto resolving = deps_.resolveIpv4(target);
      addresses = co_await std::move(resolving);
    } catch (const std::exception&) {
    }
    if (!alive->value || generation != generation_) co_return;
    const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const std::string& a) {
      return IcmpPacket::parseIpv4(a).has_value();
    });
    if (ipv4 == addresses.end()) {
      startError_ = "Could not find an IPv4 address for " + target + ".";
      startFailure_ = PathStartFailure::notFound;
      co_return;
    }
    address = *ipv4;
  }

  std::optional<PathConnectionState> state;
  if (readConnection) state = readConnection();
  // A vantage given by the caller wins. Otherwise a live connection of one of these three types
  // supplies it, and for another type, or when disconnected, it stays empty.
  if (!vantage && state && state->connected &&
      (state->type == "wifi" || state->type == "cellular" || state->type == "wired")) {
    vantage = state->type;
  }

  auto run = std::make_shared<PathRun>();
  const DateTime startedAt = now();
  // Milliseconds since the epoch, so a start at 1700000000.123 seconds gives "path-1700000000123".
  run->id = "path-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         startedAt.instant.time_since_epoch())
                                         .count());
  run->target = target;
  run->address = address;
  run->startedAt = startedAt;
  if (state) {
    run->connections.push_back(PathConnection{startedAt, state->type, state->connected,
                                              state->expensive, state->constrained});
  }
  run->probeMethod = native ? native->backendName() : PathRun::kFallbackMethod;
  if (run->probeMethod.size() > PathRun::kMaxProbeMethodLength) {
    run->probeMethod.resize(PathRun::kMaxProbeMethodLength);
  }
  run->vantage = vantage;
  // One empty series for each transport the probe cycle uses; record() looks them up by transport
  // and drops a sample that finds none.
  run->protocols = {ProtocolSeries{"icmp", ProbeTransport::icmp, {}},
                    ProtocolSeries{std::to_string(kTcpPort) + "/tcp", ProbeTransport::tcp, {}},
                    ProtocolSeries{"53/udp", ProbeTransport::udp, {}}};

  // Set before discover(), which picks sweep or trace by activeNative_ and sweeps towards
  // activeAddress_.
  activeNative_ = native;
  activeAddress_ = address;
  // Addresses heard on the previous run would otherwise make a rediscovery of this one look like a
  // route change.
  heard_.clear();
  active_ = run;
  emit();
  auto discovering = discover(true);
  co_await std::move(discovering);
  if (!alive->value) co_return;
  // Timers wait for the first discovery, so the first cycle has hops to probe. A stop during the
  // discovery must not leave timers running without a run.
  if (active_ == run && generation == generation_) startTimers();
}

QCoro::Task<void> PathMonitorService::stop() {
  auto alive = alive_;
  // Raised even when nothing is active, which calls off a start that has not yet created its run.
  ++generation_;
  cancelTimers();
  if (!active_) co_return;
  // Leaves active_ before the save is awaited, so probes that answer meanwhile see that their run
  // is over and drop their samples.
  RunPtr run = std::move(active_);
  active_.reset();
  run->endedAt = now();
  for (auto& series : run->hops) series.compact(*run->endedAt);
  history_.push_back(run);
  auto saving = persist();
  co_await std::move(saving);
  if (!alive->value) co_return;
  // Passed explicitly because active_ no longer holds it. Listeners get the run with endedAt set,
  // which is how they recognise its end.
  emit(run);
}

void PathMonitorService::annotate(PathAnnotation annotation) {
  if (!active_) return;
  active_->annotations.push_back(std::move(annotation));
  emit();
}

SharedPathRuns PathMonitorService::persistedRuns() const {
  // Finished runs are shared as they are; the active one goes on changing, so it is copied.
  SharedPathRuns runs(history_.begin(), history_.end());
  if (active_) runs.push_back(std::make_shared<const PathRun>(*active_));
  return runs;
}

// Lets one save run at a time. If B and C ask while A is being written, both wait on one signal,
// and a single further save covers them.
QCoro::Task<void> PathMonitorService::persist() {
  if (!deps_.store) co_return;
  auto alive = alive_;
  // Held locally because the shared state must still be usable if the service is destroyed during
  // the write.
  auto saves = saves_;
  if (saves->running) {
    // A save of ten day-long runs can outlast the persist period on a busy machine: requests
    // that pile up meanwhile become the one save after it.
    if (!saves->waiting) saves->waiting.emplace();
    const AsyncSignal<> covered = *saves->waiting;
    auto waiting = covered.wait();
    co_await std::move(waiting);
    co_return;
  }
  saves->running = true;
  auto saving = saveMerged(persistedRuns());
  co_await std::move(saving);
  // The requests that came meanwhile are saved after this one, without holding this caller.
  if (!saves->waiting) {
    saves->running = false;
  } else if (alive->value) {
    // The running mark stays set and passes to saveWaiting(), so no request can start a second
    // write in between.
    startDetached(saveWaiting());
  } else {
    saves->running = false;
    // With the service gone there are no runs left to collect, so the waiting callers are released
    // without another save.
    std::exchange(saves->waiting, std::nullopt)->fire();
  }
}

QCoro::Task<void> PathMonitorService::saveMerged(SharedPathRuns runs) {
  auto store = deps_.store;  // kept while the write runs
  try {
    auto saving = store->save(std::move(runs));
    co_await std::move(saving);
  } catch (...) {
    // A store never fails to its caller; should one throw, the next request still saves.
  }
}

QCoro::Task<void> PathMonitorService::saveWaiting() {
  auto alive = alive_;
  auto saves = saves_;
  for (;;) {
    // The signal is taken out before the runs are collected. A request arriving during this write
    // may concern newer data, so it opens a new signal and gets a round of its own.
    auto finished = std::exchange(saves->waiting, std::nullopt);
    if (!finished) break;
    if (!alive->value) {
      finished->fire();
      break;
    }
    auto saving = saveMerged(persistedRuns());
    co_await std::move(saving);
    finished->fire();
  }
  saves->running = false;
}

std::optional<DateTime> PathMonitorService::lastSampleAt(const PathRun& run) {
  std::optional<DateTime> latest;
  for (const auto& series : run.hops) {
    for (const auto& sample : series.samples) {
      if (!latest || sample.at > *latest) latest = sample.at;
    }
    for (const auto& bucket : series.buckets) {
      // A bucket covers a minute from its start, so one starting at 10:05:00 counts as data up to
      // 10:06:00.
      const DateTime end{bucket.start.instant + std::chrono::seconds(60), true};
      if (!latest || end > *latest) latest = end;
    }
  }
  return latest;
}

QCoro::Task<void> PathMonitorService::restore() {
  if (!deps_.store) co_return;
  auto alive = alive_;
  auto store = deps_.store;
  auto loading = store->load();
  std::vector<PathRun> runs = co_await std::move(loading);
  if (!alive->value) co_return;
  std::vector<RunPtr> restored;
  for (auto& run : runs) {
    // A run saved while it was still active has no end. It ends at its last data, or at its start
    // when it has none, so that no restored run looks as if it were going on.
    if (!run.endedAt) run.endedAt = lastSampleAt(run).value_or(run.startedAt);
    restored.push_back(std::make_shared<PathRun>(std::move(run)));
  }
  // Replaces the whole history, including runs finished while the load was under way, so restoring
  // belongs before the first start.
  history_ = std::move(restored);
}

void PathMonitorService::startTimers() {
  // Each timer first fires after a full period and starts its work detached. Destroying the timer
  // cuts the connection that captures this, but work already begun goes on and relies on its own
  // checks.
  auto make = [this](std::chrono::milliseconds period, auto work) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(period);
    QObject::connect(timer.get(), &QTimer::timeout,
                     [this, work] { startDetached((this->*work)()); });
    timer->start();
    return timer;
  };
  probeTimer_ = make(deps_.timings.probe, &PathMonitorService::runProbeCycle);
  rediscoveryTimer_ = make(deps_.timings.rediscovery, &PathMonitorService::rediscover);
  persistTimer_ = make(deps_.timings.persist, &PathMonitorService::persist);
}

void PathMonitorService::cancelTimers() {
  probeTimer_.reset();
  rediscoveryTimer_.reset();
  persistTimer_.reset();
}

// ---- discovery -----------------------------------------------------------------------------

QCoro::Task<void> PathMonitorService::rediscover() {
  auto discovering = discover(false);
  co_await std::move(discovering);
}

QCoro::Task<void> PathMonitorService::discover(bool initial) {
  auto alive = alive_;
  RunPtr run = active_;
  // Refuses a second discovery of the same run only. The mark is the run itself, not a flag, so a
  // slow discovery of an ended run does not block that of the next one.
  if (!run || discovering_ == run) co_return;
  discovering_ = run;
  emit(run);
  std::optional<std::vector<PathHop>> hops;
  try {
    if (activeNative_) {
      auto sweeping = sweep(run, activeAddress_);
      hops = co_await std::move(sweeping);
    } else if (deps_.fallback) {
      // The trace gets the target as it was entered, while the sweep uses the address resolved at
      // the start.
      auto tracing = deps_.fallback->trace(run->target);
      hops = co_await std::move(tracing);
    }
  } catch (...) {
    if (alive->value) {
      // Without this the mark would stay after a failure and every later rediscovery of the run
      // would be refused.
      if (discovering_ == run) discovering_.reset();
      emit(run);
    }
    throw;
  }
  if (!alive->value) co_return;
  // Hops found for a run that has ended meanwhile are dropped, leaving the history as it was
  // saved.
  if (run == active_) {
    if (hops) {
      applyHops(*run, *hops, initial);
    } else if (initial) {
      run->hops.push_back(HopSeries{PathHop{0, run->target}, {}, {}});
    }
  }
  if (discovering_ == run) discovering_.reset();
  emit(run);
}

namespace {

// `heard`: the address last heard at each TTL. Compared TTL by TTL, and only where the new list
// heard an address: a router that let its time-exceeded replies be rate-limited (or dropped)
// during the rediscovery is still there, and a hop heard for the first time was there before.
bool pathRouteChanged(const std::map<int, std::string>& heard, const std::vector<PathHop>& found) {
  // With A, B and C heard at TTLs 1 to 3, finding X at 2 is a change and so is finding C at 4.
  // Silence at 2, or an unknown D at 4, is not.
  if (heard.empty()) return false;
  for (const auto& hop : found) {
    if (!hop.address) continue;
    if (const auto atTtl = heard.find(hop.ttl); atTtl != heard.end()) {
      if (atTtl->second != *hop.address) return true;
      continue;
    }
    // A known router at another distance: the path got longer or shorter.
    for (const auto& [ttl, address] : heard) {
      if (address == *hop.address) return true;
    }
  }
  return false;
}

}  // namespace

void PathMonitorService::applyHops(PathRun& run, const std::vector<PathHop>& hops, bool initial) {
  // Compared before heard_ takes in the new addresses, since afterwards nothing would differ.
  // Silent hops leave the older address in heard_, ready for the next comparison.
  if (!initial && pathRouteChanged(heard_, hops)) ++run.routeChanges;
  for (const auto& hop : hops) {
    if (hop.address && hop.ttl > 0) heard_[hop.ttl] = *hop.address;
  }
  // Native probing addresses a hop by TTL, so each TTL has one series. The fallback pings
  // addresses, so several routers at one TTL each keep their own.
  const bool native = activeNative_ != nullptr;
  for (const auto& hop : hops) {
    if (native) {
      auto same = std::find_if(run.hops.begin(), run.hops.end(),
                               [&](const HopSeries& s) { return s.hop.ttl == hop.ttl; });
      if (same == run.hops.end()) {
        run.hops.push_back(HopSeries{hop, {}, {}});
      } else if (hop.address && hop.address != same->hop.address) {
        if (same->hop.address) {
          // Another router at this TTL: its figures start fresh, so the old router's hour
          // cannot hide a rise of the new one.
          *same = HopSeries{hop, {}, {}};
        } else {
          same->hop = hop;  // the silent hop now heard: its lost samples were its own
        }
      }
    } else {
      // One series per address seen at a TTL.
      auto same = std::find_if(run.hops.begin(), run.hops.end(), [&](const HopSeries& s) {
        return s.hop.ttl == hop.ttl && s.hop.address == hop.address;
      });
      if (same == run.hops.end()) run.hops.push_back(HopSeries{hop, {}, {}});
    }
  }
  // Later lookups rely on TTL order, such as the path finding that takes the last series as the
  // end of the path. Stability keeps addresses sharing a TTL in the order they were found.
  std::stable_sort(run.hops.begin(), run.hops.end(),
                   [](const HopSeries& a, const HopSeries& b) { return a.hop.ttl < b.hop.ttl; });
}

QCoro::Task<std::optional<std::vector<PathHop>>> PathMonitorService::sweep(RunPtr run,
                                                                           std::string address) {
  auto alive = alive_;
  auto probe = activeNative_;
  std::vector<PathHop> hops;
  for (int ttl = 1; ttl <= kMaxSweepTtl; ++ttl) {
    HopReply reply;
    // Only a timeout earns the second attempt, so a silent hop costs up to two timeouts and an
    // answering one a single probe.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto probing = probe->probe(address, kHopTimeout, ttl);
      reply = co_await std::move(probing);
      if (reply.kind != HopReplyKind::timeout) break;
    }
    if (!alive->value || active_ != run) co_return std::nullopt;
    // A failed probe ends the sweep. What was found so far is still used, provided at least one
    // hop has an address.
    if (reply.kind == HopReplyKind::failed) {
      if (pathMonitorAnyAddress(hops)) co_return hops;
      co_return std::nullopt;
    }
    hops.push_back(
        PathHop{ttl, reply.kind == HopReplyKind::timeout ? std::nullopt : reply.address});
    // An echo reply or an unreachable answer marks the end of the path: a target answering at TTL
    // 9 yields nine hops, silent ones included.
    if (reply.kind == HopReplyKind::echoReply || reply.kind == HopReplyKind::unreachable) break;
  }
  if (pathMonitorAnyAddress(hops)) co_return hops;
  // A sweep in which nobody answered counts as no result, so a rediscovery cannot replace known
  // hops with silence.
  co_return std::nullopt;
}

// ---- probe cycle ---------------------------------------------------------------------------

QCoro::Task<void> PathMonitorService::runProbeCycle() {
  auto alive = alive_;
  RunPtr run = active_;
  // A tick that comes while the previous cycle is still waiting is skipped, so slow answers do not
  // pile up overlapping cycles.
  if (!run || probing_) co_return;
  probing_ = true;
  // One time for the whole cycle, so samples of different hops and transports line up however late
  // each answer arrives.
  const DateTime at = now();
  const std::string address = activeAddress_;
  const bool native = activeNative_ != nullptr;
  // Each probe starts at once; the cycle waits for all of them.
  std::vector<QCoro::Task<void>> probes;
  for (const auto& series : run->hops) {
    if (native) {
      probes.push_back(probeHopNative(run, series.hop.ttl, address, at));
    } else if (series.hop.address) {
      // A hop that the trace could not name has no address to ping and gets no sample in this
      // mode.
      probes.push_back(probeHopFallback(run, series.hop.ttl, *series.hop.address, at));
    }
  }
  for (const auto transport : {ProbeTransport::icmp, ProbeTransport::tcp, ProbeTransport::udp}) {
    probes.push_back(probeEndToEnd(run, transport, address, at));
  }
  for (auto& probe : probes) co_await std::move(probe);
  if (!alive->value) co_return;
  if (run != active_) {
    // Cleared on this way out too, because until then the ticks of a run started meanwhile are
    // skipped.
    probing_ = false;
    co_return;
  }
  for (auto& series : run->hops) series.compact(at);
  emit(run);
  probing_ = false;
}

QCoro::Task<void> PathMonitorService::probeHopNative(RunPtr run, int ttl, std::string address,
                                                     DateTime at) {
  auto alive = alive_;
  auto probe = activeNative_;
  HopReply reply = HopReply::failed("no probe");
  if (probe) {
    try {
      // The placeholder of a route that could not be traced stands for the target itself.
      auto probing = probe->probe(address, kHopTimeout, ttl == 0 ? 64 : ttl);
      reply = co_await std::move(probing);
    } catch (const std::exception& error) {
      reply = HopReply::failed(error.what());
    }
  }
  if (!alive->value || run != active_) co_return;
  // Looked up again after the wait, because a rediscovery may have added, replaced or re-sorted
  // the series in the meantime.
  auto series = std::find_if(run->hops.begin(), run->hops.end(),
                             [ttl](const HopSeries& s) { return s.hop.ttl == ttl; });
  if (series == run->hops.end()) co_return;
  // A hop silent at discovery takes the address of its first reply. It also enters heard_, so a
  // different router found at this TTL later counts as a route change.
  if (reply.address && !series->hop.address) {
    series->hop = PathHop{ttl, reply.address};
    if (ttl > 0) heard_[ttl] = *reply.address;
  }
  series->samples.push_back(HopSample{at, reply.rttMs});
}

// Bounds the wait for a ping, not the ping itself: the detached task carries on after the timeout
// and fires a signal nobody waits for any more.
QCoro::Task<std::optional<double>> PathMonitorService::pingGivingUp(std::string address) {
  auto fallback = deps_.fallback;
  if (!fallback) co_return std::nullopt;
  AsyncSignal<std::optional<double>> answered;
  // Takes its data as parameters, which the coroutine frame keeps alive after this function has
  // returned.
  auto pinging = [](std::shared_ptr<PathFallbackProbes> probes, std::string target,
                    AsyncSignal<std::optional<double>> signal) -> QCoro::Task<void> {
    std::optional<double> ms;
    try {
      auto ping = probes->ping(std::move(target));
      ms = co_await std::move(ping);
    } catch (const std::exception&) {
    }
    signal.fire(ms);
  };
  startDetached(pinging(fallback, std::move(address), answered));
  auto waiting = answered.waitFor(kEndToEndTimeout);
  // Two levels of optional: the outer one is empty when the wait timed out, the inner one when the
  // ping ended without an answer.
  const auto outcome = co_await std::move(waiting);
  if (!outcome) co_return std::nullopt;  // gave up: counts as lost
  co_return *outcome;
}

QCoro::Task<void> PathMonitorService::probeHopFallback(RunPtr run, int ttl, std::string hopAddress,
                                                       DateTime at) {
  auto alive = alive_;
  auto pinging = pingGivingUp(hopAddress);
  const std::optional<double> ms = co_await std::move(pinging);
  if (!alive->value || run != active_) co_return;
  // The TTL alone is not enough here, as the fallback may keep several addresses at one distance.
  auto series = std::find_if(run->hops.begin(), run->hops.end(), [&](const HopSeries& s) {
    return s.hop.ttl == ttl && s.hop.address == hopAddress;
  });
  if (series == run->hops.end()) co_return;
  series->samples.push_back(HopSample{at, ms});
}

QCoro::Task<void> PathMonitorService::probeEndToEnd(RunPtr run, ProbeTransport transport,
                                                    std::string address, DateTime at) {
  auto alive = alive_;
  std::optional<double> ms;
  try {
    switch (transport) {
      case ProbeTransport::icmp:
        if (auto probe = activeNative_) {
          auto probing = probe->probe(address, kEndToEndTimeout, 64);
          const HopReply reply = co_await std::move(probing);
          // Only an echo reply proves that the target answered; the time of a router's reply from
          // along the way would pass for an end-to-end figure.
          if (reply.kind == HopReplyKind::echoReply) ms = reply.rttMs;
        } else {
          auto pinging = pingGivingUp(address);
          ms = co_await std::move(pinging);
        }
        break;
      case ProbeTransport::tcp:
        // Without a prober the value stays empty, and the cycle still records a sample, which
        // reads as lost.
        if (auto protocols = deps_.protocols) {
          auto connecting = protocols->tcpConnect(address, kTcpPort, kEndToEndTimeout);
          ms = co_await std::move(connecting);
        }
        break;
      case ProbeTransport::udp:
        if (auto protocols = deps_.protocols) {
          auto asking = protocols->udpDns(address, kEndToEndTimeout);
          ms = co_await std::move(asking);
        }
        break;
    }
  } catch (const std::exception&) {
    ms.reset();
  }
  if (!alive->value) co_return;
  record(run, transport, at, ms);
}

void PathMonitorService::record(const RunPtr& run, ProbeTransport transport, DateTime at,
                                std::optional<double> ms) {
  // An answer that arrives after its run was stopped is dropped, since that run is already in the
  // history.
  if (run != active_) return;
  auto series =
      std::find_if(run->protocols.begin(), run->protocols.end(),
                   [transport](const ProtocolSeries& s) { return s.transport == transport; });
  if (series == run->protocols.end()) return;
  series->samples.push_back(HopSample{at, ms});
  // These series are not compacted with the hops, so each new sample trims its own series. One
  // exactly as old as the window stays.
  const auto oldest = at.instant - HopSeries::kRawWindow;
  std::erase_if(series->samples, [&](const HopSample& s) { return s.at.instant < oldest; });
}

}  // namespace lanternwick
