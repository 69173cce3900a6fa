/*
 * Checks how adapter metrics are changed and put back, against an in-memory interface table and a
 * real state file. A change passes the request checks, saves the original setting, writes to the
 * table and reads the result back; a restore works from the saved records and drops those it has
 * finished with. The tests switch the table's failure settings between these steps and compare the
 * reply, the file, the log and the table.
 */
#include "tests/helper_service/helper_fakes.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using Adapter = test::FakeInterfaceTable::Adapter;

// Builds an adapter that passes the eligibility checks, with the same setting for both IP
// families; tests then alter single fields.
Adapter ethernet(std::uint32_t index, std::uint64_t luid, bool automatic, std::uint32_t metric) {
  Adapter a;
  a.index = index;
  a.info = {luid, "Ethernet " + std::to_string(index), 6, true, true};
  a.families[InterfaceTable::kIpv4] = {automatic, metric};
  a.families[InterfaceTable::kIpv6] = {automatic, metric};
  return a;
}

class MetricManagerTest : public ::testing::Test {
 protected:
  MetricManager& metrics() { return rig.services.metrics; }
  test::HelperRig rig;
};

TEST_F(MetricManagerTest, RequestChecksComeFirstInTheirOrder) {
  rig.interfaces.adapters.push_back(ethernet(3, 300, true, 25));
  // The three adapters from here on each break a single condition: the type, the link state, or
  // being hardware.
  Adapter loopback = ethernet(1, 100, true, 75);
  loopback.info.type = 24;
  rig.interfaces.adapters.push_back(loopback);
  Adapter unplugged = ethernet(4, 400, true, 25);
  unplugged.info.up = false;
  rig.interfaces.adapters.push_back(unplugged);
  Adapter virtualOne = ethernet(5, 500, true, 25);
  virtualOne.info.hardware = false;
  rig.interfaces.adapters.push_back(virtualOne);
  const std::string notQualified =
      "Only a connected Ethernet or Wi-Fi adapter can be given priority.";
  const std::string badMetric = "The metric must be between 1 and 9999.";
  // The sentence, and the code the program turns into its own words.
  const std::tuple<int, int, std::string, std::string> cases[] = {
      {0, 0, "metric_set needs the adapter's index.", "bad_request"},
      {-1, 5, "metric_set needs the adapter's index.", "bad_request"},
      {3, 0, badMetric, "bad_request"},
      {3, 10000, badMetric, "bad_request"},
      {3, -1, badMetric, "bad_request"},
      {9, 5, "That adapter is no longer present.", "adapter_missing"},
      {1, 5, notQualified, "adapter_not_eligible"},
      {4, 5, notQualified, "adapter_not_eligible"},
      {5, 5, notQualified, "adapter_not_eligible"},
      {3, 1, "", ""},
      {3, 9999, "", ""}};
  // The first row has both numbers out of range and gets the index complaint, which fixes the
  // order; the last two show that 1 and 9999 are themselves allowed.
  for (const auto& [index, metric, error, code] : cases) {
    const MetricFailure failure = metrics().setMetric(index, metric);
    EXPECT_EQ(failure.message, error) << index << " " << metric;
    EXPECT_EQ(failure.code, code) << index << " " << metric;
  }
}

TEST_F(MetricManagerTest, KeepsTheStateBeforeTheFirstChangeAndRestoresIt) {
  rig.interfaces.adapters.push_back(ethernet(3, 300, true, 25));
  Adapter wifi = ethernet(7, 700, false, 40);
  wifi.info.type = 71;
  wifi.families.erase(InterfaceTable::kIpv6);  // no IPv6: still fine
  rig.interfaces.adapters.push_back(wifi);
  ASSERT_EQ(metrics().setMetric(3, 5).message, "");
  ASSERT_EQ(metrics().setMetric(3, 7).message, "");
  ASSERT_EQ(metrics().setMetric(7, 5).message, "");
  // Fields are LUID, family, was-automatic flag and metric. The second change to adapter 3 leaves
  // 1 25 on record although the table held 0 5 by then, and adapter 7 has one line because it has
  // no IPv6 row.
  EXPECT_EQ(readStateFile(metrics().filePath()), "300 2 1 25\r\n300 23 1 25\r\n700 2 0 40\r\n");
  EXPECT_EQ(
      metrics().listJson(),
      R"([{"index":3,"metric":7,"wasAutomatic":true},{"index":7,"metric":5,"wasAutomatic":false}])");
  // The service restarts and the adapter's index changes: the list follows the LUID.
  rig.interfaces.adapters[0].index = 12;
  // The eleventh character is the first digit of 12; an index remembered from before the change
  // would give 3 there.
  EXPECT_EQ(metrics().listJson().substr(0, 11), R"([{"index":1)");
  EXPECT_EQ(metrics().restore().message, "");
  // The flag is compared, not the metric: the fake picks 35 for an automatic row, so 25 does not
  // come back.
  EXPECT_TRUE(rig.interfaces.adapters[0].families[InterfaceTable::kIpv4].useAutomaticMetric);
  EXPECT_EQ(rig.interfaces.adapters[1].families[InterfaceTable::kIpv4].metric, 40u);
  EXPECT_EQ(metrics().listJson(), "[]");
  EXPECT_EQ(readStateFile(metrics().filePath()), "");
  EXPECT_NE(rig.logText().find("Connection priority: restored what Windows had."),
            std::string::npos);
}

TEST_F(MetricManagerTest, RefusedRestoreKeepsTheRecordAndAGoneAdapterDropsIt) {
  rig.interfaces.adapters.push_back(ethernet(3, 300, false, 25));
  rig.interfaces.adapters.push_back(ethernet(4, 400, false, 30));
  ASSERT_EQ(metrics().setMetric(3, 5).message, "");
  ASSERT_EQ(metrics().setMetric(4, 5).message, "");
  rig.interfaces.adapters[0].refuse[InterfaceTable::kIpv4] = 87;
  rig.interfaces.adapters.erase(rig.interfaces.adapters.begin() + 1);
  const MetricFailure refused = metrics().restore();
  EXPECT_EQ(refused.message, "Windows refused to restore one adapter's priority.");
  EXPECT_EQ(refused.code, "restore_refused");
  // Of four records one stays. Adapter 3's IPv4 was refused, its IPv6 restored and dropped, and
  // both of adapter 4's dropped because the adapter is gone.
  EXPECT_EQ(readStateFile(metrics().filePath()), "300 2 0 25\r\n");
  EXPECT_NE(rig.logText().find("metric_restore failed, family 2: 87"), std::string::npos);
}

TEST_F(MetricManagerTest, AMetricIsNotChangedWhenItsOriginalCannotBeSaved) {
  rig.interfaces.adapters.push_back(ethernet(3, 300, true, 25));
  std::filesystem::create_directories(rig.state() / "metrics.txt");  // cannot be replaced
  const MetricFailure unsaved = metrics().setMetric(3, 5);
  EXPECT_EQ(unsaved.message,
            "Could not save the adapter's current priority, so it was not changed.");
  EXPECT_EQ(unsaved.code, "not_saved");
  // Saving comes before writing, so a failed save leaves the table untouched.
  EXPECT_EQ(rig.interfaces.writes, 0);
  EXPECT_TRUE(rig.interfaces.adapters[0].families[InterfaceTable::kIpv4].useAutomaticMetric);
}

TEST_F(MetricManagerTest, RefusedIpv4ChangeIsAnErrorAndIpv6IsNotTried) {
  rig.interfaces.adapters.push_back(ethernet(3, 300, true, 25));
  rig.interfaces.adapters[0].refuse[InterfaceTable::kIpv4] = 5;
  const MetricFailure refused = metrics().setMetric(3, 5);
  EXPECT_EQ(refused.message, "Windows refused the change (error 5).");
  EXPECT_EQ(refused.code, "windows_refused");
  // The fake counts accepted writes only and would accept IPv6, so 0 proves it was not tried.
  EXPECT_EQ(rig.interfaces.writes, 0);
  EXPECT_NE(rig.logText().find("metric_set failed for Ethernet 3, family 2: 5"), std::string::npos);
}

TEST_F(MetricManagerTest, AWriteThatChangesNothingIsAFailureAndKeepsTheOriginal) {
  rig.interfaces.adapters.push_back(ethernet(3, 300, true, 25));
  // The table now answers 0 without changing the row, so only reading the row back can tell that
  // the change failed.
  rig.interfaces.adapters[0].ignoresWrites = true;
  EXPECT_EQ(metrics().setMetric(3, 5).message,
            "Windows did not apply the change: the adapter's priority is as it was.");
  EXPECT_EQ(rig.logText().find("Connection priority: Ethernet 3 set"), std::string::npos);
  EXPECT_NE(rig.logText().find("does not show the new metric"), std::string::npos);

  // Set for real, then a restore that Windows ignores: the original stays on record.
  rig.interfaces.adapters[0].ignoresWrites = false;
  ASSERT_EQ(metrics().setMetric(3, 5).message, "");
  rig.interfaces.adapters[0].ignoresWrites = true;
  EXPECT_EQ(metrics().restore().message, "Windows refused to restore one adapter's priority.");
  // Both families stay on record, which lets the later restore succeed once the table takes writes
  // again.
  EXPECT_EQ(readStateFile(metrics().filePath()), "300 2 1 25\r\n300 23 1 25\r\n");
  rig.interfaces.adapters[0].ignoresWrites = false;
  EXPECT_EQ(metrics().restore().message, "");
  EXPECT_TRUE(rig.interfaces.adapters[0].families[InterfaceTable::kIpv4].useAutomaticMetric);
}

TEST_F(MetricManagerTest, ReadsTheFileInGroupsOfFour) {
  ASSERT_TRUE(writeStateFileAtomically(metrics().filePath(), "1 2 1 25\n2 5 0 3\n3 23 0 9\n4 2 x"));
  const auto records = metrics().load();
  // The second group names family 5, neither 2 nor 23, and is skipped; the fourth breaks off at x.
  // LUIDs 1 and 3 remain.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].luid, 3u);
  EXPECT_EQ(records[1].family, 23);
  EXPECT_TRUE(records[0].wasAutomatic);
  EXPECT_EQ(metrics().restore().message, "");  // adapters gone: records dropped, no error
}

}  // namespace
}  // namespace lanternwick
