/*
 * Tests how network policies are validated, created through PowerShell, recorded on disk and
 * removed again. The manager tests build a fresh HelperRig, drive the policy manager through it,
 * and then compare three traces: the scripts handed to the fake PowerShell, the owned-policies.txt
 * list in the state folder, and the log. The order matters throughout: a name goes on the list
 * before its script runs, and it stays there when the set fails, so that a later clean-up can
 * still find it. The lease tests move the rig's tick counter by hand instead of waiting. The
 * remaining tests cover quoting, read-back matching and the on/off flag file without a rig.
 */
#include "tests/helper_service/helper_fakes.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::HelperRig;

// The middle word decides how a lapsed lease treats a policy: shaper names are removed, adaptive
// ones stay. Sorted order puts adaptive first, which the expected removal script relies on.
const std::string kShaperPolicy = "lanternwick-shaper-0123456789abcdef0123456789abcdef";
const std::string kAdaptive = "lanternwick-adaptive-0123456789abcdef0123456789abcdef";

// Builds the smallest request that validates: a name plus DSCP 46, which meets the rule that a
// policy needs DSCP or an upload limit. Everything else keeps the defaults of PolicyRequest.
PolicyRequest request(const std::string& name) {
  PolicyRequest r;
  r.name = name;
  r.dscp = 46;
  return r;
}

TEST(QosPolicyValidation, FirstFailingCheckAnswers) {
  struct Case {
    std::function<void(PolicyRequest&)> change;
    std::string error;
  };
  const std::string name = "Policy names must be lanternwick-<word>-<32 hex>.";
  const std::string exe =
      "Enter an executable name such as game.exe; paths and wildcards are not supported.";
  const std::string ports = "Ports must be a range within 1-65535.";
  const std::string both = "Port ranges need protocol TCP or UDP.";
  // Each entry alters a valid request and gives the message expected, with an empty one meaning
  // accepted. Several limits are tried from both sides: 96 letters plus ".exe" make 100 characters
  // and pass, while 97 make 101 and fail; an upload limit of 64000 passes and 63999 fails.
  const Case cases[] = {
      {[](PolicyRequest&) {}, ""},
      {[](PolicyRequest& r) { r.name = "lanternwick-adaptive-0123456789ABCDEF0123456789abcdef"; },
       name},
      {[](PolicyRequest& r) { r.name = "lanternwick-adaptive-0123456789abcdef0123456789abcde"; },
       name},
      {[](PolicyRequest& r) {
         // The word here has 17 letters and is refused although the hex part is valid, so the
         // word's length is limited too.
         r.name = "lanternwick-abcdefghijklmnopq-0123456789abcdef0123456789abcdef";
       },
       name},
      {[](PolicyRequest& r) { r.executable = "Game.EXE"; }, ""},
      {[](PolicyRequest& r) { r.executable = "C:\\game.exe"; }, exe},
      {[](PolicyRequest& r) { r.executable = "*.exe"; }, exe},
      {[](PolicyRequest& r) { r.executable = "a..exe"; }, exe},
      {[](PolicyRequest& r) { r.executable = ".game.exe"; }, exe},
      {[](PolicyRequest& r) { r.executable = "it's.exe"; }, exe},
      {[](PolicyRequest& r) { r.executable = std::string(96, 'a') + ".exe"; }, ""},
      {[](PolicyRequest& r) { r.executable = std::string(97, 'a') + ".exe"; }, exe},
      {[](PolicyRequest& r) { r.protocol = "tcp"; }, "Protocol must be Both, TCP or UDP."},
      {[](PolicyRequest& r) { r.precedence = -1; }, "Precedence must be 0-255."},
      {[](PolicyRequest& r) { r.precedence = 256; }, "Precedence must be 0-255."},
      {[](PolicyRequest& r) { r.dscp = -2; }, "DSCP must be 0-63."},
      {[](PolicyRequest& r) { r.dscp = 64; }, "DSCP must be 0-63."},
      {[](PolicyRequest& r) {
         // A DSCP of -1 means none is set. It is accepted here because the upload limit gives the
         // policy something to do; the same -1 without a limit is refused further down.
         r.dscp = -1;
         r.uploadBitsPerSecond = 64000;
       },
       ""},
      {[](PolicyRequest& r) { r.uploadBitsPerSecond = 63999; },
       "Upload limit must be 64 kbit/s to 100 Gbit/s."},
      {[](PolicyRequest& r) { r.uploadBitsPerSecond = 100000000001LL; },
       "Upload limit must be 64 kbit/s to 100 Gbit/s."},
      {[](PolicyRequest& r) { r.uploadBitsPerSecond = 100000000000LL; }, ""},
      {[](PolicyRequest& r) { r.dscp = -1; }, "A policy needs DSCP or an upload limit."},
      {[](PolicyRequest& r) {
         // An end port without a start port is not a range, even though the protocol is valid.
         r.protocol = "TCP";
         r.dstPortEnd = 80;
       },
       ports},
      {[](PolicyRequest& r) {
         // A single port is written as a range with equal ends, so 80 to 80 passes.
         r.protocol = "UDP";
         r.dstPortStart = 80;
         r.dstPortEnd = 80;
       },
       ""},
      {[](PolicyRequest& r) {
         r.protocol = "UDP";
         r.dstPortStart = 10;
         r.dstPortEnd = 5;
       },
       ports},
      {[](PolicyRequest& r) {
         r.protocol = "UDP";
         r.dstPortStart = 1;
         r.dstPortEnd = 65536;
       },
       ports},
      {[](PolicyRequest& r) {
         // This request has two faults, a reversed range and no TCP or UDP protocol. The protocol
         // message is expected, which pins that check ahead of the range check.
         r.dstPortStart = 10;
         r.dstPortEnd = 5;
       },
       both},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A new request for every case keeps one case's change from leaking into the next.
    PolicyRequest r = request(kAdaptive);
    c.change(r);
    EXPECT_EQ(QosPolicyManager::validate(r), c.error) << "case " << i++;
  }
}

TEST(PowerShellQuoting, DoublesSingleQuotesAndRefusesWhatCannotTravel) {
  bool ok = false;
  EXPECT_EQ(powerShellQuoted("it's", ok), "'it''s'");
  EXPECT_TRUE(ok);
  // PowerShell also accepts the typographic single quote as a string delimiter, so it must be
  // doubled like the plain one. The literals are split before the b because b is a hex digit and
  // would otherwise be read as part of the \x99 escape.
  EXPECT_EQ(powerShellQuoted("a\xE2\x80\x99"
                             "b",
                             ok),
            "'a\xE2\x80\x99\xE2\x80\x99"
            "b'");
  EXPECT_TRUE(ok);
  for (const std::string bad : {"a\"b", "a\nb",
                                "a\xE2\x80\x9C"
                                "b"}) {
    powerShellQuoted(bad, ok);
    EXPECT_FALSE(ok) << bad;
  }
}

TEST(QosPolicyManager, SetBuildsOneScriptAndRecordsTheNameFirst) {
  HelperRig rig;
  PolicyRequest r = request(kAdaptive);
  r.executable = "Game.exe";
  r.protocol = "UDP";
  r.dstPortStart = 3074;
  r.dstPortEnd = 3075;
  r.uploadBitsPerSecond = 128000;
  EXPECT_EQ(rig.services.policies.setPolicy(r), "");
  ASSERT_EQ(rig.powerShell.scripts.size(), 1u);
  // The script removes any policy of the same name first, silently so that a missing one does not
  // stop the run, and then creates the new one. Output of the creation is discarded, which leaves
  // the name read back from the store as the last line for confirmsPolicy to match.
  EXPECT_EQ(rig.powerShell.scripts[0],
            "$ErrorActionPreference='Stop'; Remove-NetQosPolicy -Name '" + kAdaptive +
                "' -PolicyStore ActiveStore -Confirm:$false -ErrorAction SilentlyContinue; "
                "New-NetQosPolicy -Name '" +
                kAdaptive +
                "' -PolicyStore ActiveStore -NetworkProfile All -Precedence 20 "
                "-IPProtocolMatchCondition UDP"
                " -AppPathNameMatchCondition 'Game.exe' -IPDstPortStartMatchCondition 3074"
                " -IPDstPortEndMatchCondition 3075 -DSCPAction 46 -ThrottleRateActionBitsPerSecond "
                "128000 | Out-Null; "
                "(Get-NetQosPolicy -Name '" +
                kAdaptive + "' -PolicyStore ActiveStore -ErrorAction Stop).Name");
  EXPECT_EQ(readStateFile(rig.state() / "owned-policies.txt"), kAdaptive + "\r\n");
  EXPECT_NE(rig.logText().find("Policy set: " + kAdaptive), std::string::npos);
  // Setting it again replaces the policy without a second "Policy set:" line.
  EXPECT_EQ(rig.services.policies.setPolicy(request(kAdaptive)), "");
  // The search restarts one character past the first hit, so npos means the line occurs just once.
  // The check above matters here: without a first hit, npos + 1 would wrap round to 0.
  EXPECT_EQ(rig.logText().find("Policy set: ", rig.logText().find("Policy set: ") + 1),
            std::string::npos);
}

TEST(QosPolicyManager, NoPolicyIsCreatedWhenItsNameCannotBeRecorded) {
  HelperRig rig;
  // A folder in place of the list: it cannot be read, so it is not replaced.
  std::filesystem::create_directories(rig.state() / "owned-policies.txt");
  std::string code;
  EXPECT_EQ(rig.services.policies.setPolicy(request(kAdaptive), &code),
            "Could not record the policy, so it was not created.");
  EXPECT_EQ(code, "not_saved");
  // With no script run, there can be no policy in Windows that the list does not know about.
  EXPECT_TRUE(rig.powerShell.scripts.empty());
}

// A nonzero exit code makes the set fail, and PowerShell's own output is returned to the caller as
// the error text.
TEST(QosPolicyManager, AFailedSetKeepsTheNameForCleanUp) {
  HelperRig rig;
  rig.powerShell.nextCode = 1;
  rig.powerShell.nextOutput = "No such program";
  std::string code;
  EXPECT_EQ(rig.services.policies.setPolicy(request(kAdaptive), &code), "No such program");
  EXPECT_EQ(code, "windows_refused");
  EXPECT_EQ(rig.services.owned.load().count(kAdaptive), 1u);
  EXPECT_NE(rig.logText().find("New-NetQosPolicy failed for " + kAdaptive + ": No such program"),
            std::string::npos);
}

TEST(QosPolicyManager, ASetThatWindowsDoesNotConfirmIsAFailure) {
  // Wine's powershell.exe, or a PowerShell whose cmdlet did nothing: exit 0 without the name read
  // back from the store.
  for (const std::string& output :
       {std::string(), std::string("WARNING: something else"), kAdaptive + "x"}) {
    // A new rig for each output, so the log and the list hold traces of this attempt alone.
    HelperRig rig;
    rig.powerShell.stub = true;
    rig.powerShell.nextOutput = output;
    std::string code;
    EXPECT_EQ(rig.services.policies.setPolicy(request(kAdaptive), &code),
              "Windows did not confirm the policy, so it is not in place.")
        << output;
    EXPECT_EQ(code, "not_confirmed");
    EXPECT_EQ(rig.logText().find("Policy set: "), std::string::npos);
    EXPECT_NE(rig.logText().find("Windows does not list the policy"), std::string::npos);
    // Kept on record, so a policy that does exist after all is still removed later.
    EXPECT_EQ(rig.services.owned.load().count(kAdaptive), 1u);
  }
}

// The last line has to equal the name in full once the line ending is dropped. A warning before it
// is tolerated, but text after it, or a prefix such as "x" on the same line, means not confirmed.
TEST(QosPolicyManager, TheReadBackIsTheLastLineOfTheOutput) {
  const std::pair<std::string, bool> cases[] = {
      {kAdaptive, true},
      {kAdaptive + "\r\n", true},
      {"WARNING: slow\r\n" + kAdaptive, true},
      {kAdaptive + "\r\nmore", false},
      {"", false},
      {"x" + kAdaptive, false},
  };
  for (const auto& [output, confirmed] : cases) {
    EXPECT_EQ(QosPolicyManager::confirmsPolicy(output, kAdaptive), confirmed) << output;
  }
}

TEST(QosPolicyManager, RemoveAllOwnedRunsOneScriptAndEmptiesTheList) {
  HelperRig rig;
  rig.services.policies.removeAllOwned();
  EXPECT_TRUE(rig.powerShell.scripts.empty());
  // Four lines yield two names: trailing spaces are trimmed, the uppercase line is not a valid
  // name, and the repeated adaptive name counts once.
  ASSERT_TRUE(writeStateFileAtomically(
      rig.state() / "owned-policies.txt",
      kShaperPolicy + "  \r\n" + "LANTERNWICK-SHAPER-X\r\n" + kAdaptive + "\n" + kAdaptive + "\n"));
  rig.services.policies.removeAllOwned();
  ASSERT_EQ(rig.powerShell.scripts.size(), 1u);
  EXPECT_EQ(rig.powerShell.scripts[0], QosPolicyManager::removePolicyScript(kAdaptive) + "; " +
                                           QosPolicyManager::removePolicyScript(kShaperPolicy) +
                                           "; ");
  EXPECT_TRUE(rig.services.owned.load().empty());
  EXPECT_NE(rig.logText().find("Removed 2 policies left from an earlier run."), std::string::npos);
}

TEST(OwnedPolicyList, LinesThatAreNotNamesAreKeptThroughEverySave) {
  HelperRig rig;
  const auto file = rig.state() / "owned-policies.txt";
  // What a later version, a torn disk or a hand edit may leave: none of it is a name this version
  // can act on, and none of it may be lost.
  const std::vector<std::string> unread = {
      "lanternwick-future-0123456789abcdef0123456789abcdef-v2",
      "LANTERNWICK-SHAPER-X",
      "lanternwick-shaper-0123",
      std::string("lanternwick-adaptive-\xff\xfe"),
      "  # a note",
      "lanternwick-shaper-0123456789abcdef0123456789abcdef trailing words",
  };
  std::string text = kShaperPolicy + "\r\n";
  for (const auto& line : unread) text += line + "\r\n";
  ASSERT_TRUE(writeStateFileAtomically(file, text));
  EXPECT_EQ(rig.services.owned.load(), std::set<std::string>{kShaperPolicy});

  const auto expectUnreadKept = [&](const std::string& step) {
    // Reads the raw file, because load() returns valid names only and would not show whether the
    // other lines survived.
    const std::string now = readStateFile(file);
    for (const auto& line : unread)
      EXPECT_NE(now.find(line + "\r\n"), std::string::npos) << step << ": " << line;
  };
  EXPECT_EQ(rig.services.policies.setPolicy(request(kAdaptive)), "");
  EXPECT_EQ(rig.services.owned.load(), (std::set<std::string>{kAdaptive, kShaperPolicy}));
  expectUnreadKept("a set");
  EXPECT_EQ(rig.services.policies.removePolicy(kAdaptive), "");
  expectUnreadKept("a remove");
  rig.services.policies.removeAllOwned();
  EXPECT_TRUE(rig.services.owned.load().empty());
  std::string left;
  for (const auto& line : unread) left += line + "\r\n";
  // Comparing the whole file also proves that the kept lines stay in their order, with their
  // leading spaces, and that nothing else remains.
  EXPECT_EQ(readStateFile(file), left);
}

TEST(QosPolicyManager, RemoveTakesAnyValidNameAndDropsItFromTheList) {
  HelperRig rig;
  // The list is empty here, so removal depends on the form of the name and not on its being
  // recorded.
  EXPECT_EQ(rig.services.policies.removePolicy(kShaperPolicy), "");
  EXPECT_EQ(rig.powerShell.scripts.at(0), QosPolicyManager::removePolicyScript(kShaperPolicy));
  EXPECT_EQ(rig.services.policies.removePolicy("lanternwick-shaper-0123"),
            "Only Lanternwick's own policies can be removed.");
  // The count is still one, so the malformed name was refused before any script ran.
  EXPECT_EQ(rig.powerShell.scripts.size(), 1u);
}

TEST(QosPolicyManager, LapsedLeaseRemovesOnlyShaperPolicies) {
  HelperRig rig;
  auto& policies = rig.services.policies;
  policies.checkLease();  // no lease ever: nothing happens
  EXPECT_TRUE(rig.powerShell.scripts.empty());
  ASSERT_EQ(policies.setPolicy(request(kShaperPolicy)), "");
  ASSERT_EQ(policies.setPolicy(request(kAdaptive)), "");
  // Ticks are milliseconds and the lease lasts 15000 of them. Setting the policies started it, so
  // at 14999 the two scripts from the sets are still the only ones.
  rig.ticks += 14999;
  policies.checkLease();
  EXPECT_EQ(rig.powerShell.scripts.size(), 2u);
  policies.renewLease();  // renewed at the last moment: another 15 s
  rig.ticks += 14999;
  policies.checkLease();
  EXPECT_EQ(rig.powerShell.scripts.size(), 2u);
  // This tick makes exactly 15000 since the renewal, and the lease counts as lapsed at that point,
  // not one tick later.
  rig.ticks += 1;
  policies.checkLease();
  ASSERT_EQ(rig.powerShell.scripts.size(), 3u);
  EXPECT_EQ(rig.powerShell.scripts[2], QosPolicyManager::removePolicyScript(kShaperPolicy) + "; ");
  EXPECT_EQ(rig.services.owned.load(), std::set<std::string>{kAdaptive});
  EXPECT_NE(rig.logText().find("The app stopped renewing the upload limit; removed 1 policies."),
            std::string::npos);
  policies.checkLease();  // once per lapse
  EXPECT_EQ(rig.powerShell.scripts.size(), 3u);
}

TEST(QosPolicyManager, AShaperPolicyWithoutARunningLeaseIsRemoved) {
  HelperRig rig;
  // A shaper name on record while no lease runs (its lapse raced with its creation).
  ASSERT_TRUE(rig.services.owned.save({kShaperPolicy}));
  // The name was saved directly, without setPolicy, so no lease was started. The policy goes at
  // the first check, with no ticks having passed.
  rig.services.policies.checkLease();
  ASSERT_EQ(rig.powerShell.scripts.size(), 1u);
  EXPECT_TRUE(rig.services.owned.load().empty());
}

// The service stays on unless the file's content, with surrounding whitespace trimmed, is exactly
// "0". A missing or empty file and near misses such as "00" or "0x" all read as on.
TEST(EnabledFlag, OnlyAWordOfZeroTurnsTheServiceOff) {
  test::TempFolder folder;
  const auto file = folder.path() / "enabled.txt";
  EnabledFlag flag(file);
  EXPECT_TRUE(flag.read());  // no file
  const std::pair<std::string, bool> cases[] = {{"0\r\n", false}, {"  0  ", false}, {"0x", true},
                                                {"false", true},  {"", true},       {"00", true},
                                                {"1\r\n", true}};
  for (const auto& [content, on] : cases) {
    // The same flag object is used throughout, so read() has to look at the file again on each
    // call. A failed write ends the test, since the read would otherwise judge the previous case's
    // content.
    ASSERT_TRUE(writeStateFileAtomically(file, content));
    EXPECT_EQ(flag.read(), on) << content;
  }
}

}  // namespace
}  // namespace lanternwick
