/*
 * Checks the record of a storage scan: its JSON form, what reading falls back to, and the totals
 * worked out over its findings. sampleInsight builds one filled-in record that the round-trip and
 * totals tests share. Reading treats trouble in two ways: missing values and unknown names fall
 * back to defaults, while a value of the wrong type mostly fails the whole record with
 * StorageRecordError.
 */
#include "app/features/device_care/storage_models.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

// The sizes 9000, 5000, 3000 and 700 all differ, so an order by size is clear and each total can
// be traced to its finding. `temp` and `bin` are both safeToDelete and differ in category, which
// is what the reclaimable total must tell apart. Some optional fields are left empty, so their
// absence is stored too.
StorageInsight sampleInsight() {
  StorageInsight insight;
  StorageFinding temp{StorageCategory::caches,
                      "Temporary files",
                      "C:\\Users\\Ana\\AppData\\Local\\Temp",
                      3000,
                      ReclaimSafety::safeToDelete,
                      "Scratch files",
                      std::string("Clear it"),
                      std::int64_t{7},
                      {{"a.tmp", "C:\\Users\\Ana\\AppData\\Local\\Temp\\a.tmp", 2000}}};
  StorageFinding bin{
      StorageCategory::trash, "Recycle Bin", "C:\\$Recycle.Bin", 5000, ReclaimSafety::safeToDelete,
      "Deleted files",        std::nullopt,  std::nullopt,       {}};
  StorageFinding steam{StorageCategory::games,
                       "Steam library",
                       "D:\\SteamLibrary\\steamapps",
                       9000,
                       ReclaimSafety::relocatable,
                       "Games",
                       std::string("Move it"),
                       std::nullopt,
                       {}};
  StorageFinding downloads{StorageCategory::downloads,
                           "Downloads",
                           "C:\\Users\\Ana\\Downloads",
                           700,
                           ReclaimSafety::reviewFirst,
                           "",
                           std::nullopt,
                           std::nullopt,
                           {}};
  insight.findings = {temp, bin, steam, downloads};
  insight.drives = {{"C:", std::string("Windows"), 500, 80, true},
                    {"D:", std::nullopt, 900, 100, false}};
  insight.scannedAt = parseIso8601("2026-03-01T10:20:30.123").value();
  insight.isDeepScan = true;
  insight.sawFilesystem = false;
  insight.diagnostics = {
      StorageDiagnostic::fromJson(Json::parse(R"({"id":"mac.temporary","title":"Temp"})"))};
  return insight;
}

TEST(StorageModels, InsightRoundTripsFieldByField) {
  const StorageInsight insight = sampleInsight();
  const Json json = insight.toJson();
  // Goes through text and back, so the comparison covers what a file would hold and not just the
  // tree in memory.
  const StorageInsight back = StorageInsight::fromJson(Json::parse(json.dump()));
  EXPECT_EQ(back, insight);
  EXPECT_EQ(back.scannedAt.instant, insight.scannedAt.instant);
  EXPECT_FALSE(back.findings[1].action.has_value());
  EXPECT_FALSE(back.findings[1].itemCount.has_value());
  // An absent action is written as null and its key stays in the record.
  EXPECT_TRUE(json["findings"][1]["action"].is_null());
  EXPECT_EQ(json["scannedAt"], "2026-03-01T10:20:30.123");
  std::vector<std::string> keys;
  // The expected list is not alphabetical, so this also holds Json to keeping keys in the order
  // they were added.
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"findings", "scannedAt", "sawFilesystem", "drives",
                                            "isDeepScan", "diagnostics"}));
}

TEST(StorageModels, ReadingFallsBackForMissingAndUnknownValues) {
  const Json stored = Json::parse(R"({
    "findings": [
      {"category": "trash", "safety": "safeToDelete", "bytes": 12.9},
      {"category": "floppies", "safety": "whenever", "title": "x"},
      {}
    ],
    "diagnostics": [1, {"id": "mac.swap"}, "x"]
  })");
  const StorageInsight insight = StorageInsight::fromJson(stored);
  ASSERT_EQ(insight.findings.size(), 3u);
  EXPECT_EQ(insight.findings[0].category, StorageCategory::trash);
  EXPECT_EQ(insight.findings[0].bytes, 12);
  // An unknown category becomes caches, but an unknown safety becomes reviewFirst, so a finding
  // nobody can classify is not counted as safe to delete.
  EXPECT_EQ(insight.findings[1].category, StorageCategory::caches);
  EXPECT_EQ(insight.findings[1].safety, ReclaimSafety::reviewFirst);
  // An empty object still counts as a finding, with an empty path.
  EXPECT_EQ(insight.findings[2].path, "");
  // A record without these fields reads as an ordinary scan that saw the file system, dated to the
  // epoch.
  EXPECT_TRUE(insight.sawFilesystem);
  EXPECT_FALSE(insight.isDeepScan);
  EXPECT_EQ(insight.scannedAt, parseIso8601("1970-01-01T00:00:00").value());
  // Entries of this list that are not objects are skipped, so one of three remains. Among the
  // findings such an entry fails the read, as the next test shows.
  ASSERT_EQ(insight.diagnostics.size(), 1u);
  EXPECT_EQ(insight.diagnostics[0].id, "mac.swap");
}

TEST(StorageModels, AValueOfTheWrongTypeFailsTheWholeRead) {
  // Each text has one value of the wrong type, from the top level down to a finding's items. The
  // read throws in each case, so no half-filled insight can pass for a real scan.
  const char* bad[] = {
      R"({"findings": [{"title": 5}]})",
      R"({"findings": [3]})",
      R"({"findings": [{"items": ["a"]}]})",
      R"({"drives": [{"letter": "C:", "totalBytes": "big"}]})",
      R"({"scannedAt": 12})",
      R"({"isDeepScan": "yes"})",
      R"({"findings": {"a": 1}})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(StorageInsight::fromJson(Json::parse(text)), StorageRecordError) << text;
  }
  // Category and safety never fail.
  EXPECT_NO_THROW(
      StorageInsight::fromJson(Json::parse(R"({"findings": [{"category": 4, "safety": []}]})")));
}

TEST(StorageModels, TotalsLeaveTheTrashOutOfTheReclaimableSpace) {
  const StorageInsight insight = sampleInsight();
  EXPECT_EQ(insight.safelyReclaimableBytes(), 3000);  // the Recycle Bin's 5000 are not offered
  EXPECT_EQ(insight.relocatableBytes(), 9000);
  EXPECT_EQ(insight.reviewableBytes(), 700);
  // Runs 9000, 5000, 3000, 700: the trash is missing from the reclaimable total but not from this
  // list.
  const auto ordered = insight.largestFirst();
  ASSERT_EQ(ordered.size(), 4u);
  EXPECT_EQ(ordered[0].bytes, 9000);
  EXPECT_EQ(ordered[3].bytes, 700);
  EXPECT_EQ(insight.findings[0].bytes, 3000);  // the record's own order is kept

  // Without findings the totals are 0 and the list is empty, so callers need no special case for
  // an insight that has not been filled.
  const StorageInsight empty;
  EXPECT_EQ(empty.safelyReclaimableBytes(), 0);
  EXPECT_EQ(empty.relocatableBytes(), 0);
  EXPECT_EQ(empty.reviewableBytes(), 0);
  EXPECT_TRUE(empty.largestFirst().empty());

  // An empty list takes the diagnostics out of the copy, while the findings are carried over
  // unchanged.
  const auto copy = insight.withDiagnostics({});
  EXPECT_TRUE(copy.diagnostics.empty());
  EXPECT_EQ(copy.findings, insight.findings);
}

}  // namespace
}  // namespace lanternwick
