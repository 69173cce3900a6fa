/*
 * Runs the adaptive traffic controller against a scripted process table, a fake traffic helper, a
 * manual clock and files in a temporary directory. A test sets a configuration and the running
 * programs on an AdaptiveRig, runs a controller task to its end, and then reads the controller's
 * state, the policies held by the helper or the files written. Helper, clock and directory outlive
 * the controller, so calling build() again acts as a restart of the program on the same computer.
 * Time moves only when a test advances the clock.
 */
#include "app/features/traffic_control/adaptive_traffic_controller.h"
#include "app/core/clock.h"
#include "app/features/traffic_control/traffic_failure.h"
#include "fake_traffic_helper.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Answers every process listing with the programs of the moment, or fails it.
class ProcessTableRunner : public DesktopCommandRunner {
 public:
  using DesktopCommandRunner::run;
  // Builds the CSV a PowerShell process listing would give: names carry no .exe, and ids count up
  // from 100. With running = {"game"} the only row after the header is "game","100".
  QCoro::Task<DesktopCommandResult> run(std::string, std::vector<std::string>,
                                        std::chrono::milliseconds) override {
    // The failure is an exit code of 1, not an exception, so it takes the path of a command that
    // ran and failed.
    if (fail) co_return DesktopCommandResult{1, "", "boom"};
    std::string csv = "\"ProcessName\",\"Id\"\r\n";
    int pid = 100;
    for (const auto& p : running) csv += "\"" + p + "\",\"" + std::to_string(pid++) + "\"\r\n";
    co_return DesktopCommandResult{0, csv, ""};
  }
  std::vector<std::string> running;
  bool fail = false;
};

// Members are destroyed in reverse order, so the controller, declared last, goes before the
// services, clock and directory it was given pointers or paths to. The callbacks capture this, so
// a rig must stay where it was built.
struct AdaptiveRig {
  AdaptiveRig() { build(); }
  // Queued writes finish before their controller goes.
  ~AdaptiveRig() { runTask(controller->flushPreferences()); }
  void build() {
    // The next controller reads the same files, so the writes of the old one must be on disk
    // first. On the first call there is no controller to flush.
    if (controller) runTask(controller->flushPreferences());
    policies = std::make_unique<WindowsTrafficPolicyService>(
        helper, processes, dir.file("traffic-policy-journal.json"));
    lister = std::make_unique<WindowsProcessLister>(processes);
    AdaptiveTrafficController::Dependencies deps;
    deps.policies = policies.get();
    deps.processLister = lister.get();
    // The callbacks read the rig's fields when they are called, so a test can change the game or
    // the connectivity after build() and the controller sees the new value.
    deps.currentGame = [this] { return game; };
    deps.hostBusy = [this] { return hostBusy; };
    deps.firstUseAccepted = [] { return true; };
    deps.confirmConnectivity = [this]() -> QCoro::Task<bool> { co_return connected; };
    deps.suspendMonitoring = [this] { ++suspended; };
    deps.resumeMonitoring = [this] { ++resumed; };
    deps.settingsFile = dir.file("adaptive-traffic.json");
    deps.reportFile = dir.file("adaptive-last-session.json");
    deps.clock = &clock;
    // Without a timer the tests call refresh() themselves, which makes the number of ticks exact.
    deps.tickTimer = false;
    controller = std::make_unique<AdaptiveTrafficController>(deps);
  }
  void configure(AdaptiveTrafficController::Configuration c) { controller->configure(c); }
  // Reduces each policy to its executable and DSCP value, so a test can compare the whole list in
  // one expression; the upload limit is left out.
  std::vector<std::pair<std::string, std::optional<int>>> applied() const {
    std::vector<std::pair<std::string, std::optional<int>>> out;
    for (const auto& s : controller->appliedPolicies()) out.emplace_back(s.executable, s.dscp);
    return out;
  }

  test::TempDir dir;
  // A fixed start, 500,000 hours (about 57 years) after the epoch, keeps the results independent
  // of the real date.
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(500'000))};
  test::FakeTrafficHelper helper;
  ProcessTableRunner processes;
  std::optional<AdaptiveGame> game;
  bool hostBusy = false;
  bool connected = true;
  int suspended = 0;
  int resumed = 0;
  std::unique_ptr<WindowsTrafficPolicyService> policies;
  std::unique_ptr<WindowsProcessLister> lister;
  std::unique_ptr<AdaptiveTrafficController> controller;
};

// One enabled rule for each of four profiles. The process table lists "game" where the rule says
// "game.exe", so the controller has to bridge the suffix.
std::vector<ApplicationTrafficRule> someRules() {
  return {{"game.exe", UsageProfile::gaming, true},
          {"teams.exe", UsageProfile::calls, true},
          {"steam.exe", UsageProfile::downloads, true},
          {"vlc.exe", UsageProfile::streaming, true}};
}

TEST(AdaptiveTraffic, ManualBalancedHasNothingToApply) {
  AdaptiveRig rig;
  rig.processes.running = {"game"};
  // No configure() call comes first, so the default settings apply, and these do not choose a
  // profile automatically. A refused start must leave an error behind and clear busy(), or the
  // next start could not run.
  runTask(rig.controller->start(true));
  EXPECT_EQ(rig.controller->error(),
            "Bad state: No enabled application for this profile is running. Add an application or "
            "choose automatic selection.");
  EXPECT_FALSE(rig.controller->active());
  EXPECT_FALSE(rig.controller->busy());
}

// A key reads profile|executable:DSCP:upload limit, with null for no limit. In the first case
// Teams beside a game makes the automatic profile calls, yet the game keeps its mark of 40. In the
// second, steam is background to gaming and is capped at the default 5 Mbps, written as 5000000
// bits per second, while vlc gets no policy. In the third, steam is what the profile favours, so
// it stays uncapped although the limit is on.
TEST(AdaptiveTraffic, PlansFollowTheProfileTable) {
  struct Case {
    bool automatic;
    UsageProfile selected;
    bool limit;
    std::vector<std::string> running;
    std::string key;
  } cases[] = {
      {true,
       UsageProfile::balanced,
       false,
       {"game", "Teams"},
       "calls|game.exe:40:null,teams.exe:46:null"},
      {false,
       UsageProfile::gaming,
       true,
       {"game", "steam", "vlc"},
       "gaming|game.exe:40:null,steam.exe:8:5000000"},
      {false, UsageProfile::downloads, true, {"steam"}, "downloads|steam.exe:8:null"},
      {true, UsageProfile::balanced, false, {"other"}, "balanced|"},
  };
  for (const auto& c : cases) {
    AdaptiveRig rig;
    AdaptiveTrafficController::Configuration conf;
    conf.automatic = c.automatic;
    conf.selected = c.selected;
    conf.limitBackgroundUploads = c.limit;
    conf.rules = someRules();
    rig.configure(conf);
    rig.processes.running = c.running;
    // plan() is asked directly, without a session, so neither the stability wait nor the applying
    // of policies plays a part.
    const auto plan = runTask(rig.controller->plan());
    EXPECT_EQ(AdaptiveTrafficController::planKey(plan.profile, plan.specs), c.key);
  }
}

TEST(AdaptiveTraffic, AGameWithAnInvalidProgramNameIsSkippedNotFatal) {
  AdaptiveRig rig;
  AdaptiveTrafficController::Configuration conf;
  conf.automatic = true;
  conf.rules = someRules();
  rig.configure(conf);
  rig.processes.running = {"teams"};
  // Quotes and semicolons make this no valid program name. The game must drop out of the plan
  // while teams.exe, which matches a rule, is still served.
  rig.game = AdaptiveGame{"evil';calc;'", std::string("Evil")};
  runTask(rig.controller->start(true));
  ASSERT_TRUE(rig.controller->active()) << rig.controller->error().value_or("");
  EXPECT_EQ(rig.applied(),
            (std::vector<std::pair<std::string, std::optional<int>>>{{"teams.exe", 46}}));
  EXPECT_FALSE(rig.controller->gameName().has_value());

  rig.game = AdaptiveGame{"Shooter.EXE", std::string("Shooter")};
  EXPECT_EQ(AdaptiveTrafficController::planKey(runTask(rig.controller->plan()).profile,
                                               runTask(rig.controller->plan()).specs),
            "calls|teams.exe:46:null");  // the game is not running under its own name yet
  rig.processes.running = {"teams", "shooter"};
  // No rule names shooter.exe, so the second policy comes from the current game alone.
  // "Shooter.EXE" and the listed "shooter" match although their case differs.
  EXPECT_EQ(runTask(rig.controller->plan()).specs.size(), 2u);
}

TEST(AdaptiveTraffic, ANewPlanCommitsAfterFifteenStableSecondsAndSixtyAfterTheLast) {
  AdaptiveRig rig;
  AdaptiveTrafficController::Configuration conf;
  conf.automatic = true;
  conf.rules = someRules();
  rig.configure(conf);
  rig.processes.running = {"game"};
  runTask(rig.controller->start(true));
  ASSERT_EQ(rig.controller->appliedProfile(), UsageProfile::gaming);
  rig.processes.running = {"game", "teams"};
  int commitsAt = -1;
  // Both waits must be over. The new plan is first seen at 5 s and has been stable for 15 s at 20
  // s, which is tick 4, but the commit made by start() at 0 s holds it back until 60 s, tick 12.
  // The spare ticks up to 20 let a late commit show its number instead of -1.
  for (int tick = 1; tick <= 20 && commitsAt < 0; ++tick) {
    rig.clock.advance(5s);
    runTask(rig.controller->refresh(true));
    if (rig.controller->appliedProfile() == UsageProfile::calls) commitsAt = tick;
  }
  EXPECT_EQ(commitsAt, 12);  // 60 s after the first commit; stable since tick 1
  // A failed listing during the session says nothing: the plan in force stays.
  rig.processes.fail = true;
  // Twenty ticks are 100 s, longer than both waits together, so a failed listing mistaken for an
  // empty one would have replaced the calls plan by now.
  for (int tick = 0; tick < 20; ++tick) {
    rig.clock.advance(5s);
    runTask(rig.controller->refresh(true));
  }
  EXPECT_TRUE(rig.controller->active());
  EXPECT_FALSE(rig.controller->error().has_value());
  EXPECT_EQ(rig.controller->appliedProfile(), UsageProfile::calls);
}

TEST(AdaptiveTraffic, ConnectivityThatCannotBeConfirmedRestoresThePolicies) {
  AdaptiveRig rig;
  AdaptiveTrafficController::Configuration conf;
  conf.automatic = true;
  conf.rules = someRules();
  rig.configure(conf);
  rig.processes.running = {"game"};
  // The answer to confirmConnectivity becomes false, so start() has to undo its work and report
  // the failure.
  rig.connected = false;
  runTask(rig.controller->start(true));
  EXPECT_EQ(rig.controller->error(),
            "Bad state: Connectivity could not be confirmed. The temporary traffic policies were "
            "restored.");
  EXPECT_FALSE(rig.controller->active());
  EXPECT_FALSE(rig.controller->recoveryPending());
  EXPECT_TRUE(rig.helper.policies().empty());
  // The failing path must resume monitoring as often as it suspended it, or monitoring would stay
  // off after a refused session.
  EXPECT_EQ(rig.suspended, 1);
  EXPECT_EQ(rig.resumed, 1);
}

TEST(AdaptiveTraffic, AJournalLeftByACrashBlocksNewSessionsUntilStopRestores) {
  AdaptiveRig first;
  AdaptiveTrafficController::Configuration conf;
  conf.automatic = true;
  conf.rules = someRules();
  first.configure(conf);
  first.processes.running = {"game"};
  runTask(first.controller->start(true));
  ASSERT_TRUE(first.controller->active());
  runTask(first.controller->flushPreferences());
  // The process ends without a stop; the next start reads the journal.
  first.build();
  // The helper and the directory survived build(), so the policies are still in force and the
  // journal still lists them. load() has to run before recoveryPending() can tell, and it brings
  // the saved automatic setting back as well.
  runTask(first.controller->load());
  EXPECT_TRUE(first.controller->recoveryPending());
  EXPECT_TRUE(first.controller->automatic());
  runTask(first.controller->start(true));
  EXPECT_EQ(first.controller->error(),
            "Bad state: Restore the previous traffic session before starting another.");
  // This controller started no session of its own; stop() works from the journal and removes the
  // policies that the earlier one left in the helper.
  runTask(first.controller->stop());
  EXPECT_FALSE(first.controller->recoveryPending());
  EXPECT_TRUE(first.helper.policies().empty());
}

TEST(AdaptiveTraffic, DamagedSettingsAloneAreNoPendingRecovery) {
  // Settings this version cannot read (or cannot parse), and no journal: nothing waits to be
  // restored, so a session may start.
  for (const std::string& text :
       {std::string(R"({"version":2,"automatic":true,"selected":"gaming"})"),
        std::string("{\"version\":1,\"sel")}) {
    AdaptiveRig rig;
    writeFileAtomically(rig.dir.file("adaptive-traffic.json"), text);
    rig.build();
    runTask(rig.controller->load());
    EXPECT_FALSE(rig.controller->recoveryPending()) << text;
    EXPECT_EQ(rig.controller->error(),
              "Saved adaptive settings could not be read. No traffic settings were changed.");
    AdaptiveTrafficController::Configuration conf;
    conf.automatic = true;
    conf.rules = someRules();
    rig.configure(conf);
    rig.processes.running = {"game"};
    // The error left by load() must not block this: a valid configuration replaces the unreadable
    // one, and start() goes through.
    runTask(rig.controller->start(true));
    EXPECT_TRUE(rig.controller->active()) << rig.controller->error().value_or("");
    runTask(rig.controller->stop());
  }
}

TEST(AdaptiveTraffic, AnUnreadableJournalStillBlocksNewSessions) {
  AdaptiveRig rig;
  writeFileAtomically(rig.dir.file("traffic-policy-journal.json"), "{\"version\":1,\"poli");
  rig.build();
  runTask(rig.controller->load());
  // Unlike broken settings, a broken journal may stand for policies that are still in force, so
  // recovery stays pending even though no record can be read.
  EXPECT_TRUE(rig.controller->recoveryPending());
  EXPECT_EQ(rig.controller->error(),
            "Saved recovery records could not be read. No traffic settings were changed.");
}

// Sets only the timestamp, relative to the manual clock. The same offset gives the same timestamp
// until the clock is advanced, which is how the test below makes a duplicate.
ConnectionTestResult resultAt(ManualClock& clock, std::chrono::seconds offset) {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(clock.now() + offset);
  return r;
}

TEST(AdaptiveTraffic, RecordingKeepsBoundedListsAndSkipsDuplicatesAndStaleResults) {
  AdaptiveRig rig;
  runTask(rig.controller->load());
  // Thirteen results go in, oldest first, from 13 minutes ago to 1 minute ago. The list holds 12,
  // so the one at -780 s falls out and -720 s becomes the front.
  for (int i = 13; i >= 1; --i)
    rig.controller->record(resultAt(rig.clock, -std::chrono::seconds(i * 60)), "monitor", true);
  ASSERT_EQ(rig.controller->baseline().size(), 12u);
  EXPECT_EQ(rig.controller->baseline().front().result.timestamp,
            resultAt(rig.clock, -720s).timestamp);
  rig.controller->record(resultAt(rig.clock, -60s), "monitor", true);  // the same again
  EXPECT_EQ(rig.controller->baseline().size(), 12u);
  EXPECT_EQ(rig.controller->beforeFor("monitor").size(), 12u);
  rig.clock.advance(25min);
  // The twelve results are now 26 to 37 minutes old. Those of 26, 27, 28, 29 and 30 minutes
  // remain, so the limit itself still counts; savedBeforeFor() applies no such age limit.
  EXPECT_EQ(rig.controller->beforeFor("monitor").size(), 5u);  // within 30 min of now
  EXPECT_EQ(rig.controller->savedBeforeFor("monitor").size(), 12u);

  AdaptiveTrafficController::Configuration conf;
  conf.automatic = true;
  rig.configure(conf);
  // Nothing is running and there are no rules, yet an automatic session starts with an empty plan,
  // where the manual one in the first test is refused.
  runTask(rig.controller->start(true));
  ASSERT_TRUE(rig.controller->active());
  rig.controller->record(resultAt(rig.clock, -1s), "monitor", false);  // before the session
  rig.controller->record(resultAt(rig.clock, 10s), "monitor", false);
  EXPECT_EQ(rig.controller->afterFor("monitor").size(), 1u);
}

TEST(AdaptiveTraffic, SettingsPersistAndRefuseBadValues) {
  AdaptiveRig rig;
  runTask(rig.controller->load());
  AdaptiveTrafficController::Configuration bad;
  // configure() throws on values out of range and on two rules for one executable, instead of
  // correcting them.
  bad.uploadLimitMbps = 0;
  EXPECT_THROW(rig.configure(bad), TrafficFailure);
  AdaptiveTrafficController::Configuration dup;
  dup.rules = std::vector<ApplicationTrafficRule>{{"a.exe", UsageProfile::gaming, true},
                                                  {"a.exe", UsageProfile::calls, true}};
  EXPECT_THROW(rig.configure(dup), TrafficFailure);
  AdaptiveTrafficController::Configuration good;
  good.limitBackgroundUploads = true;
  good.uploadLimitMbps = 7;
  good.selected = UsageProfile::streaming;
  good.rules = someRules();
  rig.configure(good);
  runTask(rig.controller->flushPreferences());
  const std::string written = readFileCapped(rig.dir.file("adaptive-traffic.json")).value_or("");
  // rfind with position 0 tests for a prefix, so the order of the fields is fixed up to "selected"
  // and the rules after it are left to the reload below.
  EXPECT_EQ(
      written.rfind(R"({"version":1,"automatic":false,"markPriority":true,"recognizeGames":true,)"
                    R"("limitBackgroundUploads":true,"uploadLimitMbps":7,"selected":"streaming",)",
                    0),
      0u)
      << written;
  rig.build();
  runTask(rig.controller->load());
  EXPECT_EQ(rig.controller->uploadLimitMbps(), 7);
  EXPECT_EQ(rig.controller->rules(), someRules());

  // A file is treated more gently than configure(): 5000 Mbps is out of range and falls back to
  // the default 5, the 40 rules are cut to the first 32, and no error is reported.
  Json many = {
      {"version", 1}, {"uploadLimitMbps", 5000}, {"selected", "gaming"}, {"rules", Json::array()}};
  for (int i = 0; i < 40; ++i)
    many["rules"].push_back({{"executable", "a" + std::to_string(i) + ".exe"},
                             {"profile", "gaming"},
                             {"enabled", true}});
  writeFileAtomically(rig.dir.file("adaptive-traffic.json"), many.dump());
  rig.build();
  runTask(rig.controller->load());
  EXPECT_EQ(rig.controller->uploadLimitMbps(), 5);
  EXPECT_EQ(rig.controller->rules().size(), 32u);
  EXPECT_FALSE(rig.controller->error().has_value());
}

}  // namespace
}  // namespace lanternwick
