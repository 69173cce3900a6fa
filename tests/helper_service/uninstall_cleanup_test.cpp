#include "helper_service/uninstall_cleanup.h"
#include "tests/helper_service/helper_fakes.h"

#include <gtest/gtest.h>

#include <set>

namespace lanternwick {
namespace {

using test::HelperRig;

// A credential vault as Windows keeps it; `ignoresDeletes` answers as a stubbed call would.
class FakeCredentials : public CredentialCleaner {
 public:
  // rfind with position 0 is a starts-with test. The result counts real erasures only, so with
  // ignoresDeletes it is 0 while count still finds the names.
  int deleteAll(const std::string& prefix) override {
    if (unreadable) return -1;
    int deleted = 0;
    for (auto it = names.begin(); it != names.end();) {
      if (it->rfind(prefix, 0) == 0 && !ignoresDeletes) {
        // erase gives the following iterator, so the loop steps forward by hand only in the other
        // branch.
        it = names.erase(it);
        ++deleted;
      } else {
        ++it;
      }
    }
    return deleted;
  }
  int count(const std::string& prefix) override {
    if (unreadable) return -1;
    int n = 0;
    for (const auto& name : names) n += name.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::set<std::string> names;
  bool ignoresDeletes = false;
  bool unreadable = false;
};

// The adapter starts with its automatic metric on, which is the state a restore has to bring back
// after setMetric(3, 5).
test::FakeInterfaceTable::Adapter ethernet() {
  test::FakeInterfaceTable::Adapter a;
  a.index = 3;
  a.info = {300, "Ethernet", 6, true, true};
  a.families[InterfaceTable::kIpv4] = {true, 25};
  return a;
}

TEST(UninstallCleanup, PutsBackMetricsRemovesPoliciesAndOnlyOurCredentials) {
  HelperRig rig;
  rig.interfaces.adapters.push_back(ethernet());
  ASSERT_EQ(rig.services.metrics.setMetric(3, 5).message, "");
  // Setting the policy through the manager also puts it on the owned list, which the cleanup must
  // leave empty.
  ASSERT_EQ(rig.services.policies.setPolicy([] {
    PolicyRequest r;
    r.name = "lanternwick-adaptive-0123456789abcdef0123456789abcdef";
    r.dscp = 46;
    return r;
  }()),
            "");
  FakeCredentials vault;
  vault.names = {"Lanternwick/device-token", "Lanternwick/ai-key", "OtherApp/token"};

  const UninstallCleanupResult result = runUninstallCleanup(rig.services, vault);
  EXPECT_TRUE(result.complete()) << result.problems;
  EXPECT_TRUE(rig.interfaces.adapters[0].families[InterfaceTable::kIpv4].useAutomaticMetric);
  EXPECT_TRUE(rig.services.metrics.load().empty());
  EXPECT_TRUE(rig.services.owned.load().empty());
  EXPECT_EQ(result.credentialsDeleted, 2);
  EXPECT_EQ(vault.names, std::set<std::string>{"OtherApp/token"});
}

TEST(UninstallCleanup, ReportsEveryStepThatDidNotHold) {
  HelperRig rig;
  rig.interfaces.adapters.push_back(ethernet());
  ASSERT_EQ(rig.services.metrics.setMetric(3, 5).message, "");
  rig.interfaces.adapters[0].ignoresWrites = true;  // the restore ends with 0 but changes nothing
  FakeCredentials vault;
  vault.names = {"Lanternwick/device-token"};
  vault.ignoresDeletes = true;

  const UninstallCleanupResult result = runUninstallCleanup(rig.services, vault);
  EXPECT_FALSE(result.complete());
  EXPECT_FALSE(result.metricsRestored);
  EXPECT_FALSE(result.credentialsCleared);
  EXPECT_TRUE(result.policiesRemoved);
  EXPECT_NE(result.problems.find("Adapter priorities not restored"), std::string::npos);
  EXPECT_NE(result.problems.find("credentials remain"), std::string::npos);
  // The original stays on record for a later restore.
  EXPECT_EQ(rig.services.metrics.load().size(), 1u);

  // A vault that answers -1 must not pass for an empty one: what cannot be counted is not reported
  // as cleared.
  FakeCredentials unreadable;
  unreadable.unreadable = true;
  EXPECT_FALSE(runUninstallCleanup(rig.services, unreadable).credentialsCleared);
}

TEST(UninstallCleanup, FindsFixChangesStillInPlace) {
  // The second case spreads key and value over spaces and lines; the fifth has "active" under
  // another key, so the word alone must not count.
  const std::pair<std::string, bool> cases[] = {
      {R"({"entries":[{"id":"a","status":"active"}]})", true},
      {"{\n  \"entries\": [\n    {\n      \"status\" : \"active\"\n    }\n  ]\n}", true},
      {R"({"entries":[{"status":"undone"},{"status":"couldNotUndo"}]})", false},
      {R"({"entries":[]})", false},
      {R"({"note":"active"})", false},
      {"", false},
  };
  for (const auto& [text, active] : cases) EXPECT_EQ(ledgerHasActiveChanges(text), active) << text;
}

}  // namespace
}  // namespace lanternwick
