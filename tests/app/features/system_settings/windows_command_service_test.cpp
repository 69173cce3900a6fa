// The command service against a scripted Windows: what it runs, in which order, and what it
// makes of each answer, including failures at capture, apply, verify and put back.

#include "app/features/system_settings/windows_command_service.h"

#include "tests/support/run_task.h"
#include "tests/support/scripted_command_runner.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::ScriptedStep;

// A braced GUID, the target form that per-adapter captures need. It serves both as the targetId in
// scripted answers and as the argument expected in the apply and restore commands.
const std::string kAdapter = "{11111111-2222-3333-4444-555555555555}";

// Builds a row that recommends enable. The label is the id behind "Setting ", and error texts
// differ in which one they quote: a failed command says "Failed applying Setting win-eee", a
// failed verification says "Could not verify win-rss".
SettingRecommendation commandRow(const std::string& id) {
  return {id, "Setting " + id, SettingState::enable};
}

// Builds the capture a successful read should give. The state is worked out in its own statement
// because the next one moves value away; parsing after that would read a moved-from string.
DetectedSetting captured(std::string value, std::optional<std::string> target = {}) {
  const SettingState state = parseDetectOutput(value);
  return {std::move(value), state, std::move(target), true};
}

// The runner is declared before the service because members are built in declaration order and the
// service is constructed from it.
struct CommandRig {
  test::ScriptedCommandRunner runner;
  WindowsCommandService service{runner, "C:\\Program Files\\Lanternwick\\Lanternwick.exe"};

  // Leaves the timeout out so that a recorded call compares equal to the spec an operation builds;
  // timeouts are checked separately. The at() calls throw on an index past the recorded calls.
  WindowsProcessSpec call(std::size_t i) const {
    return {runner.calls.at(i).executable, runner.calls.at(i).arguments};
  }
};

// The id must be in the catalogue, since the lookup result is dereferenced without a check.
const WindowsLocalOperation& localOp(const char* id) {
  return *windowsLocalOperation(id);
}

// The rows pin where near neighbours part. "0" and "1" are a plain off and on, while "2" and "256"
// give depends. "Enabled" and "Disabled" also count inside longer text, as in "Rx & Tx Enabled".
// "Normal" is unknown although "CUBIC", also a bare word, is depends.
TEST(WindowsCommandServiceTest, ParsesDetectOutputByItsRules) {
  const std::vector<std::pair<std::string, SettingState>> cases = {
      {"MISSING", SettingState::unknown},
      {"", SettingState::unknown},
      {"1", SettingState::enable},
      {"Enabled", SettingState::enable},
      {"0", SettingState::disable},
      {"False", SettingState::disable},
      {"Rx & Tx Enabled", SettingState::enable},
      {"Disabled entirely", SettingState::disable},
      {"CUBIC", SettingState::depends},
      {"256", SettingState::depends},
      {"2", SettingState::depends},
      {"Normal", SettingState::unknown},
      {"Auto Negotiation", SettingState::unknown},
      {"[{\"id\":\"a\"}]", SettingState::unknown},
  };
  // Streaming the text names the failing row, which the two enum values alone would not.
  for (const auto& [text, state] : cases) EXPECT_EQ(parseDetectOutput(text), state) << text;
}

// Six rows meet five scripted answers. The answers are handed out in call order, so each must
// stand at the position of its row, and win-x takes none.
TEST(WindowsCommandServiceTest, DetectsEachSettingAndMarksUnusableCapturesNotCaptured) {
  CommandRig rig;
  // The trailing line break must not reach the capture: the expected raw value below is "1".
  rig.runner.then(ScriptedStep::answer(0, "1\r\n"));    // game mode
  rig.runner.then(ScriptedStep::answer(0, "MISSING"));  // rss
  // An adapter read answers with JSON that holds both the adapter and the value. The capture
  // splits them: "Enabled" becomes the raw value and the GUID the target, which a later write
  // needs to reach the same adapter.
  rig.runner.then(
      ScriptedStep::answer(0, "{\"targetId\":\"" + kAdapter + "\",\"value\":\"Enabled\"}"));  // eee
  rig.runner.then(
      ScriptedStep::answer(0, "{\"targetId\":\"not a guid\",\"value\":\"Enabled\"}"));  // lso
  rig.runner.then(ScriptedStep::timedOut());                                            // metered
  const std::vector rows = {commandRow("win-game-mode"), commandRow("win-rss"),
                            commandRow("win-eee"),       commandRow("win-lso"),
                            commandRow("win-metered"),   commandRow("win-x")};
  const CaptureMap capture = test::runTask(rig.service.detectSettings(rows));
  // Every requested row gets an entry, even one that was not captured, so the at() lookups below
  // cannot throw.
  ASSERT_EQ(capture.size(), 6U);
  EXPECT_EQ(capture.at("win-game-mode"), captured("1"));
  EXPECT_FALSE(capture.at("win-rss").captured);  // only the registry settings can put MISSING back
  EXPECT_EQ(capture.at("win-eee"), captured("Enabled", kAdapter));
  EXPECT_FALSE(capture.at("win-lso").captured);  // a target that is not a GUID
  EXPECT_FALSE(capture.at("win-metered").captured);
  EXPECT_FALSE(capture.at("win-x").captured);  // not in the catalogue: nothing runs
  // This has to be an ASSERT, because calls[4] below is read without a bounds check.
  ASSERT_EQ(rig.runner.calls.size(), 5U);
  // Five at once, started in list order; the metered read runs its script unwrapped.
  EXPECT_EQ(rig.call(0), localOp("win-game-mode").detect());
  // rfind with start position 0 can match only at the beginning, so this is a starts-with test.
  EXPECT_EQ(rig.runner.calls[4].arguments.back().rfind("$v=(Get-ItemProperty", 0), 0U);
  for (const auto& call : rig.runner.calls) EXPECT_EQ(call.timeout, std::chrono::seconds(15));
  // An empty list must give an empty map; the script has no answers left for a further call.
  EXPECT_TRUE(test::runTask(rig.service.detectSettings({})).empty());
}

// Checks the parsing helpers directly, without a runner. The first case is a registry query line
// whose hexadecimal number is kept as decimal text: 0x1f is 1 * 16 + 15, so the capture holds
// "31".
TEST(WindowsCommandServiceTest, ReadsRegistryHexAndPerInterfaceCaptures) {
  EXPECT_EQ(detectedFromLocalResult({0, "    AutoGameModeEnabled    REG_DWORD    0x1f\r\n", ""}),
            captured("31"));
  // The exit code outranks the output: "1" would be a usable value, but exit code 1 makes it not
  // captured.
  EXPECT_FALSE(detectedFromLocalResult({1, "1", "denied"}).captured);
  // Valid JSON is not enough. With an empty value and the target "x" the result is not captured.
  EXPECT_FALSE(detectedFromLocalResult({0, "{\"targetId\":\"x\",\"value\":\"\"}", ""}).captured);
  // A lone object, not wrapped in an array, is read as a list of one; PowerShell's ConvertTo-Json
  // can print a single item this way. MISSING stays as text, so a restore can tell an absent value
  // from a number.
  EXPECT_EQ(nagleEntriesOf("{\"id\":\"{AB}\",\"ack\":\"1\",\"nodelay\":\"MISSING\"}"),
            (std::vector<NagleEntry>{{"{AB}", "1", "MISSING"}}));
  try {
    // The entry has an id and ack but no nodelay. It must throw instead of being filled with a
    // default, as a guessed value could later be written back.
    nagleEntriesOf("[{\"id\":\"{AB}\",\"ack\":\"1\"}]");
    ADD_FAILURE() << "an entry without nodelay was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Invalid interface capture");
  }
}

// Runs each capture through both validateCapture and capturableRows, which must agree: a capture
// that passes keeps its row, and one that is refused throws and loses its row.
TEST(WindowsCommandServiceTest, ValidatesCapturesBeforeAnythingRuns) {
  CommandRig rig;
  struct Case {
    const char* id;
    DetectedSetting capture;
    // Holds the exact text expected from the exception, not just a part of it.
    const char* refusal;  // empty: accepted
  };
  // The same capture can pass for one setting and fail for another. MISSING is fine for
  // win-game-mode but not for win-rss, and a read that captured nothing is refused for win-rss yet
  // accepted for win-metered. For win-registry-nagle an empty list passes, as does a lone object,
  // but an ack of "x" does not. win-eee needs a target beside its value.
  const std::vector<Case> cases = {
      {"win-game-mode", captured("MISSING"), ""},
      {"win-delivery-opt", captured("MISSING"), ""},
      {"win-rss", captured("MISSING"),
       "Could not capture Setting win-rss. No settings were changed."},
      {"win-rss", DetectedSetting::notCaptured(),
       "Could not capture Setting win-rss. No settings were changed."},
      {"win-registry-nagle", captured("[]"), ""},
      {"win-registry-nagle", captured("{\"id\":\"ab\",\"ack\":\"1\",\"nodelay\":\"1\"}"), ""},
      {"win-registry-nagle", captured("[{\"id\":\"ab\",\"ack\":\"x\",\"nodelay\":\"1\"}]"),
       "Invalid Nagle restore entry."},
      {"win-eee", captured("Enabled"),
       kAdapter.empty() ? ""
                        : "This backup has no valid adapter or power-plan identity. Capture a new "
                          "backup before applying changes."},
      {"win-eee", captured("Enabled", kAdapter), ""},
      {"win-tcp-autotuning", captured("normal"), "Invalid restore value for win-tcp-autotuning."},
      {"win-metered", DetectedSetting::notCaptured(), ""},
  };
  for (const auto& c : cases) {
    // Several cases share an id, so the trace adds the raw value to tell them apart.
    SCOPED_TRACE(std::string(c.id) + " " + c.capture.rawValue);
    const std::vector rows{commandRow(c.id)};
    const CaptureMap capture{{c.id, c.capture}};
    // A first character of '\0' means an empty string, so this branch takes the accepted cases.
    if (*c.refusal == '\0') {
      EXPECT_NO_THROW(rig.service.validateCapture(rows, capture));
      // With one row going in, a size of 1 means that the row was kept.
      EXPECT_EQ(rig.service.capturableRows(rows, capture).size(), 1U);
    } else {
      try {
        rig.service.validateCapture(rows, capture);
        ADD_FAILURE() << "accepted";
      } catch (const std::exception& error) {
        // Catching std::exception leaves the exception type open; only the message is fixed here.
        EXPECT_EQ(std::string(error.what()), c.refusal);
      }
      EXPECT_TRUE(rig.service.capturableRows(rows, capture).empty());
    }
  }
  // Checked once after all cases: neither accepting nor refusing a capture may start a command.
  EXPECT_TRUE(rig.runner.calls.empty());
}

// Four rows lead to eight calls: two for win-rss, four for win-tcp-autotuning (write, read,
// restore, confirm) and two for win-congestion-control. win-game-mode was captured as "1", which
// already is the recommended enable, so it causes none. The result lists the ids that were put
// back, and one failed row does not make the whole apply throw.
TEST(WindowsCommandServiceTest, ApplyPutsAFailedWriteBackAtOnceAndGoesOn) {
  CommandRig rig;
  const std::vector rows = {commandRow("win-rss"), commandRow("win-tcp-autotuning"),
                            commandRow("win-congestion-control"), commandRow("win-game-mode")};
  const CaptureMap capture = {{"win-rss", captured("Disabled")},
                              {"win-tcp-autotuning", captured("Disabled")},
                              {"win-congestion-control", captured("CUBIC")},
                              {"win-game-mode", captured("1")}};  // already recommended
  rig.runner.then(ScriptedStep::answer(0));                       // rss write
  rig.runner.then(ScriptedStep::answer(0, "Enabled"));            // rss read-back
  rig.runner.then(ScriptedStep::answer(1, "", "Access denied"));  // autotuning write fails
  // A failed write may still have changed something, so the put back reads first. "Normal" differs
  // from the captured "Disabled", hence the restore that follows.
  rig.runner.then(ScriptedStep::answer(0, "Normal"));             // put back: not there yet
  rig.runner.then(ScriptedStep::answer(0));                       // put back: restore
  // The restore is trusted only after another read shows the captured value again.
  rig.runner.then(ScriptedStep::answer(0, "Disabled"));           // put back: confirmed
  rig.runner.then(ScriptedStep::answer(0));                       // congestion write
  rig.runner.then(ScriptedStep::answer(0, "BBR2"));               // congestion read-back
  const auto putBack = test::runTask(rig.service.applyRecommendations(rows, capture));
  EXPECT_EQ(putBack, std::vector<std::string>{"win-tcp-autotuning"});
  // Fixes the total, so an extra command for win-game-mode would show up here, and makes the index
  // checks below meaningful.
  ASSERT_EQ(rig.runner.calls.size(), 8U);
  EXPECT_EQ(rig.call(0), localOp("win-rss").apply());
  EXPECT_EQ(rig.call(1), localOp("win-rss").detect());
  EXPECT_EQ(rig.call(2), localOp("win-tcp-autotuning").apply());
  // Index 4 is the restore; 3 and 5 are the put back's reads before and after it. The argument is
  // the captured text, not a fixed default.
  EXPECT_EQ(rig.call(4), localOp("win-tcp-autotuning").restore("Disabled"));
  // The row after the failed one still gets its own write, straight after the put back is
  // confirmed.
  EXPECT_EQ(rig.call(6), localOp("win-congestion-control").apply());
}

// When no row could be changed, apply throws instead of returning a list of ids. Exit code 0 is
// not taken as success here: the read-back decides.
TEST(WindowsCommandServiceTest, ApplyFailsWhenNothingCouldBeWritten) {
  CommandRig rig;
  const std::vector rows = {commandRow("win-rss"), commandRow("win-tcp-autotuning")};
  const CaptureMap capture = {{"win-rss", captured("Disabled")},
                              {"win-tcp-autotuning", captured("Disabled")}};
  // Three answers for each of the two rows. The third read already equals the capture, so no
  // restore command is sent and none is scripted.
  for (int i = 0; i < 2; ++i) {
    rig.runner.then(ScriptedStep::answer(0));              // write "succeeds"
    rig.runner.then(ScriptedStep::answer(0, "Disabled"));  // but reads back unchanged
    rig.runner.then(ScriptedStep::answer(0, "Disabled"));  // already back at the capture
  }
  try {
    test::runTask(rig.service.applyRecommendations(rows, capture));
    ADD_FAILURE() << "no failure";
  } catch (const CommandExecutionException& failure) {
    // The outer code is the general apply failure; the reason for each row sits in the causes.
    EXPECT_EQ(failure.code, "ERR_APPLY_COMMAND");
    EXPECT_EQ(
        failure.message(),
        "None of the settings could be changed on this machine (win-rss, win-tcp-autotuning). "
        "No settings were changed.");
    // One cause for each failed row, in row order. The ASSERT guards the index just below.
    ASSERT_EQ(failure.causes.size(), 2U);
    EXPECT_EQ(failure.causes[0].code, "ERR_SETTING_VERIFICATION");
    EXPECT_EQ(failure.causes[0].message(), "Could not verify win-rss after writing it.");
    // Equal codes are not merged: two failed rows give two entries.
    EXPECT_EQ(failureCauseCodes(failure),
              (std::vector<std::string>{"ERR_SETTING_VERIFICATION", "ERR_SETTING_VERIFICATION"}));
  }
}

// A failed put back leaves the machine in an unknown state, so apply throws at once and leaves the
// remaining rows alone. Compare the earlier test, where a confirmed put back lets the run go on.
TEST(WindowsCommandServiceTest, AWriteThatCannotBePutBackStopsEverything) {
  CommandRig rig;
  const std::vector rows = {commandRow("win-eee"), commandRow("win-rss")};
  const CaptureMap capture = {{"win-eee", captured("Enabled", kAdapter)},
                              {"win-rss", captured("Disabled")}};
  // A write that ran out of time may have taken effect, so it is put back like one that failed.
  rig.runner.then(ScriptedStep::timedOut());                     // adapter write outlives its limit
  // A put back that cannot read the current value does not give up; it still sends the restore,
  // which is the third call.
  rig.runner.then(ScriptedStep::answer(1, "", "adapter gone"));  // put back: cannot read
  rig.runner.then(ScriptedStep::answer(1, "", "still gone"));    // put back: restore fails
  try {
    test::runTask(rig.service.applyRecommendations(rows, capture));
    ADD_FAILURE() << "no failure";
  } catch (const CommandExecutionException& failure) {
    EXPECT_EQ(failure.code, "ERR_APPLY_COMMAND");
    EXPECT_EQ(failure.message(), "Failed applying Setting win-eee");
    EXPECT_EQ(failure.settingId, "win-eee");
    // The error text is that of the original write, not "adapter gone" or "still gone" from the
    // put back that followed.
    EXPECT_EQ(failure.stderrText, "The Windows command timed out.");
    EXPECT_EQ(failure.exitCode, 1);
  }
  ASSERT_EQ(rig.runner.calls.size(), 3U);  // win-rss is never attempted
  // The write is aimed at the adapter named in the capture, not at whichever one is active now.
  EXPECT_EQ(rig.call(0), localOp("win-eee").apply(kAdapter));
  // Adapter writes wait for the adapter to come back: their limit is longer than its poll.
  EXPECT_EQ(rig.runner.calls[0].timeout, std::chrono::seconds(60));
  // The read in the put back keeps the ordinary limit; only the write had the longer one.
  EXPECT_EQ(rig.runner.calls[1].timeout, std::chrono::seconds(15));
  EXPECT_EQ(rig.call(2), localOp("win-eee").restore("Enabled", kAdapter));
}

// Here one row stands for a list of interfaces, each with two values. The first capture already
// has both at "1", so nothing runs.
TEST(WindowsCommandServiceTest, PerInterfaceApplyWritesEveryCapturedInterface) {
  CommandRig rig;
  const std::vector rows = {commandRow("win-registry-nagle")};
  const CaptureMap done = {
      {"win-registry-nagle", captured(R"([{"id":"a","ack":"1","nodelay":"1"}])")}};
  EXPECT_TRUE(test::runTask(rig.service.applyRecommendations(rows, done)).empty());
  EXPECT_TRUE(rig.runner.calls.empty());
  // An interface counts as pending when its values are not both "1"; here ack is absent and
  // nodelay is "2".
  const CaptureMap pending = {
      {"win-registry-nagle", captured(R"([{"id":"a","ack":"MISSING","nodelay":"2"}])")}};
  rig.runner.then(ScriptedStep::answer(0));
  // The read-back also shows interface b, which was not in the capture and has neither value.
  // Apply still succeeds, so only captured interfaces are verified.
  rig.runner.then(ScriptedStep::answer(
      0, R"([{"id":"a","ack":"1","nodelay":"1"},{"id":"b","ack":"MISSING","nodelay":"MISSING"}])"));
  EXPECT_TRUE(test::runTask(rig.service.applyRecommendations(rows, pending)).empty());
  ASSERT_EQ(rig.runner.calls.size(), 2U);
  // The write reuses the restore operation, filled with "1" for both values instead of captured
  // ones, and only for interface a.
  EXPECT_EQ(rig.call(0), windowsNagleOperation().restoreEntries({{"a", "1", "1"}}));
  EXPECT_EQ(rig.call(1), windowsNagleOperation().detect());

  // The write ends with 0 but the values did not change, or PowerShell printed nothing at all:
  // a failed apply, never a change on record.
  for (const std::string& readBack :
       {std::string(R"([{"id":"a","ack":"MISSING","nodelay":"2"}])"), std::string()}) {
    // A fresh rig for each case keeps the answers of one from reaching the other.
    CommandRig quiet;
    quiet.runner.then(ScriptedStep::answer(0));
    quiet.runner.then(ScriptedStep::answer(0, readBack));
    try {
      test::runTask(quiet.service.applyRecommendations(rows, pending));
      ADD_FAILURE() << "no failure for " << readBack;
    } catch (const CommandExecutionException& failure) {
      // A lone failed row surfaces with its own code, whereas two failed rows were gathered under
      // ERR_APPLY_COMMAND above.
      EXPECT_EQ(failure.code, "ERR_SETTING_VERIFICATION") << readBack;
    }
  }
}

// Unlike apply, restore goes on after a failure and reports at the end. The eight calls are one
// read for win-rss, read and restore for win-game-mode, read, restore and read-back for win-eee,
// and write and read-back for win-registry-nagle.
TEST(WindowsCommandServiceTest, RestoreSkipsValuesWindowsHasAndReportsEveryFailure) {
  CommandRig rig;
  const std::vector rows = {commandRow("win-rss"), commandRow("win-game-mode"),
                            commandRow("win-eee"), commandRow("win-registry-nagle")};
  // The data to restore comes in three maps with the setting id as key: plain values, interface
  // entries and adapter targets.
  const std::map<std::string, std::string> values = {
      {"win-rss", "Disabled"}, {"win-game-mode", "0"}, {"win-eee", "Enabled"}};
  const InterfaceValues interfaces = {{"win-registry-nagle", {{"ab", "MISSING", "MISSING"}}}};
  const std::map<std::string, std::string> targets = {{"win-eee", kAdapter}};
  rig.runner.then(ScriptedStep::answer(0, "Disabled"));  // rss already there: no command
  rig.runner.then(ScriptedStep::answer(0, "1"));         // game mode not there
  // The restore itself fails, so no read-back is scripted for this row and the next answer belongs
  // to win-eee.
  rig.runner.then(ScriptedStep::answer(5, "", "reg failed"));
  rig.runner.then(
      ScriptedStep::answer(0, "{\"targetId\":\"" + kAdapter + "\",\"value\":\"Disabled\"}"));
  rig.runner.then(ScriptedStep::answer(0));  // eee restore
  // Exit code 0 from the restore is not enough: the value still reads "Disabled" where "Enabled"
  // was wanted, so this becomes the second failure.
  rig.runner.then(
      ScriptedStep::answer(0, "{\"targetId\":\"" + kAdapter + "\",\"value\":\"Disabled\"}"));
  // Interface entries are written without a read first, unlike the plain values above.
  rig.runner.then(ScriptedStep::answer(0));  // nagle entries
  rig.runner.then(
      ScriptedStep::answer(0, R"({"id":"ab","ack":"MISSING","nodelay":"MISSING"})"));  // read back
  try {
    test::runTask(rig.service.restoreRecommendations(rows, values, interfaces, targets));
    ADD_FAILURE() << "no failure";
  } catch (const CommandExecutionException& failure) {
    EXPECT_EQ(failure.code, "ERR_RESTORE_PARTIAL");
    EXPECT_EQ(failure.message(),
              "Some settings could not be restored: Failed restoring Setting win-game-mode; Could "
              "not verify win-eee after writing it.");
    // Both failures appear in the message, but only the failed command adds its setting id; the
    // verification failure adds none.
    EXPECT_EQ(failureSettingIds(failure), std::vector<std::string>{"win-game-mode"});
  }
  ASSERT_EQ(rig.runner.calls.size(), 8U);
  EXPECT_EQ(rig.call(2), localOp("win-game-mode").restore("0"));
  // MISSING is passed on as it is, so the operation can bring back the absence of a value.
  EXPECT_EQ(rig.call(6), windowsNagleOperation().restoreEntries({{"ab", "MISSING", "MISSING"}}));

  // One failure alone is reported as itself.
  CommandRig single;
  // "Enabled" differs from the wanted "Disabled", so a restore is tried, and that one finds no
  // tool to run.
  single.runner.then(ScriptedStep::answer(0, "Enabled"));
  single.runner.then(ScriptedStep::missingTool());
  try {
    test::runTask(single.service.restoreRecommendations({commandRow("win-rss")},
                                                        {{"win-rss", "Disabled"}}, {}, {}));
    ADD_FAILURE() << "no failure";
  } catch (const CommandExecutionException& failure) {
    // With a single failure the code is not ERR_RESTORE_PARTIAL, and the original error text is
    // kept.
    EXPECT_EQ(failure.code, "ERR_RESTORE_COMMAND");
    EXPECT_EQ(failure.stderrText, "Required command is unavailable: powershell.exe");
  }
}

// Classification goes by message text, so precedence matters. The first text names both a backup
// and an administrator, and the administrator wins; the second contains "backup" but must give the
// narrower ERR_NO_BACKUP. Rewording such a message can change its code.
TEST(WindowsCommandServiceTest, ClassifiesFailures) {
  EXPECT_EQ(classifyOperationError("No backup or administrator"), "ERR_ADMIN_REQUIRED");
  EXPECT_EQ(classifyOperationError("No readable pre-change settings backup exists."),
            "ERR_NO_BACKUP");
  EXPECT_EQ(classifyOperationError("The backup broke"), "ERR_BACKUP");
  EXPECT_EQ(classifyOperationError("Accept the first-use warning before applying changes."),
            "ERR_CONSENT_REQUIRED");
  EXPECT_EQ(classifyOperationError("Some settings could not be restored: x"),
            "ERR_RESTORE_PARTIAL");
  EXPECT_EQ(classifyOperationError("disk on fire"), "ERR_UNKNOWN");
  // An exception that carries no code of its own is classified by its message, and it has no
  // setting ids to offer.
  const std::runtime_error plain("administrator needed");
  EXPECT_EQ(failureCauseCodes(plain), std::vector<std::string>{"ERR_ADMIN_REQUIRED"});
  EXPECT_TRUE(failureSettingIds(plain).empty());
  // One plain exception among the failures is enough for no combined result, so a caller has to
  // handle the empty optional.
  const std::vector<std::exception_ptr> mixed = {
      std::make_exception_ptr(CommandExecutionException("a", "ERR_RESTORE_COMMAND", "x")),
      std::make_exception_ptr(std::runtime_error("y"))};
  EXPECT_FALSE(combineRestoreFailures(mixed, "m").has_value());
  // A lone command failure keeps its code and setting id.
  const auto one = combineRestoreFailures({mixed[0]}, "m");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->code, "ERR_RESTORE_COMMAND");
  EXPECT_EQ(failureSettingIds(*one), std::vector<std::string>{"a"});
}

// Each answer is queued just before the question that takes it, so calls.back() is the call under
// test.
TEST(WindowsCommandServiceTest, AnswersTheMachineQuestions) {
  CommandRig rig;
  rig.runner.then(ScriptedStep::answer(0, "True\r\n"));
  EXPECT_TRUE(test::runTask(rig.service.hasAdminPrivileges()));
  EXPECT_EQ(rig.runner.calls.back().timeout, std::chrono::seconds(5));
  // No answer in time counts as not elevated, not as an error.
  rig.runner.then(ScriptedStep::timedOut());
  EXPECT_FALSE(test::runTask(rig.service.hasAdminPrivileges()));

  // Exit code 1223 is told apart from other failures as a cancelled launch.
  for (const auto& [code, expected] :
       std::vector<std::pair<int, ElevationLaunchResult>>{{0, ElevationLaunchResult::launched},
                                                          {1223, ElevationLaunchResult::cancelled},
                                                          {1, ElevationLaunchResult::failed}}) {
    // Success takes both the exit code 0 and the printed word.
    rig.runner.then(ScriptedStep::answer(code, code == 0 ? "launched\r\n" : ""));
    EXPECT_EQ(test::runTask(rig.service.launchElevatedCopy()), expected);
  }
  // A PowerShell that ends with 0 and prints nothing ran nothing: not launched.
  rig.runner.then(ScriptedStep::answer(0));
  EXPECT_EQ(test::runTask(rig.service.launchElevatedCopy()), ElevationLaunchResult::failed);
  // The path holds a space, so it has to stand inside single quotes in the script to stay one
  // argument.
  EXPECT_NE(rig.runner.calls.back().arguments.back().find(
                "Start-Process -FilePath 'C:\\Program Files\\Lanternwick\\Lanternwick.exe' "
                "-ArgumentList '--elevated-relaunch' -Verb RunAs"),
            std::string::npos);
  // The RunAs verb can raise a UAC prompt that waits for a person; this limit is 120 seconds
  // against 5 for the privilege check.
  EXPECT_EQ(rig.runner.calls.back().timeout, std::chrono::seconds(120));

  // 1056 counts as launched just like 0, so asking for the start again does no harm to the result.
  for (const auto& [code, expected] :
       std::vector<std::pair<int, ElevationLaunchResult>>{{0, ElevationLaunchResult::launched},
                                                          {1056, ElevationLaunchResult::launched},
                                                          {1223, ElevationLaunchResult::cancelled},
                                                          {5, ElevationLaunchResult::failed}}) {
    // The script prints "sc" and the code when it got as far as the start. The cancelled case
    // prints nothing and is still recognised by its exit code.
    rig.runner.then(
        ScriptedStep::answer(code, code == 1223 ? "" : "sc " + std::to_string(code) + "\r\n"));
    EXPECT_EQ(test::runTask(rig.service.startHelperService()), expected);
  }
  // Exit code 0 without the "sc" line is a failure, the same rule as for the elevated copy.
  rig.runner.then(ScriptedStep::answer(0));
  EXPECT_EQ(test::runTask(rig.service.startHelperService()), ElevationLaunchResult::failed);
  // Only missing and stopped are told apart. "Running" gives unavailable, and so does "Stopped"
  // when the exit code is 1.
  for (const auto& [step, expected] : std::vector<std::pair<ScriptedStep, HelperServiceState>>{
           {ScriptedStep::answer(0, "Missing\r\n"), HelperServiceState::missing},
           {ScriptedStep::answer(0, "Stopped"), HelperServiceState::stopped},
           {ScriptedStep::answer(0, "Running"), HelperServiceState::unavailable},
           {ScriptedStep::answer(1, "Stopped"), HelperServiceState::unavailable}}) {
    rig.runner.then(step);
    EXPECT_EQ(test::runTask(rig.service.helperServiceState()), expected);
  }

  // A program path that cannot be quoted safely is never launched.
  test::ScriptedCommandRunner runner;
  // The double quote inside the path is what rules it out; the refusal comes before any call.
  WindowsCommandService odd(runner, "C:\\a\"b.exe");
  EXPECT_EQ(test::runTask(odd.launchElevatedCopy()), ElevationLaunchResult::failed);
  EXPECT_TRUE(runner.calls.empty());
}

}  // namespace
}  // namespace lanternwick
