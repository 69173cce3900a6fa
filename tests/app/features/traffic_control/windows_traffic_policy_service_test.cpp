/*
 * Checks how WindowsTrafficPolicyService changes QoS policies without losing track of its own. A
 * replace looks at the existing policies, records the new ones in a journal file and only then
 * creates them; restore uses that journal to remove what is recorded and unchanged. The journal
 * and the helper's policies are therefore checked together, in success, refusal, outside edits and
 * failed creation. One test takes the PowerShell route used when the helper gives no status. The
 * kill trials run the same changes in a child process, end it at a random moment and expect
 * restore to clean up from the files alone.
 */
#include "app/features/traffic_control/windows_traffic_policy_service.h"
#include "app/core/kept_aside_file.h"
#include "app/features/traffic_control/traffic_failure.h"
#include "fake_traffic_helper.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace lanternwick {
namespace {

using test::runTask;
using test::ScriptedStep;

// Each source starts at 1, so a test can name its policies beforehand: the first ends in 01, the
// second in 02. The number is stored in the lambda and needs `mutable` to count on.
PolicyNameSource countingHex() {
  return [n = 0]() mutable {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%032x", ++n);
    return std::string(buf);
  };
}

// `service` is built from the three members above it, and members are initialised in the order of
// their declaration, so it has to stay last.
struct PolicyRig {
  explicit PolicyRig(std::filesystem::path store = {})
      : helper(std::move(store)),
        service(helper, runner, dir.file("traffic-policy-journal.json"), countingHex()) {}
  // Turns the outcome of a task into text: the message a user would see, or "ok". The exception
  // surfaces when runTask waits for the task, so that call has to be inside the try block.
  std::string failureOf(QCoro::Task<void> task) {
    try {
      runTask(std::move(task));
    } catch (const std::exception& e) {
      return trafficDisplayText(e);
    }
    return "ok";
  }
  test::TempDir dir;
  test::FakeTrafficHelper helper;
  test::ScriptedCommandRunner runner;
  WindowsTrafficPolicyService service;
};

std::vector<TrafficPolicySpec> gameAndSteam() {
  // One policy only marks packets and the other also limits the rate, so both kinds of record go
  // through the journal.
  return {TrafficPolicySpec("game.exe", 40, std::nullopt),
          TrafficPolicySpec("steam.exe", 8, 5'000'000)};
}

int ownedCount(test::FakeTrafficHelper& helper) {
  int n = 0;
  // Adds 1 for each name that begins with the prefix, since a true comparison counts as 1.
  for (const auto& [name, r] : helper.policies()) n += name.rfind("lanternwick-adaptive-", 0) == 0;
  return n;
}

TEST(TrafficPolicyService, ReplaceJournalsFirstAndRestoreRemovesOnlyItsOwn) {
  PolicyRig rig;
  Json foreign = {{"name", "someone-else"},
                  {"executable", "C:\\x\\other.exe"},
                  {"dscp", 10},
                  {"uploadBitsPerSecond", 0},
                  {"precedence", 5},
                  {"protocol", 0},
                  {"network", 7}};
  // This policy covers another program, so it does not block the change; it is there to show what
  // restore leaves alone.
  rig.helper.putForeign(foreign);
  runTask(rig.service.replace(gameAndSteam(), true));
  EXPECT_EQ(ownedCount(rig.helper), 2);
  auto pending = runTask(rig.service.pendingRecovery());
  ASSERT_EQ(pending.size(), 2u);
  // pendingRecovery reads the journal back, and its records keep the order of the specs.
  EXPECT_EQ(pending[0].name, "lanternwick-adaptive-00000000000000000000000000000001");
  EXPECT_EQ(pending[1].uploadBitsPerSecond, 5'000'000);

  // A replace takes away everything from the previous one, steam.exe included, even though the new
  // list only mentions game.exe. The surviving policy ends in 03, because names are generated
  // afresh and not reused for the same program.
  runTask(rig.service.replace({TrafficPolicySpec("game.exe", 46, std::nullopt)}, true));
  pending = runTask(rig.service.pendingRecovery());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].name, "lanternwick-adaptive-00000000000000000000000000000003");
  EXPECT_EQ(ownedCount(rig.helper), 1);

  runTask(rig.service.restore());
  EXPECT_TRUE(runTask(rig.service.pendingRecovery()).empty());
  EXPECT_EQ(rig.helper.policies().size(), 1u);  // the foreign one stays
}

TEST(TrafficPolicyService, RefusesBeforeTouchingAnything) {
  PolicyRig rig;
  EXPECT_EQ(rig.failureOf(rig.service.replace(gameAndSteam(), false)),
            "Bad state: Application traffic changes require explicit opt-in and a build that "
            "permits system writes.");
  std::vector<TrafficPolicySpec> many;
  // 33 is one more than the service accepts.
  for (int i = 0; i < 33; ++i)
    many.emplace_back("app" + std::to_string(i) + ".exe", 8, std::nullopt);
  EXPECT_EQ(rig.failureOf(rig.service.replace(many, true)),
            "Invalid argument(s): Use at most 32 unique application policies.");
  // The names differ only in case and are one program once normalised, so they count as
  // duplicates.
  EXPECT_EQ(rig.failureOf(rig.service.replace({TrafficPolicySpec("game.exe", 8, std::nullopt),
                                               TrafficPolicySpec("GAME.exe", 40, std::nullopt)},
                                              true)),
            "Invalid argument(s): Use at most 32 unique application policies.");
  // The arguments are checked before the helper is asked and before the journal is written; a
  // refusal leaves no trace to clean up.
  EXPECT_TRUE(rig.helper.requests.empty());
  EXPECT_FALSE(std::filesystem::exists(rig.dir.file("traffic-policy-journal.json")));
  EXPECT_EQ(rig.failureOf(rig.service.replace(gameAndSteam(), true)), "ok");  // flag not left set
}

TEST(TrafficPolicyService, ForeignPoliciesThatMayCoverAProgramBlockIt) {
  // A foreign policy is compared by the file name at the end of its path, without regard to case
  // and with either kind of slash. Wildcards are applied: ga?e.exe matches game.exe. A null
  // executable restricts nothing and so may cover any program.
  struct Case {
    Json executable;
    std::string outcome;
  } cases[] = {
      {"C:\\Games\\Game.EXE",
       "Bad state: An existing QoS policy may cover game.exe. Lanternwick will not override it."},
      {"d:/games/game.exe",
       "Bad state: An existing QoS policy may cover game.exe. Lanternwick will not override it."},
      {"C:\\Games\\other.exe", "ok"},
      {"",
       "Bad state: An existing QoS policy may cover game.exe. Lanternwick will not override it."},
      {nullptr,
       "Bad state: An existing QoS policy may cover game.exe. Lanternwick will not override it."},
      {"C:\\*\\ga?e.exe",
       "Bad state: An existing QoS policy may cover game.exe. Lanternwick will not override it."},
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps one foreign policy from blocking the next.
    PolicyRig rig;
    rig.helper.putForeign({{"name", "foreign"},
                           {"executable", c.executable},
                           {"dscp", 1},
                           {"uploadBitsPerSecond", 0},
                           {"precedence", 1},
                           {"protocol", 0},
                           {"network", 7}});
    EXPECT_EQ(
        rig.failureOf(rig.service.replace({TrafficPolicySpec("game.exe", 40, std::nullopt)}, true)),
        c.outcome)
        << c.executable.dump();
  }
}

TEST(TrafficPolicyService, AnEditedRecordedPolicyIsLeftAloneAndReported) {
  PolicyRig rig;
  runTask(rig.service.replace(gameAndSteam(), true));
  // The first policy by name is the one ending in 01, for game.exe. Writing it back under its own
  // name with DSCP 0 instead of 40 imitates an edit made outside the program.
  auto edited = rig.helper.policies().begin()->second;
  edited["dscp"] = 0;
  rig.helper.putForeign(edited);
  // replace would have to remove the recorded policies first, and it refuses as a whole when one
  // no longer matches its record.
  EXPECT_EQ(rig.failureOf(rig.service.replace(gameAndSteam(), true)),
            "Bad state: A recorded traffic policy was changed outside Lanternwick. Review it "
            "before continuing.");
  // restore goes further: it removes what still matches and then reports the rest.
  EXPECT_EQ(rig.failureOf(rig.service.restore()),
            "Bad state: Some traffic policies could not be restored: Bad state: A recorded policy "
            "was edited externally; it was left untouched.");
  EXPECT_EQ(runTask(rig.service.pendingRecovery()).size(), 2u);  // kept for a later restore
  EXPECT_EQ(ownedCount(rig.helper), 1);  // the unchanged one is gone, the edited one stays
}

TEST(TrafficPolicyService, AFailedCreationCleansUpAndEmptiesTheJournal) {
  PolicyRig rig;
  // The journal is written before the first creation, so a refused creation leaves records of
  // policies that do not exist. They have to be taken out again, or a later start would try to
  // recover them.
  rig.helper.refuseSet = HelperFailure{"windows_refused", "Windows refused the policy."};
  EXPECT_EQ(rig.failureOf(rig.service.replace(gameAndSteam(), true)),
            "Bad state: Windows refused the policy.");
  EXPECT_TRUE(runTask(rig.service.pendingRecovery()).empty());
  EXPECT_EQ(ownedCount(rig.helper), 0);
}

TEST(TrafficPolicyService, JournalsThatCannotBeReadAreFailures) {
  const std::string unreadable = "FormatException: The traffic recovery journal cannot be read.";
  // Two journals have the wrong shape at the top, one has an unknown version, and two carry script
  // text in a name or an executable. The last two matter because journal values can end up in
  // PowerShell scripts, so they are checked on reading as strictly as user input.
  const std::string cases[] = {
      R"({"version":2,"policies":[]})",
      R"({"version":1})",
      R"([1])",
      R"({"version":1,"policies":[{"name":"lanternwick-adaptive-x';Remove-NetQosPolicy *;'","executable":"game.exe","dscp":1,"uploadBitsPerSecond":null}]})",
      R"({"version":1,"policies":[{"name":"lanternwick-adaptive-00000000000000000000000000000001","executable":"x$(calc).exe","dscp":1,"uploadBitsPerSecond":null}]})",
  };
  for (const auto& text : cases) {
    PolicyRig rig;
    std::filesystem::create_directories(rig.dir.path());
    writeFileAtomically(rig.dir.file("traffic-policy-journal.json"), text);
    // failureOf takes a task without a result, so this coroutine awaits pendingRecovery and drops
    // the records.
    EXPECT_NE(rig.failureOf([](WindowsTrafficPolicyService& s) -> QCoro::Task<void> {
      co_await s.pendingRecovery();
    }(rig.service)),
              "ok")
        << text;
  }
  PolicyRig rig;
  writeFileAtomically(rig.dir.file("traffic-policy-journal.json"),
                      R"({"version":2,"policies":[]})");
  EXPECT_EQ(rig.failureOf(rig.service.restore()), unreadable);
}

// Another writer spoils the journal while a change is under way: the next journal write keeps what
// it found aside instead of writing over it, and a journal that cannot be read is never written
// over at all.
class JournalSpoilingHelper final : public test::FakeTrafficHelper {
 public:
  JournalSpoilingHelper(std::filesystem::path journal, std::string text)
      : journal_(std::move(journal)), text_(std::move(text)) {}
  QCoro::Task<std::optional<HelperFailure>> setPolicy(HelperPolicyRequest p) override {
    // The temporary stream closes at the end of this statement, so the spoiled text is on disk
    // before the policy is created. It lands after the journal write that precedes the creation
    // and before the one that follows it.
    std::ofstream(journal_, std::ios::binary | std::ios::trunc) << text_;
    co_return co_await FakeTrafficHelper::setPolicy(std::move(p));
  }

 private:
  std::filesystem::path journal_;
  std::string text_;
};

TEST(TrafficPolicyService, AJournalItsReaderRefusesIsKeptAsideNotWrittenOver) {
  test::TempDir dir;
  const auto journal = dir.file("traffic-policy-journal.json");
  // JSON that breaks off inside a name, as a half-finished write would leave it.
  const std::string spoiled = R"({"version":1,"policies":[{"name":"lanternwick-adaptive-0000)";
  JournalSpoilingHelper helper(journal, spoiled);
  test::ScriptedCommandRunner runner;
  WindowsTrafficPolicyService service(helper, runner, journal, countingHex());
  // The change still succeeds: the service knows its policies from memory and writes a sound
  // journal again, which the next line reads.
  runTask(service.replace({TrafficPolicySpec("game.exe", 46, std::nullopt)}, true));
  EXPECT_EQ(runTask(service.pendingRecovery()).size(), 1u);
  // The first copy kept aside gets the number 1 after the prefix, and it must equal the spoiled
  // text byte for byte.
  const auto copy = dir.file(keptAsidePrefix(journal) + "1");
  std::ifstream in(copy, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), spoiled);

  // Unreadable now: every change stops, and the file stays exactly as it is.
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << spoiled;
  PolicyRig rig;
  // The second rig has its own directory, so the spoiled journal is copied to where its service
  // looks.
  std::filesystem::copy_file(journal, rig.dir.file("traffic-policy-journal.json"));
  const std::string unreadable = "FormatException: The traffic recovery journal cannot be read.";
  EXPECT_EQ(rig.failureOf(rig.service.restore()), unreadable);
  EXPECT_EQ(rig.failureOf(rig.service.replace(gameAndSteam(), true)), unreadable);
  std::ifstream after(rig.dir.file("traffic-policy-journal.json"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), spoiled);
  // The journal is read before the helper is asked for anything. Going on without it could leave
  // recorded policies behind with nothing to find them by.
  EXPECT_TRUE(rig.helper.requests.empty());
}

// Without the helper the NetQos cmdlets run; only generated names, validated names and integers
// appear in the scripts.
TEST(TrafficPolicyService, ThePowerShellRouteBuildsScriptsFromCheckedValuesOnly) {
  PolicyRig rig;
  // A helper that gives no status sends the service to PowerShell.
  rig.helper.statusAnswer.reset();
  const std::string name = "lanternwick-adaptive-00000000000000000000000000000001";
  // The answers are used up in the order they are added, so they have to follow the calls of a
  // replace: inspect, create, inspect again.
  rig.runner.then(ScriptedStep::answer(0, ""));  // inspect: nothing
  rig.runner.then(ScriptedStep::answer(0, ""));  // create
  // The second inspection reports the policy with the values that the create script carries, such
  // as precedence 20 and DSCP 8.
  rig.runner.then(ScriptedStep::answer(
      0,
      R"({"name":")" + name +
          R"(","executable":"steam.exe","dscp":8,"uploadBitsPerSecond":5000000,"precedence":20,"protocol":0,"network":7})"));
  runTask(rig.service.replace({TrafficPolicySpec("Steam.exe", 8, 5'000'000)}, true));
  ASSERT_EQ(rig.runner.calls.size(), 3u);
  // The script is the last argument. It holds steam.exe although the spec said Steam.exe, so it is
  // the normalised name that reaches PowerShell.
  const std::string& create = rig.runner.calls[1].arguments.back();
  EXPECT_NE(
      create.find(
          "New-NetQosPolicy -Name '" + name +
          "' -PolicyStore ActiveStore -NetworkProfile All -Precedence 20 "
          "-IPProtocolMatchCondition Both -AppPathNameMatchCondition 'steam.exe' "
          "-DSCPAction 8 -ThrottleRateActionBitsPerSecond 5000000 -ErrorAction Stop | Out-Null"),
      std::string::npos)
      << create;
  EXPECT_EQ(rig.runner.calls[1].executable, "powershell.exe");
  EXPECT_EQ(rig.runner.calls[1].timeout, std::chrono::seconds(20));

  // This answers the inspection that restore makes first. Since the state of the policies is then
  // unknown, restore reports the failure.
  rig.runner.then(ScriptedStep::answer(1, ""));  // inspect fails: non-zero exit
  EXPECT_EQ(rig.failureOf(rig.service.restore()),
            "Bad state: Some traffic policies could not be restored: Bad state: Windows could not "
            "complete the QoS operation. Administrator permission or a supported Windows edition "
            "may be required.");
}

TEST(TrafficPolicySpec, ValidatesInOrder) {
  const auto failure = [](std::string exe, std::optional<int> dscp,
                          std::optional<std::int64_t> up) {
    try {
      TrafficPolicySpec spec(std::move(exe), dscp, up);
      return std::string("ok");
    } catch (const TrafficFailure& f) {
      return f.displayText();
    }
  };
  // The name and the DSCP are both bad here, and the name is reported, so it is checked first.
  EXPECT_EQ(failure("x'; calc; '.exe", 99, std::nullopt).rfind("FormatException: ", 0), 0u);
  // DSCP is a six-bit field, so 63 is the largest value and 64 the first refused.
  EXPECT_EQ(failure("game.exe", 64, std::nullopt), "Invalid argument(s): Invalid DSCP");
  // The rate may run from 64'000 to 10'000'000'000; both refused values miss it by one.
  EXPECT_EQ(failure("game.exe", std::nullopt, 63'999), "Invalid argument(s): Invalid upload limit");
  EXPECT_EQ(failure("game.exe", std::nullopt, 10'000'000'001),
            "Invalid argument(s): Invalid upload limit");
  EXPECT_EQ(failure("game.exe", std::nullopt, std::nullopt), "Invalid argument(s): Empty policy");
  // A DSCP of 0 counts as a value and not as a missing one, and 64'000 is itself allowed.
  EXPECT_EQ(failure("game.exe", 0, 64'000), "ok");
}

// ---- Kill trials: the process dies at an arbitrary step of a change; the next start reads the
// journal and takes back every owned policy, whatever it had got to.

constexpr const char* kTrialDir = "LANTERNWICK_POLICY_KILL_TRIAL_DIR";

// The child's part: disabled, so that it runs only where the trial below starts it.
TEST(TrafficPolicyKillTrial, DISABLED_ChildChangesPoliciesUntilKilled) {
  // The parent passes its directory through the environment. Without it there is no store to work
  // on, and the endless loop below must not start.
  const char* dir = std::getenv(kTrialDir);
  ASSERT_NE(dir, nullptr) << "run by the kill trial only";
  // This store is a file, so the policies outlive the process as real ones would, and the parent
  // can look at them afterwards.
  test::FakeTrafficHelper helper(std::filesystem::path(dir) / "store.json");
  test::ScriptedCommandRunner runner;
  WindowsTrafficPolicyService service(helper, runner, std::filesystem::path(dir) / "journal.json");
  std::printf("looping\n");
  // Output to a pipe is buffered, and the killed process would never write it out; the flush hands
  // the line to the parent at once.
  std::fflush(stdout);
  // Two policies, then one, then none, over and over, so a kill can fall into creating, replacing
  // or plain removing.
  const std::vector<std::vector<TrafficPolicySpec>> plans = {
      gameAndSteam(), {TrafficPolicySpec("game.exe", 46, std::nullopt)}, {}};
  for (int i = 0;; ++i)
    runTask(service.replace(plans[static_cast<std::size_t>(i) % plans.size()], true));
}

TEST(TrafficPolicyKillTrial, EveryCrashPointRecoversAtTheNextStart) {
  const QString self = QCoreApplication::applicationFilePath();
  // The moment of the kill is random, so several trials are needed to hit different steps.
  for (int trial = 0; trial < 12; ++trial) {
    test::TempDir dir;
    // The foreign policy is in the store before the child starts, so the check at the end also
    // shows that neither the child nor the recovery removed it.
    test::FakeTrafficHelper before(dir.file("store.json"));
    before.putForeign({{"name", "foreign"},
                       {"executable", "C:\\other.exe"},
                       {"dscp", 1},
                       {"uploadBitsPerSecond", 0},
                       {"precedence", 1},
                       {"protocol", 0},
                       {"network", 7}});
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kTrialDir), QString::fromStdString(dir.path().string()));
    // With the sharding variables inherited, the child could assign its only test to another shard
    // and run nothing.
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    env.remove(QStringLiteral("GTEST_OUTPUT"));  // the killed child leaves no report of its own
    child.setProcessEnvironment(env);
    // The child is this same program, narrowed to the disabled test, which runs only with the
    // extra flag.
    child.start(
        self,
        {QStringLiteral("--gtest_also_run_disabled_tests"),
         QStringLiteral(
             "--gtest_filter=TrafficPolicyKillTrial.DISABLED_ChildChangesPoliciesUntilKilled")});
    // Waits for the child's first output, so that the delay below does not run out while the
    // process is still being created.
    ASSERT_TRUE(child.waitForReadyRead(60'000));
    // Between 5 and 204 ms, as bounded(200) gives 0 to 199.
    QThread::msleep(static_cast<unsigned long>(5 + QRandomGenerator::global()->bounded(200)));
    child.kill();
    // A child left running would keep changing the store under the checks below and, holding
    // the handles it inherited, keep the test runner waiting after this program ends.
    ASSERT_TRUE(child.waitForFinished(60'000))
        << "trial " << trial << ": the child outlived kill()";

    // Reads the store again as the dead child left it, just as a new start of the program would.
    test::FakeTrafficHelper after(dir.file("store.json"));
    test::ScriptedCommandRunner runner;
    WindowsTrafficPolicyService service(after, runner, dir.file("journal.json"));
    // This works only if the journal names a policy before that policy exists. In the other order
    // a kill between the two steps would leave an owned policy that no record mentions, and the
    // count below would be 2.
    runTask(service.restore());
    EXPECT_TRUE(runTask(service.pendingRecovery()).empty()) << "trial " << trial;
    const auto left = after.policies();
    EXPECT_EQ(left.size(), 1u) << "trial " << trial;
    EXPECT_TRUE(left.contains("foreign"));
  }
}

}  // namespace
}  // namespace lanternwick
