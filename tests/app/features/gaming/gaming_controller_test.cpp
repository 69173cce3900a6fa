/*
 * Runs the gaming controller through whole sessions with a scripted process list, scripted echoes
 * and host callbacks that count their calls. A session starts from detection's listings or from a
 * direct onGameDetectionEvent(); the start prepares the system and then takes hold of the ping
 * monitor, and the end undoes the preparations and files a report. Much of this runs in background
 * tasks counted in running, so a test calls settled() before it reads the counters. Session times
 * come from the manual clock, which moves one second with each echo, while the waits in the tests
 * are real time.
 */
#include "app/features/gaming/gaming_controller.h"

#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tests/app/features/gaming/counted_background.h"

#include "app/core/signal_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Holds the runner in a base class, because bases are constructed before members: listed first
// among the bases of GamingProcessList, it exists by the time WindowsProcessLister is given the
// runner.
struct GamingListerRunner {
  test::ScriptedCommandRunner runner;
};

// Plays Windows' process list: the processes the test says run now; a listing can fail.
class GamingProcessList final : private GamingListerRunner, public WindowsProcessLister {
 public:
  GamingProcessList() : WindowsProcessLister(runner) {}
  QCoro::Task<std::vector<RunningProcess>> list() override {
    // Counted before the failure below, so a test can wait for listings that fail as well.
    ++listings;
    if (failing) throw ProcessListingFailed("Get-Process timed out");
    std::vector<RunningProcess> now = running;  // co_return would move the member out
    co_return now;
  }
  QCoro::Task<std::optional<std::string>> commandLineFor(std::int64_t) override {
    co_return std::nullopt;
  }
  std::vector<RunningProcess> running;
  bool failing = false;
  int listings = 0;
};

// Answers each echo from a script (a latency, or a lost ping) and moves the manual clock by the
// monitor's one second, so a session's times are those of a real one.
class ScriptedEcho final : public EchoProbe {
 public:
  explicit ScriptedEcho(ManualClock& clock) : clock_(clock) {}
  QCoro::Task<EchoResult> probe(std::string) override {
    // A lost echo costs a second too, so the session's length follows the number of probes and not
    // their outcome.
    clock_.advance(1s);
    ++probes;
    // Once the script is used up each echo succeeds with 12 ms, so a session can run on for as
    // long as the test needs.
    if (replies.empty()) co_return EchoResult{EchoOutcome::success, 12};
    const auto next = replies.front();
    replies.pop_front();
    // A negative entry in the script stands for a lost ping.
    if (next < 0) co_return EchoResult{EchoOutcome::failed, 0};
    co_return EchoResult{EchoOutcome::success, next};
  }
  std::deque<double> replies;
  int probes = 0;

 private:
  ManualClock& clock_;
};

// The rest of the application as the gaming members see it: every preparation counted; the
// suspension may be held open so a session's end can come while its start still waits.
struct GamingBed {
  GamingBed()
      : clock(std::chrono::system_clock::time_point(1'900'000'000s)),
        echo(clock),
        ping(echo, clock, 10ms, "192.0.2.1"),
        detection(lister, 20ms),
        sessions(clock),
        consent(temp.path(), clock),
        gaming(detection, sessions, ping, consent, lister, clock, host()) {}

  GamingHost host() {
    GamingHost h;
    h.notify = [this] { ++notifications; };
    h.event = [this](std::string name, Json properties) {
      // The name is copied here because the next line still needs it as a key. The events list
      // keeps order and repeats, while the map holds only the latest properties for each name.
      events.push_back(name);
      eventProperties[name] = std::move(properties);
    };
    h.saveState = [this]() -> QCoro::Task<void> {
      ++saves;
      co_return;
    };
    h.clearLastError = [] {};
    h.setOverlayVisible = [this](bool on) { overlay = on; };
    h.profileName = [] { return std::string("gaming"); };
    // These callbacks read the bed's flags when they are called, so a test may set the flags after
    // the controller has been built.
    h.mayPrepare = [this] { return !reviewPending; };
    h.canChangeSystem = [this] { return elevated; };
    h.autoSuspend = [this] { return autoSuspend; };
    h.autoPowerPlan = [this] { return autoPowerPlan; };
    h.autoBoost = [this]() -> QCoro::Task<bool> {
      // Counts the attempt, also when the answer is false; a boost that did not happen must have
      // no matching boostGameEnded.
      ++boosts;
      co_return autoBoost;
    };
    h.boostGameEnded = [this]() -> QCoro::Task<void> {
      ++boostEnds;
      co_return;
    };
    h.suspendAll = [this]() -> QCoro::Task<int> {
      // Counted before the hold, so a test can tell that the suspension has begun while the start
      // is still waiting in it.
      ++suspends;
      if (holdSuspension) {
        auto hold = lanternwick::sleepFor(150ms);
        co_await std::move(hold);
      }
      // The number of suspended processes, which must turn up in the session's report.
      co_return 3;
    };
    h.resumeAll = [this]() -> QCoro::Task<void> {
      ++resumes;
      co_return;
    };
    h.enablePowerPlan = [this]() -> QCoro::Task<void> {
      ++planOn;
      co_return;
    };
    h.disablePowerPlan = [this]() -> QCoro::Task<void> {
      ++planOff;
      co_return;
    };
    h.endedBadly = [this](std::string process) -> QCoro::Task<bool> {
      crashChecked.push_back(process);
      co_return crashed;
    };
    h.bandwidthCatalogue = [] { return suspendableTargets(); };
    h.analyzeCrash = [this](GamingSessionReport report) { analysed.push_back(report.gameId); };
    h.stallCheck = [this]() -> std::unique_ptr<GatewayStallCheck> {
      // With no factory set by the test the session runs without a stall check.
      return stallCheck ? stallCheck() : nullptr;
    };
    h.startBackground = gaming_test::countedBackground(running);
    return h;
  }

  // Waits up to ten seconds for the background tasks to end and gives false on a time-out, so
  // callers have to assert the result.
  bool settled() {
    return test::waitUntil([this] { return running == 0; }, 10s);
  }

  test::TempDir temp;
  ManualClock clock;
  ScriptedEcho echo;
  PingMonitorService ping;
  GamingProcessList lister;
  GameDetectionService detection;
  GamingSessionService sessions;
  FileGameEndpointConsentStore consent;
  std::vector<std::string> events;
  std::map<std::string, Json> eventProperties;
  int notifications = 0, saves = 0, boosts = 0, boostEnds = 0, suspends = 0, resumes = 0;
  int planOn = 0, planOff = 0, running = 0;
  bool reviewPending = false, elevated = true, autoSuspend = true, autoPowerPlan = true;
  bool autoBoost = true, holdSuspension = false, overlay = false, crashed = false;
  std::vector<std::string> crashChecked, analysed;
  std::function<std::unique_ptr<GatewayStallCheck>()> stallCheck;
  // Declared last: host() is called to build it and hands out callbacks into the members above,
  // which must exist by then. It is also destroyed before them.
  GamingController gaming;
};

const RunningProcess kCs2{"cs2", 4242};
const RunningProcess kExplorer{"explorer", 10};

TEST(GamingSession, AGameStartsAndEndsASessionWithItsReport) {
  GamingBed bed;
  // The -1 is the lost ping, and 60 among values near 12 is the spike. The smallest and largest
  // entries, 11 and 60, are the bounds the report must show.
  bed.echo.replies = {12, 14, -1, 13, 12, 60, 12, 11, 12, 12};
  bed.lister.running = {kExplorer};
  bed.gaming.startGameDetection();
  // A second start must not double anything: the events and counters below still show a single
  // session.
  bed.gaming.startGameDetection();
  // Two listings with only a program that is not a game must not start a session.
  ASSERT_TRUE(test::waitUntil([&] { return bed.lister.listings >= 2; }));
  EXPECT_FALSE(bed.gaming.isGameSessionActive());

  bed.lister.running = {kExplorer, kCs2};
  // The session counts as active before its preparations are done, and the ping monitor is taken
  // after them; waiting for the hold therefore means the start has got through.
  ASSERT_TRUE(test::waitUntil([&] { return bed.ping.holds(GamingController::kPingOwner); }));
  EXPECT_TRUE(bed.gaming.isGameSessionActive());
  EXPECT_EQ(bed.gaming.activeGameName(), "Counter-Strike 2");
  EXPECT_TRUE(bed.overlay);
  // A listing that fails mid-game says nothing about the game: the session goes on.
  bed.lister.failing = true;
  const int before = bed.lister.listings;
  ASSERT_TRUE(test::waitUntil([&] { return bed.lister.listings >= before + 3; }));
  EXPECT_TRUE(bed.gaming.isGameSessionActive());
  bed.lister.failing = false;
  // Twelve points are more than the ten scripted replies, so the lost ping, the spike and the
  // minimum have all been probed by now.
  ASSERT_TRUE(test::waitUntil([&] { return bed.sessions.pointCount() >= 12; }))
      << bed.sessions.pointCount() << " points, ping running " << bed.ping.running() << ", probes "
      << bed.echo.probes << ", recording " << bed.sessions.active() << ", events "
      << bed.events.size() << ", active " << bed.gaming.isGameSessionActive() << ", resumes "
      << bed.resumes;

  bed.lister.running = {kExplorer};
  ASSERT_TRUE(test::waitUntil([&] { return !bed.gaming.isGameSessionActive(); }));
  // The session stops being active before its end has finished, so the report and the counters are
  // read only after the background work is done.
  ASSERT_TRUE(bed.settled());
  EXPECT_FALSE(bed.ping.holds(GamingController::kPingOwner));
  EXPECT_FALSE(bed.overlay);

  ASSERT_TRUE(bed.gaming.lastSessionReport());
  const auto& report = *bed.gaming.lastSessionReport();
  EXPECT_EQ(report.gameId, "cs2");
  EXPECT_EQ(report.gameName, "Counter-Strike 2");
  EXPECT_EQ(report.processesSuspended, 3);
  EXPECT_GE(report.packetLossEvents, 1);
  EXPECT_EQ(report.minLatencyMs, 11);
  EXPECT_EQ(report.maxLatencyMs, 60);
  EXPECT_GE(report.latencySpikeCount, 1);
  EXPECT_FALSE(report.pingTimeline.empty());
  ASSERT_EQ(bed.gaming.sessionHistory().size(), 1u);
  EXPECT_EQ(bed.gaming.sessionHistory().front(), report);

  EXPECT_EQ(bed.events,
            (std::vector<std::string>{"gaming_session.started", "gaming_session.completed"}));
  const Json& completed = bed.eventProperties["gaming_session.completed"];
  EXPECT_EQ(completed["gameId"], "cs2");
  EXPECT_EQ(completed["connectionGrade"], report.connectionGrade);
  EXPECT_EQ(completed["durationSeconds"],
            std::chrono::duration_cast<std::chrono::seconds>(report.duration()).count());
  // Each preparation was made once and undone once.
  EXPECT_EQ(std::vector<int>(
                {bed.boosts, bed.boostEnds, bed.suspends, bed.resumes, bed.planOn, bed.planOff}),
            std::vector<int>({1, 1, 1, 1, 1, 1}));
  // The crash check is asked about the process name; it answers no here, so nothing goes to the
  // analysis.
  EXPECT_EQ(bed.crashChecked, std::vector<std::string>{"cs2"});
  EXPECT_TRUE(bed.analysed.empty());
}

TEST(GamingSession, TheEndUndoesOnlyWhatTheStartDidAndOnce) {
  struct Case {
    const char* name;
    bool reviewPending, elevated, autoSuspend, autoPowerPlan, autoBoost;
    bool endDuringSuspension;
    std::vector<int> expected;  // boosts run, boost ends, suspends, resumes, plan on, plan off
    bool records;
  };
  // Without rights neither the suspension nor the power plan is tried, though both are switched
  // on, and the boost is tried but answers false, so no end follows it. In the last case the end
  // comes while suspendAll still waits: the processes are resumed all the same, the start goes no
  // further to the power plan, and no recording was begun, so there is no report.
  const std::vector<Case> cases{
      {"all three prepared, two ends",
       false,
       true,
       true,
       true,
       true,
       false,
       {1, 1, 1, 1, 1, 1},
       true},
      {"review pending: nothing prepared",
       true,
       true,
       true,
       true,
       true,
       false,
       {0, 0, 0, 0, 0, 0},
       true},
      {"no rights: the plan is left alone at both ends",
       false,
       false,
       true,
       true,
       false,
       false,
       {1, 0, 0, 0, 0, 0},
       true},
      {"end while the start suspends",
       false,
       true,
       true,
       true,
       true,
       true,
       {1, 1, 1, 1, 0, 0},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GamingBed bed;
    bed.reviewPending = c.reviewPending;
    bed.elevated = c.elevated;
    bed.autoSuspend = c.autoSuspend;
    bed.autoPowerPlan = c.autoPowerPlan;
    bed.autoBoost = c.autoBoost;
    bed.holdSuspension = c.endDuringSuspension;
    const DetectedGame game{*findGameDefinition("cs2"), 4242, "cs2"};

    bed.gaming.onGameDetectionEvent(game);
    EXPECT_TRUE(bed.gaming.isGameSessionActive()) << "active before the first wait";
    if (c.endDuringSuspension) {
      // The end must fall inside the 150 ms that suspendAll is held, so the test waits only until
      // the call has begun.
      ASSERT_TRUE(test::waitUntil([&] { return bed.suspends == 1; }));
      test::runTask(bed.gaming.endManualSession());
      EXPECT_FALSE(bed.gaming.isGameSessionActive());
    } else {
      ASSERT_TRUE(test::waitUntil([&] { return bed.ping.holds(GamingController::kPingOwner); }));
      ASSERT_TRUE(test::waitUntil([&] { return bed.sessions.pointCount() >= 2; }));
      // The tray's end and detection's none together.
      bed.gaming.onGameDetectionEvent(std::nullopt);
      // The session has already been ended by the line above, so this second end must not undo
      // anything again or file another report.
      test::runTask(bed.gaming.endManualSession());
    }
    // In the held case this also waits for the start to come out of its suspension; the resume
    // count is final only then.
    ASSERT_TRUE(bed.settled());
    EXPECT_FALSE(bed.gaming.isGameSessionActive());
    EXPECT_FALSE(bed.ping.holds(GamingController::kPingOwner));
    EXPECT_EQ(std::vector<int>(
                  {bed.boosts, bed.boostEnds, bed.suspends, bed.resumes, bed.planOn, bed.planOff}),
              c.expected);
    EXPECT_EQ(bed.gaming.sessionHistory().size(), c.records ? 1u : 0u) << "one report at most";
    EXPECT_EQ(bed.sessions.active(), false);
  }
}

// The home router (answering echoes to itself) and the internet anchor 1.1.1.1; both answer late
// in the same rounds, counted by the anchor's probes. Without a round list nothing is late.
class GamingStallPath final : public NativeHopProbe {
 public:
  explicit GamingStallPath(std::set<int> late) : late_(std::move(late)) {}
  std::string backendName() const override { return "gaming-stall-path"; }
  QCoro::Task<bool> available() override { co_return true; }
  QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds, int ttl) override {
    const bool anchor = target == "1.1.1.1";
    // The increment comes after the value is read: the anchor's probe in round n sees n, and so
    // does a router probe sent before it. Only full probes with TTL 64 count, so those that look
    // for the router do not shift the rounds.
    const int round = anchor && ttl == 64 ? anchorProbes++ : anchorProbes;
    const double rtt = late_.count(round) ? 250.0 : (anchor ? 12.0 : 2.0);
    // A probe to the anchor with TTL 1 expires at the first hop, which is how the router's address
    // becomes known.
    if (anchor && ttl == 1)
      co_return HopReply{HopReplyKind::timeExceeded, "192.168.1.1", 2.0, {}, {}, {}};
    if (anchor && ttl < 64) co_return HopReply::timeout();
    co_return HopReply{HopReplyKind::echoReply, target, rtt, {}, {}, {}};
  }
  int anchorProbes = 0;

 private:
  std::set<int> late_;
};

TEST(GamingSession, TheStallCheckRunsAlongsideAndItsSummaryJoinsTheReport) {
  struct Case {
    const char* name;
    bool probe;
    int rounds;          // the check's own limit
    int endAfterRounds;  // the session ends once the anchor was probed this often
    std::optional<StallLocus> locus;
  };
  // The path is late in rounds 3, 9 and 15, so each summary must show three stalled rounds. The
  // cancelled check has at least 36 rounds behind it, above the thirty a summary needs; the one
  // limited to 20 can never reach them.
  const std::vector<Case> cases{
      {"a finished check of a minute's rounds", true, 40, 40, StallLocus::ownRouter},
      {"a long check cancelled by the end keeps what it measured", true, 7200, 36,
       StallLocus::ownRouter},
      {"under thirty rounds is no summary", true, 20, 20, std::nullopt},
      {"no usable probe is no summary", false, 40, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GamingBed bed;
    auto path = std::make_shared<GamingStallPath>(std::set<int>{3, 9, 15});
    bed.stallCheck = [&] {
      GatewayStallCheck::Settings settings;
      settings.rounds = c.rounds;
      // One millisecond between rounds lets even forty of them pass quickly in real time.
      settings.interval = 1ms;
      return std::make_unique<GatewayStallCheck>(c.probe ? path : nullptr, settings, bed.clock);
    };
    const DetectedGame game{*findGameDefinition("cs2"), 4242, "cs2"};
    bed.gaming.onGameDetectionEvent(game);
    // The check is under way as soon as the event returns, even in the case without a probe, where
    // it can measure nothing.
    EXPECT_TRUE(bed.gaming.stallCheckRunning());
    // A first point proves that recording has begun; a session ended before that would file no
    // report.
    ASSERT_TRUE(test::waitUntil([&] { return bed.sessions.pointCount() >= 1; }));
    // Without a probe the limit is 0, so this holds at once.
    ASSERT_TRUE(test::waitUntil([&] { return path->anchorProbes >= c.endAfterRounds; }));
    test::runTask(bed.gaming.endManualSession());
    ASSERT_TRUE(bed.settled());
    EXPECT_FALSE(bed.gaming.stallCheckRunning());

    ASSERT_TRUE(bed.gaming.lastSessionReport());
    const auto& stall = bed.gaming.lastSessionReport()->stall;
    const Json& completed = bed.eventProperties["gaming_session.completed"];
    ASSERT_EQ(stall.has_value(), c.locus.has_value());
    if (!c.locus) {
      // With no summary the key is left out of the event altogether.
      EXPECT_FALSE(completed.contains("stallLocus"));
      continue;
    }
    EXPECT_EQ(stall->locus, *c.locus);
    // A check cancelled by the end may complete a few more rounds before it stops, so the count is
    // tested as a range.
    EXPECT_GE(stall->rounds, c.endAfterRounds);
    EXPECT_LE(stall->rounds, c.rounds);
    EXPECT_EQ(stall->stalledRounds, 3);
    // The late answers take 250 ms, the others 12 ms or 2 ms.
    EXPECT_EQ(stall->worstMs, 250);
    EXPECT_EQ(completed["stallLocus"], stallLocusName(*c.locus));
    EXPECT_EQ(completed["stallRounds"], stall->rounds);
    EXPECT_EQ(completed["stalledRounds"], 3);
    // The cancelled check stopped probing with the session.
    const int probed = path->anchorProbes;
    // Twenty times the check's interval: a check that was still alive would probe the anchor again
    // in this time.
    auto pause = lanternwick::sleepFor(20ms);
    test::runTask(std::move(pause));
    EXPECT_EQ(path->anchorProbes, probed);
  }
}

// History is kept newest first. The adopted list is already full with old-0 to old-49, so the new
// report goes to the front and old-49 drops off the end, leaving old-48 last.
TEST(GamingSession, HistoryKeepsTheNewestFiftyAndACrashIsAnalysed) {
  GamingBed bed;
  bed.crashed = true;
  std::vector<GamingSessionReport> old(50);
  for (std::size_t i = 0; i < old.size(); ++i) old[i].gameId = "old-" + std::to_string(i);
  bed.gaming.adoptHistory(old);

  const DetectedGame game{*findGameDefinition("valorant"), 77, "VALORANT-Win64-Shipping"};
  bed.gaming.onGameDetectionEvent(game);
  ASSERT_TRUE(test::waitUntil([&] { return bed.sessions.pointCount() >= 1; }));
  test::runTask(bed.gaming.endManualSession());
  ASSERT_TRUE(bed.settled());

  const auto& history = bed.gaming.sessionHistory();
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.front().gameId, "valorant");
  EXPECT_EQ(history.back().gameId, "old-48");
  // The crash check gets the process name, while the analysis below gets the report with its game
  // id.
  EXPECT_EQ(bed.crashChecked, std::vector<std::string>{"VALORANT-Win64-Shipping"});
  EXPECT_EQ(bed.analysed, std::vector<std::string>{"valorant"});
}

TEST(GamingSession, ConsentAndBandwidthApps) {
  GamingBed bed;
  test::runTask(bed.gaming.loadConsent());
  // An empty directory holds no decision yet, which is read as undecided and not as denied.
  EXPECT_EQ(bed.gaming.consent(), GameEndpointConsent::undecided);
  test::runTask(bed.gaming.setConsent(true));
  EXPECT_EQ(bed.gaming.consent(), GameEndpointConsent::granted);
  // A second store on the same directory sees only what was written to disk, so this proves that
  // the choice outlives the controller.
  FileGameEndpointConsentStore again(bed.temp.path(), bed.clock);
  EXPECT_EQ(test::runTask(again.read()), GameEndpointConsent::granted);

  // Names match whatever their case, and notepad is left out because it is not in the catalogue of
  // suspendable apps.
  bed.lister.running = {{"ONEDRIVE", 1}, {"slack", 2}, {"notepad", 3}};
  test::runTask(bed.gaming.loadRunningBandwidthApps());
  test::runTask(bed.gaming.loadRunningBandwidthApps());
  // The second load is answered from the first one's result, without another listing of processes.
  EXPECT_EQ(bed.lister.listings, 1);
  std::vector<std::string> ids;
  for (const auto& target : bed.gaming.runningBandwidthApps()) ids.push_back(target.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"onedrive", "slack"}));
}

}  // namespace
}  // namespace lanternwick
