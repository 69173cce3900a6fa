/*
 * Hands the helper's dispatcher one line of JSON at a time and compares the replies as text, so
 * the order of fields, the sentences and the codes are all fixed here. Behind it stands a rig with
 * a fake trace, a PowerShell whose exit code and output the tests set, and a state directory
 * holding the saved switch and metrics. A line has to parse first; after that, the standing of the
 * peer and the switch can each refuse it. Clean-up and listing stay available while the switch is
 * off.
 */
#include "tests/helper_service/helper_fakes.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::HelperRig;

class CommandDispatcherTest : public ::testing::Test {
 protected:
  // Gives no standing, and commands refused to a mere user, such as lease, succeed this way.
  std::string ask(const std::string& line) { return rig.services.dispatcher.handleLine(line); }
  // Writes the stored switch directly instead of sending set_enabled, so none of that command's
  // clean-up runs. A failed ASSERT here leaves only this helper, and the test goes on.
  void turnOff() { ASSERT_TRUE(rig.services.enabled.write(false)); }

  HelperRig rig;
};

TEST_F(CommandDispatcherTest, StatusPutsTheSwitchBeforeTheRecorderFields) {
  // The text behind the closing brace is ignored: the first JSON object on the line is the
  // request.
  EXPECT_EQ(ask(R"({"cmd":"status"} and more)"),
            R"({"ok":true,"version":"1","status":{"enabled":true,"recording":false,"events":0,)"
            R"("eventsLost":7,"secondsRecording":0,"programs":0}})");
  // Status is answered even when the switch is off. The 54 characters reach just past the enabled
  // field, far enough to show its value and its place.
  turnOff();
  EXPECT_EQ(ask(R"({"cmd":"status"})").substr(0, 54),
            R"({"ok":true,"version":"1","status":{"enabled":false,"re)");
}

TEST_F(CommandDispatcherTest, TheSwitchGatesCommands) {
  struct Case {
    std::string line;
    std::string whileOn;
    std::string whileOff;
  };
  const std::string off =
      R"({"ok":false,"error":"Lanternwick Helper is turned off.","code":"helper_off"})";
  const std::string unknown = R"({"ok":false,"error":"Unknown command.","code":"unknown_command"})";
  // While off, the gate comes before the command is looked at, so unknown and incomplete requests
  // get helper_off too. The listing, removing and restoring commands pass it, and a line that does
  // not parse is refused before it. Numbers are read leniently: seconds may be the string "10",
  // and the pid 12.9 is cut to 12.
  const Case cases[] = {
      {R"({"cmd":"lease"})", R"({"ok":true,"version":"1","lease":15})", off},
      {R"({"cmd":"nope"})", unknown, off},
      {R"({})", unknown, off},
      {R"({"cmd":5})", unknown, off},
      {R"({"cmd":"traffic","seconds":"10"})",
       R"({"ok":true,"version":"1","traffic":{"seconds":10,"programs":[]}})", off},
      {R"({"cmd":"endpoints"})",
       R"({"ok":false,"error":"endpoints needs a pid.","code":"bad_request"})", off},
      {R"({"cmd":"endpoints","pid":12.9})",
       R"({"ok":true,"version":"1","endpoints":{"pid":12,"endpoints":[]}})", off},
      {R"({"cmd":"metric_set","index":3,"metric":5})",
       R"({"ok":false,"error":"That adapter is no longer present.","code":"adapter_missing"})",
       off},
      {R"({"cmd":"qos_set","name":"lanternwick-adaptive-00000000000000000000000000000000","dscp":46})",
       R"({"ok":true,"version":"1","policy":"lanternwick-adaptive-00000000000000000000000000000000"})",
       off},
      {R"({"cmd":"qos_list"})", R"({"ok":true,"version":"1","policies":[]})",
       R"({"ok":true,"version":"1","policies":[]})"},
      {R"({"cmd":"qos_remove","name":"x"})",
       R"({"ok":false,"error":"Only Lanternwick's own policies can be removed.","code":"not_owned"})",
       R"({"ok":false,"error":"Only Lanternwick's own policies can be removed.","code":"not_owned"})"},
      {R"({"cmd":"metric_list"})", R"({"ok":true,"version":"1","metrics":[]})",
       R"({"ok":true,"version":"1","metrics":[]})"},
      {R"({"cmd":"metric_restore"})", R"({"ok":true,"version":"1","metrics":[]})",
       R"({"ok":true,"version":"1","metrics":[]})"},
      {R"({"cmd":"status",})", R"({"ok":false,"error":"Malformed request.","code":"bad_request"})",
       R"({"ok":false,"error":"Malformed request.","code":"bad_request"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.line), c.whileOn) << c.line;
  // Only the stored switch changes between the two loops, so a different reply to the same line
  // comes from the gate.
  turnOff();
  for (const auto& c : cases) EXPECT_EQ(ask(c.line), c.whileOff) << c.line;
}

TEST_F(CommandDispatcherTest, SetEnabledNeedsABooleanAndTurningOffCleansUp) {
  // The quoted "false" is a string and is refused; taking it for a boolean would turn the helper
  // off.
  EXPECT_EQ(
      ask(R"({"cmd":"set_enabled","enabled":"false"})"),
      R"({"ok":false,"error":"set_enabled needs enabled: true or false.","code":"bad_request"})");
  // Turning on also starts the recording, which is why the trace is open afterwards.
  EXPECT_EQ(ask(R"({"cmd":"set_enabled","enabled":true})"),
            R"({"ok":true,"version":"1","enabled":true})");
  EXPECT_TRUE(rig.trace->isOpen);
  // Puts one policy in place for the turning off to remove. The log line about 1 policy and the
  // empty list of owned ones below both depend on it.
  ASSERT_EQ(
      ask(R"({"cmd":"qos_set","name":"lanternwick-shaper-0123456789abcdef0123456789abcdef","uploadBitsPerSecond":64000})")
          .substr(0, 11),
      R"({"ok":true,)");
  // An adapter that is gone makes the restore drop its record; the reply stays "enabled".
  ASSERT_TRUE(writeStateFileAtomically(rig.state() / "metrics.txt", "99 2 1 25\r\n"));
  // Turning off closes the trace, removes the owned policies, empties the metrics record and saves
  // the switch, and each of these is checked on its own because the reply mentions only the
  // switch.
  EXPECT_EQ(ask(R"({"cmd":"set_enabled","enabled":false})"),
            R"({"ok":true,"version":"1","enabled":false})");
  EXPECT_FALSE(rig.trace->isOpen);
  EXPECT_TRUE(rig.services.owned.load().empty());
  EXPECT_EQ(readStateFile(rig.state() / "enabled.txt"), "0\r\n");
  EXPECT_EQ(readStateFile(rig.state() / "metrics.txt"), "");
  EXPECT_NE(rig.logText().find("Turned off."), std::string::npos);
  EXPECT_NE(rig.logText().find("Removed 1 policies left from an earlier run."), std::string::npos);
}

TEST_F(CommandDispatcherTest, ASwitchThatCannotBeSavedIsNotReportedAsDone) {
  // A directory where the file belongs makes the saving fail.
  std::filesystem::create_directories(rig.state() / "enabled.txt");
  // Started directly, so that there is an open trace which the failed command could wrongly close.
  ASSERT_TRUE(rig.services.recorder.start());
  EXPECT_EQ(
      ask(R"({"cmd":"set_enabled","enabled":false})"),
      R"({"ok":false,"error":"Could not save the setting, so nothing was changed.","code":"not_saved"})");
  // The reply says that nothing was changed, so a switch that cannot be saved must leave the
  // recording running.
  EXPECT_TRUE(rig.trace->isOpen);
}

TEST_F(CommandDispatcherTest, ErrorTextsAreEscapedAndPolicyOutputPassesThrough) {
  EXPECT_EQ(CommandDispatcher::errorReply("a \"b\" \\ \x01"),
            R"({"ok":false,"error":"a \"b\" \\ \u0001"})");
  // With a failing exit code, what PowerShell printed becomes the error text; when it printed
  // nothing, as in the next step, a fixed sentence takes its place.
  rig.powerShell.nextCode = 1;
  rig.powerShell.nextOutput = "Access \"denied\"";
  EXPECT_EQ(ask(R"({"cmd":"qos_list"})"),
            R"({"ok":false,"error":"Access \"denied\"","code":"list_failed"})");
  rig.powerShell.nextOutput = "";
  EXPECT_EQ(ask(R"({"cmd":"qos_list"})"),
            R"({"ok":false,"error":"Could not read policies.","code":"list_failed"})");
  EXPECT_EQ(
      ask(R"({"cmd":"qos_set","name":"lanternwick-adaptive-00000000000000000000000000000000","dscp":46})"),
      R"({"ok":false,"error":"Windows refused the policy.","code":"windows_refused"})");
  // Every refusal carries its code: the program words the code, not the sentence. A PowerShell
  // that ends well without the policy read back is not taken for success.
  rig.powerShell.nextCode = 0;
  rig.powerShell.nextOutput = "";
  rig.powerShell.stub = true;
  EXPECT_EQ(
      ask(R"({"cmd":"qos_set","name":"lanternwick-adaptive-00000000000000000000000000000000","dscp":46})"),
      R"({"ok":false,"error":"Windows did not confirm the policy, so it is not in place.","code":"not_confirmed"})");
  // Refused for what the request lacks: the stub is still on, yet the reply is bad_request and not
  // not_confirmed.
  EXPECT_EQ(
      ask(R"({"cmd":"qos_set","name":"lanternwick-adaptive-00000000000000000000000000000000"})"),
      R"({"ok":false,"error":"A policy needs DSCP or an upload limit.","code":"bad_request"})");
  rig.powerShell.stub = false;
  rig.powerShell.nextCode = 0;
  // On success the output goes into the reply as it is, as JSON and not as a quoted string, so it
  // has to be valid JSON itself.
  rig.powerShell.nextOutput = R"([{"name":"x"}])";
  EXPECT_EQ(ask(R"({"cmd":"qos_list"})"), R"({"ok":true,"version":"1","policies":[{"name":"x"}]})");
}

}  // namespace
}  // namespace lanternwick

namespace lanternwick {
namespace {

TEST(CommandDispatcherStandingTest, AnAllowedUserThatIsNotTheProgramMayOnlyReadTheHelpersOwnState) {
  test::HelperRig rig;
  const std::string notAllowed =
      R"({"ok":false,"error":"This client is not allowed.","code":"not_allowed"})";
  struct Case {
    const char* line;
    bool userMay;
  };
  const Case cases[] = {
      {R"({"cmd":"status"})", true},
      {R"({"cmd":"metric_list"})", true},
      {R"({"cmd":"qos_list"})", true},
      {R"({"cmd":"set_enabled","enabled":false})", false},
      {R"({"cmd":"lease"})", false},
      {R"({"cmd":"traffic"})", false},
      {R"({"cmd":"endpoints","pid":1})", false},
      {R"({"cmd":"qos_set","name":"x","executable":"a.exe","dscp":46})", false},
      {R"({"cmd":"qos_remove","name":"x"})", false},
      {R"({"cmd":"metric_set","index":3,"metric":5})", false},
      {R"({"cmd":"metric_restore"})", false},
      {R"({"cmd":"nope"})", false},
      {R"({})", false},
  };
  // One rig serves all the cases, so a refused command that took effect after all would show in
  // the switch checked after the loop.
  for (const Case& c : cases) {
    const std::string asUser = rig.services.dispatcher.handleLine(c.line, PeerStanding::user);
    if (c.userMay) {
      EXPECT_EQ(asUser.substr(0, 11), R"({"ok":true,)") << c.line;
    } else {
      // Unknown and missing commands get this same reply, so standing is checked before the
      // command is looked up. Even qos_remove, which works while the helper is off, is closed to a
      // user.
      EXPECT_EQ(asUser, notAllowed) << c.line;
    }
  }
  // The refused commands changed nothing: the switch is still on.
  EXPECT_TRUE(rig.services.enabled.read());
  // Has to come after the check of the switch, because here set_enabled really turns the helper
  // off and the cases behind it may get helper_off. Others fail for reasons of their own, such as
  // the unknown command, so the loop only rules out the not_allowed reply.
  for (const Case& c : cases) {
    EXPECT_NE(rig.services.dispatcher.handleLine(c.line, PeerStanding::program), notAllowed)
        << c.line;
  }
  // A malformed line is answered as such, whoever sent it.
  EXPECT_EQ(rig.services.dispatcher.handleLine("{", PeerStanding::user),
            R"({"ok":false,"error":"Malformed request.","code":"bad_request"})");
}

}  // namespace
}  // namespace lanternwick
