#include "app/session/machine_consent.h"

#include "app/core/tolerant_json_reader.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

TEST(FileMachineConsentStore, EachCapabilityHasItsOwnFile) {
  test::TempDir dir;
  EXPECT_EQ(FileMachineConsentStore(dir.path(), MachineCapability::systemEventLog).filePath(),
            dir.file("system-event-log-consent.json"));
  EXPECT_EQ(FileMachineConsentStore(dir.path(), MachineCapability::networkStackStatus).filePath(),
            dir.file("network-stack-status-consent.json"));
}

TEST(FileMachineConsentStore, AnythingButAnExactDecisionIsUndecided) {
  const std::vector<std::pair<const char*, MachineConsent>> cases = {
      {R"({"consent": "granted", "decidedAt": "2026-05-04T18:30:00.000Z"})",
       MachineConsent::granted},
      {R"({"consent": "denied"})", MachineConsent::denied},
      {R"({"consent": "GRANTED"})", MachineConsent::undecided},
      {R"({"consent": true})", MachineConsent::undecided},
      {R"({})", MachineConsent::undecided},
      {R"(["granted"])", MachineConsent::undecided},
      {"granted", MachineConsent::undecided},
      {"", MachineConsent::undecided},
  };
  for (const auto& [content, expected] : cases) {
    test::TempDir dir;
    FileMachineConsentStore store(dir.path(), MachineCapability::networkStackStatus);
    std::ofstream(store.filePath(), std::ios::binary) << content;
    EXPECT_EQ(test::runTask(store.read()), expected) << content;
  }
  test::TempDir empty;
  FileMachineConsentStore none(empty.path(), MachineCapability::systemEventLog);
  EXPECT_EQ(test::runTask(none.read()), MachineConsent::undecided);
}

TEST(FileMachineConsentStore, WritesTheDecisionAndKeepsItWhenTheDiskRefuses) {
  test::TempDir dir;
  ManualClock clock(std::chrono::sys_days{std::chrono::year{2026} / 5 / 4});
  FileMachineConsentStore store(dir.path(), MachineCapability::systemEventLog, clock);
  test::runTask(store.write(MachineConsent::denied));
  EXPECT_EQ(readJsonFileTolerant(store.filePath()),
            Json::parse(R"({"consent": "denied", "decidedAt": "2026-05-04T00:00:00.000Z"})"));
  EXPECT_EQ(
      test::runTask(FileMachineConsentStore(dir.path(), MachineCapability::systemEventLog).read()),
      MachineConsent::denied);

  std::ofstream(dir.file("blocked"), std::ios::binary) << "not a folder";
  FileMachineConsentStore blocked(dir.file("blocked"), MachineCapability::systemEventLog);
  test::runTask(blocked.write(MachineConsent::granted));
  EXPECT_EQ(test::runTask(blocked.read()), MachineConsent::granted);
  EXPECT_EQ(
      test::runTask(
          FileMachineConsentStore(dir.file("blocked"), MachineCapability::systemEventLog).read()),
      MachineConsent::undecided);
}

}  // namespace
}  // namespace lanternwick
