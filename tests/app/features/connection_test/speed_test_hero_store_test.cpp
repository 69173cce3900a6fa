/*
 * Checks how the assignment of a hero arm, and the user's own choice over it, is read from a file,
 * drawn when the file gives none, and written back. Store tests that need a file work in a
 * temporary folder, and some open a second store on that folder, so that what they compare has
 * gone through the file and not just the first store's memory. The last test covers the experiment
 * value alone, without a store.
 */
#include "app/features/connection_test/speed_test_hero_store.h"

#include "app/core/tolerant_json_reader.h"

#include "support/recording_file_ops.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

using Arm = SpeedTestHeroArm;

// The lookup holds a copy of the path, not a reference to the folder object.
SpeedTestHeroStore::FolderLookup folderOf(const test::TempDir& dir) {
  return [path = dir.path()] { return std::optional(path); };
}

// The unnamed stream closes at the end of the statement, so the whole text is in the file before a
// store reads it.
void writeHeroFile(const test::TempDir& dir, const std::string& text) {
  std::ofstream(dir.file(SpeedTestHeroStore::kFileName), std::ios::binary) << text;
}

TEST(SpeedTestHeroStore, ReadsTheStoredArmAndToleratesUnknownChoices) {
  struct Case {
    const char* text;
    std::optional<SpeedTestHeroExperiment> expected;
  };
  // An unknown name is judged by its field: as "chosen", "list" is dropped and the assignment
  // stays, while as "assignment", "dial" voids the record. A value of the wrong type, such as the
  // number 1, voids it in either field.
  const Case cases[] = {
      {R"({"assignment": "gauge"})", SpeedTestHeroExperiment{Arm::gauge, std::nullopt}},
      {R"({"assignment": "gauge", "chosen": "list"})",
       SpeedTestHeroExperiment{Arm::gauge, std::nullopt}},
      {R"({"assignment": "phase_list", "chosen": "gauge"})",
       SpeedTestHeroExperiment{Arm::phaseList, Arm::gauge}},
      {R"({"assignment": "gauge", "chosen": null})",
       SpeedTestHeroExperiment{Arm::gauge, std::nullopt}},
      {R"({"assignment": "dial"})", std::nullopt},
      {R"({"assignment": "gauge", "chosen": 1})", std::nullopt},
      {R"({"assignment": ["gauge"]})", std::nullopt},
      {R"({"chosen": "gauge"})", std::nullopt},
      {R"(["gauge"])", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder and store for each case keep one case's file from reaching the next.
    test::TempDir dir;
    writeHeroFile(dir, c.text);
    SpeedTestHeroStore store(folderOf(dir));
    EXPECT_EQ(store.load(), c.expected) << c.text;
  }
}

TEST(SpeedTestHeroStore, AnUnreadableFileLeadsToANewDrawThatIsWritten) {
  test::TempDir dir;
  writeHeroFile(dir, R"({"assignment": "dial"})");
  SpeedTestHeroStore store(folderOf(dir));
  // The draw is not fixed here, so the checks compare with what was drawn, not with a named arm.
  const auto drawn = store.loadOrAssign();
  EXPECT_FALSE(drawn.chosen);
  EXPECT_EQ(store.load(), drawn);
  // The next start reads the same assignment.
  EXPECT_EQ(SpeedTestHeroStore(folderOf(dir)).loadOrAssign(), drawn);
}

TEST(SpeedTestHeroStore, TheDrawIsInPlaceAtOnceAndFlushedOffTheCallersThread) {
  test::TempDir dir;
  test::RecordingFileOps ops;
  SpeedTestHeroStore store(folderOf(dir), ops);
  const auto drawn = store.loadOrAssign();
  // Read before any waiting: the file must already be complete when the draw returns, though its
  // flush may still be to come.
  EXPECT_EQ(SpeedTestHeroStore(folderOf(dir)).load(), drawn);
  EXPECT_TRUE(ops.syncedOn(QThread::currentThread()).empty());
  // A fatal check, since the next line indexes the first record.
  ASSERT_TRUE(test::waitUntil([&] { return ops.syncedOn(nullptr).size() == 1; }));
  EXPECT_EQ(ops.syncedOn(nullptr)[0].name, "flush");
}

TEST(SpeedTestHeroStore, SaveWritesTheCompactFileObject) {
  test::TempDir dir;
  SpeedTestHeroStore store(folderOf(dir));
  store.save({Arm::gauge, Arm::phaseList});
  EXPECT_EQ(readFileCapped(dir.file(SpeedTestHeroStore::kFileName)),
            R"({"assignment":"gauge","chosen":"phase_list"})");
  // The second save replaces the whole object, and a missing choice is written as null, not left
  // out.
  store.save({Arm::phaseList, std::nullopt});
  EXPECT_EQ(readFileCapped(dir.file(SpeedTestHeroStore::kFileName)),
            R"({"assignment":"phase_list","chosen":null})");
}

TEST(SpeedTestHeroStore, AFailedFolderLookupMakesTheStoreUnavailableForGood) {
  int lookups = 0;
  SpeedTestHeroStore store([&lookups]() -> std::optional<std::filesystem::path> {
    ++lookups;
    return std::nullopt;
  });
  EXPECT_FALSE(store.load());
  EXPECT_FALSE(store.available());
  store.save({Arm::gauge, std::nullopt});
  const auto drawn = store.loadOrAssign();  // still answers an experiment
  EXPECT_FALSE(drawn.chosen);
  // Four calls needed the folder or its state, yet it was looked up once: the failure is
  // remembered and not tried again.
  EXPECT_EQ(lookups, 1);
}

TEST(SpeedTestHeroExperiment, ArmInEffectTelemetryAndTextForm) {
  const SpeedTestHeroExperiment assigned{Arm::gauge, std::nullopt};
  EXPECT_EQ(assigned.armInEffect(), Arm::gauge);
  EXPECT_EQ(assigned.telemetryProperties().dump(),
            R"({"hero_arm":"gauge","hero_assignment":"gauge","hero_overridden":false})");
  EXPECT_EQ(assigned.toString(), "SpeedTestHeroExperiment(assignment: gauge, chosen: null)");

  // The choice decides the arm in effect, while the telemetry still reports the drawn arm beside
  // it.
  const auto overridden = assigned.copyWith(Arm::phaseList);
  EXPECT_EQ(overridden.armInEffect(), Arm::phaseList);
  EXPECT_NE(overridden, assigned);
  EXPECT_EQ(overridden.telemetryProperties().dump(),
            R"({"hero_arm":"phase_list","hero_assignment":"gauge","hero_overridden":true})");
  EXPECT_EQ(overridden.toString(),
            "SpeedTestHeroExperiment(assignment: gauge, chosen: phase_list)");

  // Passing the coin toss in makes both outcomes of the draw testable.
  EXPECT_EQ(SpeedTestHeroExperiment::assign([] { return true; }).assignment, Arm::gauge);
  EXPECT_EQ(SpeedTestHeroExperiment::assign([] { return false; }).assignment, Arm::phaseList);
}

}  // namespace
}  // namespace lanternwick
