/*
 * Runs a gaming session from detected start to end. Detection events start or end a session; a
 * start prepares the computer through the host's callbacks, then records ping points and starts
 * server discovery, and an end collects the results into a report and takes the preparation back.
 * The two can overlap at any wait, so they share a Preparation object that tells a late start its
 * session is over. Coroutines also check alive_ after waiting, before they use the controller
 * again. Host callbacks are optional and tested before use.
 */
#include "app/features/gaming/gaming_controller.h"

#include "app/core/async_signal.h"
#include "app/core/background_work.h"
#include "app/core/text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>

namespace lanternwick {

// What one session's start did to the computer, so that its end undoes exactly that, once. A
// start still awaiting when its end came undoes its own late steps itself.
struct GamingController::Preparation {
  std::uint64_t generation = 0;
  // Set by the session's end before its first wait; prepare() reads it after each of its own
  // waits.
  bool ended = false;
  // This and the flags below are set only when a step finished while the session was still on. A
  // step that finishes later is reversed by prepare() without a flag, so undo() does not reverse
  // it again.
  bool boosted = false;
  bool suspended = false;
  int suspendedCount = 0;
  bool powerPlanOn = false;
};

// The session's gateway stall check and the result its run hands in, also after the session that
// started it has let go of it.
struct GamingController::StallRun {
  std::unique_ptr<GatewayStallCheck> check;
  AsyncSignal<GatewayStallResult> result;
};

namespace {}  // namespace

GamingController::GamingController(GameDetectionService& detection, GamingSessionService& sessions,
                                   PingMonitorService& ping, GameEndpointConsentStore& consentStore,
                                   ProcessLister& bandwidthLister, const Clock& clock,
                                   GamingHost host)
    : detection_(detection),
      sessions_(sessions),
      ping_(ping),
      consentStore_(consentStore),
      bandwidthLister_(bandwidthLister),
      clock_(clock),
      host_(std::move(host)) {}

GamingController::~GamingController() {
  *alive_ = false;
  // The detached run holds its own share of the StallRun, so it can finish without the controller.
  if (stall_) stall_->check->cancel();
  // The ping listener captures this without a guard, so it must be gone before the members are.
  if (pingListener_) {
    ping_.removePointListener(*pingListener_);
    ping_.release(kPingOwner);
  }
}

void GamingController::startGameDetection() {
  if (detectionStarted_) return;
  detectionStarted_ = true;
  // The callback stays with the detection service, which may call it after the controller is gone.
  // The weak pointer lets it notice that without keeping the flag alive.
  std::weak_ptr<bool> alive = alive_;
  detection_.onDetectedGame([this, alive](const std::optional<DetectedGame>& game) {
    const auto held = alive.lock();
    if (!held || !*held) return;
    onGameDetectionEvent(game);
  });
  detection_.start();
}

void GamingController::onGameDetectionEvent(const std::optional<DetectedGame>& game) {
  // Only a change counts: a game reported during a session and no game reported while idle both do
  // nothing.
  if (game && !active_) {
    host_.startBackground(startGameSession(*game));
  } else if (!game && active_) {
    host_.startBackground(endGameSession());
  }
}

std::optional<std::string> GamingController::activeGameName() const {
  if (!active_ || !currentGame_) return std::nullopt;
  return currentGame_->definition.displayName;
}

void GamingController::startStallCheck() {
  // A check left over from an earlier session is told to stop; its coroutine still owns what it
  // needs to finish.
  if (stall_) stall_->check->cancel();
  stall_.reset();
  if (!host_.stallCheck) return;
  auto run = std::make_shared<StallRun>();
  run->check = host_.stallCheck();
  if (!run->check) return;
  // Stored before the pointer is moved into the coroutine below, which would leave nothing to
  // store.
  stall_ = run;
  // Not counted as the controller's background work: it runs as long as the session.
  startDetached(runStallCheck(std::move(run)));
}

// Touches no member of the controller, so it may outlast it. The result is fired after a failure
// too, so that takeStallSummary() need not sit out its full wait.
QCoro::Task<void> GamingController::runStallCheck(std::shared_ptr<StallRun> run) {
  GatewayStallResult result = GatewayStallResult::unmeasured();
  try {
    auto measuring = run->check->run();
    result = co_await std::move(measuring);
  } catch (...) {
    // A failed run is an unmeasured one: the report goes without a stall summary.
  }
  run->result.fire(std::move(result));
}

QCoro::Task<std::optional<SessionStallSummary>> GamingController::takeStallSummary() {
  // Moved out before the wait, so a second end finds no run and a new session's check is left
  // alone.
  std::shared_ptr<StallRun> run = std::move(stall_);
  stall_.reset();
  if (!run) co_return std::nullopt;
  // The run ends after its current round and hands in what it measured.
  run->check->cancel();
  // The wait is bounded: without a result in time the report simply has no stall summary.
  auto waiting = run->result.waitFor(kStallResultWait);
  const std::optional<GatewayStallResult> result = co_await std::move(waiting);
  co_return stallSummaryOf(result);
}

std::optional<SessionStallSummary> GamingController::stallSummaryOf(
    const std::optional<GatewayStallResult>& result) {
  // A run with one round fewer than the minimum gives no summary; one with exactly the minimum
  // does.
  if (!result || !result->measured || result->rounds < kStallSummaryMinRounds) return std::nullopt;
  return result->summary();
}

QCoro::Task<void> GamingController::startGameSession(DetectedGame game) {
  // Marked before the first wait, so further detection events cannot start a second session.
  currentGame_ = game;
  active_ = true;
  if (host_.clearLastError) host_.clearLastError();
  if (host_.notify) host_.notify();
  // Shared by this start, prepare() and the session's end, which can reach it through preparation_
  // while this start is still waiting.
  auto prep = std::make_shared<Preparation>();
  prep->generation = ++generation_;
  preparation_ = prep;
  if (host_.event) host_.event("gaming_session.started", Json{{"gameId", game.definition.gameId}});
  startStallCheck();

  const auto alive = alive_;
  auto prepareRun = prepare(prep);
  co_await std::move(prepareRun);
  // An end that came during preparation has already passed stopRecording(), so recording begun now
  // would have nobody to stop it.
  if (!*alive || prep->ended) co_return;

  ping_.acquire(kPingOwner);
  // The session is opened before the listener is added, so a ping point cannot arrive ahead of the
  // session it belongs to.
  sessions_.startSession(game.definition.gameId, game.definition.displayName, prep->suspendedCount,
                         host_.profileName ? host_.profileName() : "gaming");
  pingListener_ =
      ping_.addPointListener([this](const PingDataPoint& point) { sessions_.addDataPoint(point); });
  if (servers_) servers_->start(game);
  if (host_.setOverlayVisible) host_.setOverlayVisible(true);
  if (host_.notify) host_.notify();
}

// Runs Boost, suspension and power plan in that order, each optional. After each wait it checks
// whether the session has ended: a step that just completed is reversed on the spot and the
// remaining ones are skipped. A step that throws does not stop the next.
QCoro::Task<void> GamingController::prepare(std::shared_ptr<Preparation> prep) {
  const auto alive = alive_;
  const bool mayPrepare = host_.mayPrepare && host_.mayPrepare();
  if (mayPrepare && host_.autoBoost) {
    try {
      auto boost = host_.autoBoost();
      const bool ran = co_await std::move(boost);
      if (!*alive) co_return;
      if (ran && prep->ended) {
        // The session ended while Boost ran: its end could not take it back, so this does.
        if (host_.boostGameEnded) host_.startBackground(host_.boostGameEnded());
        co_return;
      }
      prep->boosted = ran;
    } catch (...) {
      // The session goes on without Boost.
    }
  }
  if (!*alive || prep->ended) co_return;

  // Boost needs only mayPrepare; suspending programs and changing the power plan also need
  // canChangeSystem.
  const bool systemChanges = mayPrepare && host_.canChangeSystem && host_.canChangeSystem();
  if (systemChanges && host_.autoSuspend && host_.autoSuspend() && host_.suspendAll) {
    try {
      auto suspend = host_.suspendAll();
      const int count = co_await std::move(suspend);
      if (!*alive) co_return;
      if (prep->ended) {
        if (host_.resumeAll) co_await host_.resumeAll();
        co_return;
      }
      // Kept apart from the count, so the end calls resumeAll even when suspendAll reported 0.
      prep->suspended = true;
      prep->suspendedCount = count;
    } catch (...) {
      prep->suspendedCount = 0;
    }
  }
  if (!*alive || prep->ended) co_return;

  if (systemChanges && host_.autoPowerPlan && host_.autoPowerPlan() && host_.enablePowerPlan) {
    try {
      auto enable = host_.enablePowerPlan();
      co_await std::move(enable);
      if (!*alive) co_return;
      if (prep->ended) {
        if (host_.disablePowerPlan) co_await host_.disablePowerPlan();
        co_return;
      }
      // Set before the save, so the plan is still switched back at the end if saving fails.
      prep->powerPlanOn = true;
      // The captured plan is part of the saved state.
      if (host_.saveState) co_await host_.saveState();
    } catch (...) {
      // The session goes on with the plan as it is.
    }
  }
}

void GamingController::stopRecording() {
  // The listener id doubles as the sign that recording began. A session that ended during
  // preparation never acquired the ping monitor here, so there is nothing to release.
  if (!pingListener_) return;
  ping_.removePointListener(*pingListener_);
  pingListener_.reset();
  ping_.release(kPingOwner);
}

QCoro::Task<void> GamingController::endGameSession() {
  const auto alive = alive_;
  // Remembered so that, after the waits, this end can tell whether a newer session has taken over
  // currentGame_ and active_.
  const std::uint64_t generation = generation_;
  // Taken once: a second end (the tray's and detection's together) finds nothing to undo.
  std::shared_ptr<Preparation> prep = std::move(preparation_);
  preparation_.reset();
  if (prep) prep->ended = true;
  // Copied now because currentGame_ is cleared before the crash check at the bottom needs the
  // name.
  const std::string processName = currentGame_ ? currentGame_->processName : std::string();
  // Taken before discovery stops, which clears them.
  ServerDiscoveryTake servers;
  if (servers_) servers = servers_->takeAndStop();

  // No more points may come in once the session is closed and its report is made.
  stopRecording();
  std::optional<GamingSessionReport> report = sessions_.endSession();
  auto stallTaking = takeStallSummary();
  const std::optional<SessionStallSummary> stall = co_await std::move(stallTaking);
  if (!*alive) co_return;
  if (report) {
    report = report->withStall(stall);
    report = report->withServers(sessionServersOf(servers, report->startedAt));
  }

  if (report) {
    lastReport_ = report;
    // The new report goes in front, which keeps the history newest first, as the trimming expects.
    std::vector<GamingSessionReport> updated{*report};
    updated.insert(updated.end(), history_.begin(), history_.end());
    history_ = trimSessionHistory(std::move(updated));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(report->duration()).count();
    if (host_.event) {
      Json completed{{"gameId", report->gameId},
                     {"durationSeconds", seconds},
                     {"connectionGrade", report->connectionGrade}};
      if (report->stall) {
        completed["stallLocus"] = stallLocusName(report->stall->locus);
        completed["stallRounds"] = report->stall->rounds;
        completed["stalledRounds"] = report->stall->stalledRounds;
      }
      host_.event("gaming_session.completed", std::move(completed));
    }
  }
  // The port event needs a report, at least one port, the endpoint consent and the separate
  // port-sharing choice. The server count event further down needs only the consent and is sent
  // even when no server was found.
  const bool consented = consent_ == GameEndpointConsent::granted;
  const bool anyPort = !servers.tcpPorts.empty() || !servers.udpPorts.empty();
  if (report && consented && anyPort && host_.event && host_.mayShareGamePorts &&
      host_.mayShareGamePorts()) {
    host_.event(
        "game_ports.observed",
        Json{{"gameId", report->gameId},
             {"tcpPorts", std::vector<int>(servers.tcpPorts.begin(), servers.tcpPorts.end())},
             {"udpPorts", std::vector<int>(servers.udpPorts.begin(), servers.udpPorts.end())}});
  }
  if (consented && host_.event) {
    int tcp = 0, udp = 0, replied = 0;
    // Two TCP servers and one UDP server, of which only one TCP server replied, give tcp 2, udp 1
    // and replied 1.
    for (const auto& summary : servers.summaries) {
      (summary.endpoint.protocol == EndpointProtocol::tcp ? tcp : udp) += 1;
      if (summary.replies > 0) ++replied;
    }
    host_.event("game_server.session", Json{{"servers", servers.summaries.size()},
                                            {"tcp", tcp},
                                            {"udp", udp},
                                            {"replied", replied}});
  }

  // Empty when another end already took the preparation, so the computer's state is not restored
  // twice.
  if (prep) {
    auto undoRun = undo(prep);
    co_await std::move(undoRun);
    if (!*alive) co_return;
  }

  // A session started while this end waited keeps its own state.
  if (generation_ == generation) {
    currentGame_.reset();
    active_ = false;
    if (host_.setOverlayVisible) host_.setOverlayVisible(false);
  }
  if (host_.saveState) co_await host_.saveState();
  if (!*alive) co_return;
  if (host_.notify) host_.notify();

  // Comes last, after the state is saved and the display told, so a slow crash check does not hold
  // up the end of the session.
  if (report && !processName.empty() && host_.endedBadly) {
    try {
      auto check = host_.endedBadly(processName);
      const bool badly = co_await std::move(check);
      if (*alive && badly && host_.analyzeCrash) host_.analyzeCrash(*report);
    } catch (...) {
      // No crash reading: nothing to analyse.
    }
  }
}

// Each step has its own try block, so a failure to resume programs does not keep the power plan
// from being switched back. Ending Boost is handed to the background, while the other two are
// waited for in turn.
QCoro::Task<void> GamingController::undo(std::shared_ptr<Preparation> prep) {
  if (prep->boosted && host_.boostGameEnded) {
    try {
      host_.startBackground(host_.boostGameEnded());
    } catch (...) {
    }
  }
  if (prep->suspended && host_.resumeAll) {
    try {
      auto resume = host_.resumeAll();
      co_await std::move(resume);
    } catch (...) {
    }
  }
  if (prep->powerPlanOn && host_.disablePowerPlan) {
    try {
      auto disable = host_.disablePowerPlan();
      co_await std::move(disable);
    } catch (...) {
    }
  }
}

std::vector<SessionServerSummary> GamingController::sessionServersOf(
    const ServerDiscoveryTake& taken, const DateTime& startedAt) {
  std::vector<SessionServerSummary> list;
  for (const auto& summary : taken.summaries) {
    const auto events = taken.packetEvents.find(summary.endpoint);
    // A server without an entry in the packet table is listed with 0 packet events.
    list.push_back(sessionServerFromProbe(
        summary, events == taken.packetEvents.end() ? 0 : events->second, startedAt));
  }
  return list;
}

std::vector<GamingSessionReport> GamingController::trimSessionHistory(
    std::vector<GamingSessionReport> list) {
  // Cuts from the back, so a list that is newest first loses its oldest reports. adoptHistory()
  // passes its list through here unsorted and so relies on the caller for that order.
  if (list.size() > kHistoryLimit) list.resize(kHistoryLimit);
  return list;
}

void GamingController::adoptHistory(std::vector<GamingSessionReport> history) {
  history_ = trimSessionHistory(std::move(history));
}

void GamingController::clearHistory() {
  history_.clear();
}

QCoro::Task<void> GamingController::loadConsent() {
  const auto alive = alive_;
  auto read = consentStore_.read();
  const auto consent = co_await std::move(read);
  if (*alive) consent_ = consent;
}

QCoro::Task<void> GamingController::setConsent(bool granted) {
  const auto alive = alive_;
  // Changed in memory before the write, so a session that ends during the wait already follows the
  // new choice.
  consent_ = granted ? GameEndpointConsent::granted : GameEndpointConsent::denied;
  if (host_.notify) host_.notify();
  auto write = consentStore_.write(consent_);
  co_await std::move(write);
  if (!*alive) co_return;
  // Consent given in the middle of a session starts discovery for the running game; without a
  // session it takes effect at the next start.
  if (servers_ && !granted) {
    servers_->stop();
  } else if (servers_ && active_ && currentGame_) {
    servers_->start(*currentGame_);
  }
  if (host_.notify) host_.notify();
}

QCoro::Task<void> GamingController::loadRunningBandwidthApps() {
  if (bandwidthAppsLoaded_) co_return;
  // Set before the wait, so a second call during the listing does not start another one.
  bandwidthAppsLoaded_ = true;
  const auto alive = alive_;
  try {
    auto listing = bandwidthLister_.list();
    const auto processes = co_await std::move(listing);
    if (!*alive) co_return;
    // Both sides are lowered to ASCII lower case, so "App" in the catalogue matches a process
    // named "app". The set also merges several processes of one name.
    std::set<std::string> names;
    for (const auto& process : processes) names.insert(text::asciiLower(process.name));
    std::vector<SuspendableTarget> running;
    const auto catalogue =
        host_.bandwidthCatalogue ? host_.bandwidthCatalogue() : std::vector<SuspendableTarget>();
    for (const auto& target : catalogue) {
      const bool found =
          std::any_of(target.names.begin(), target.names.end(),
                      [&](const std::string& n) { return names.count(text::asciiLower(n)); });
      if (found) running.push_back(target);
    }
    // Replaced in one step after the matching, so readers do not see a half-built list and an
    // error before this keeps the old one.
    bandwidthApps_ = std::move(running);
    if (host_.notify) host_.notify();
  } catch (...) {
    // The list stays as it was.
  }
}

}  // namespace lanternwick
