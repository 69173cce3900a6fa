/*
 * Checks the search for Windows crash dumps and the reading of a selected one, using real files in
 * temporary folders. Helpers create files with a chosen age and size and describe the folders to
 * search; discoverIn gets those locations and a fixed current time, so the tests depend neither on
 * the machine's own crash folders nor on how long they run. The search is checked for order, age,
 * depth and budgets, and the reader for the dumps it refuses.
 */
#include "app/features/ai_doctor/windows_crash_discovery.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lanternwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Taken once, so file ages and the search's idea of now share the same reference.
const std::chrono::system_clock::time_point kCrashNow = std::chrono::system_clock::now();

// The order matters: resizing changes the modification time, so the wanted time must be set last.
// The temporary stream is closed at the end of its statement, before the resize.
void crashTestFile(const fs::path& path,
                   std::chrono::system_clock::time_point modified = kCrashNow - 1h,
                   std::uintmax_t size = 64) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "MDMP";
  fs::resize_file(path, size);
  fs::last_write_time(path, std::chrono::file_clock::from_sys(modified));
}

CrashSearchLocation crashTestLocation(const fs::path& path, int depth,
                                      const char* label = "Application crashes") {
  CrashSearchLocation location;
  location.label = label;
  location.path = path.string();
  location.depth = depth;
  return location;
}

std::vector<std::string> crashTestNames(const CrashDiscoveryResult& result) {
  std::vector<std::string> names;
  for (const auto& dump : result.dumps) names.push_back(dump.name());
  return names;
}

TEST(WindowsCrashDiscovery, LocationsFollowTheEnvironment) {
  const auto all = WindowsCrashDiscovery::locations(
      {{"LOCALAPPDATA", "L"}, {"PROGRAMDATA", "P"}, {"SystemRoot", "S"}});
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[7].label, "System memory dump");
  EXPECT_EQ(all[7].path, "S");
  EXPECT_EQ(all[7].fileName, "MEMORY.DMP");
  EXPECT_FALSE(all[5].canSummarize);
  // An empty variable counts as missing: the five locations under it disappear instead of turning
  // into relative paths.
  const auto withoutLocal = WindowsCrashDiscovery::locations(
      {{"LOCALAPPDATA", ""}, {"PROGRAMDATA", "P"}, {"SystemRoot", "S"}});
  std::vector<std::string> labels;
  for (const auto& location : withoutLocal) labels.push_back(location.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"System error reports", "Queued system reports",
                                              "System crashes", "Live kernel reports",
                                              "System memory dump"}));
}

// Both hidden.dmp and three.dmp are only an hour old, so nothing but depth keeps them out. With
// depth 2, wer/a/b is searched and wer/a/b/c is not. The extension matches in either case, and
// old.dmp drops out at eight days.
TEST(WindowsCrashDiscovery, ListsRecentDumpsNewestFirstWithinTheirDepth) {
  test::TempDir dir;
  const fs::path root = dir.path();
  crashTestFile(root / "app" / "old.dmp", kCrashNow - 8 * 24h);
  crashTestFile(root / "app" / "new.DMP", kCrashNow - 1h);
  crashTestFile(root / "app" / "later.mdmp", kCrashNow + 1h);  // a clock ahead still counts
  crashTestFile(root / "app" / "notes.txt");
  crashTestFile(root / "app" / "deeper" / "hidden.dmp");  // depth 0: not searched
  crashTestFile(root / "wer" / "a" / "b" / "two.dmp", kCrashNow - 2h);
  crashTestFile(root / "wer" / "a" / "b" / "c" / "three.dmp");
  const auto result = WindowsCrashDiscovery::discoverIn(
      {crashTestLocation(root / "app", 0), crashTestLocation(root / "wer", 2, "User error reports"),
       crashTestLocation(root / "missing", 2, "Queued user reports")},
      kCrashNow);
  EXPECT_EQ(crashTestNames(result), (std::vector<std::string>{"later.mdmp", "new.DMP", "two.dmp"}));
  EXPECT_EQ(result.dumps[2].location, "User error reports");
  EXPECT_FALSE(result.truncated);
  EXPECT_TRUE(result.unreadableLocations.empty());  // a missing folder is no error
}

TEST(WindowsCrashDiscovery, StopsAtItsBudgets) {
  test::TempDir dir;
  // Five more than the 40 dumps a search returns, so the result is cut and marked as truncated.
  for (int i = 0; i < 45; ++i)
    crashTestFile(dir.path() / "many" / ("crash-" + std::to_string(i) + ".dmp"));
  crashTestFile(dir.path() / "after" / "never.dmp");
  const auto many =
      WindowsCrashDiscovery::discoverIn({crashTestLocation(dir.path() / "many", 0)}, kCrashNow);
  EXPECT_EQ(many.dumps.size(), 40u);
  EXPECT_TRUE(many.truncated);

  fs::create_directories(dir.path() / "crowded");
  // None of these files is a dump, yet looking at them uses up the search's budget. That budget is
  // shared between locations, so the valid dump in the next folder is not reached.
  for (int i = 0; i < 3000; ++i) std::ofstream(dir.path() / "crowded" / ("f" + std::to_string(i)));
  const auto crowded = WindowsCrashDiscovery::discoverIn(
      {crashTestLocation(dir.path() / "crowded", 0), crashTestLocation(dir.path() / "after", 0)},
      kCrashNow);
  EXPECT_TRUE(crowded.truncated);
  EXPECT_TRUE(crowded.dumps.empty());  // the later location is not searched
}

TEST(WindowsCrashDiscovery, ReadsOnlyUserModeDumpsUpToTheLimit) {
  test::TempDir dir;
  const auto failure = [](const DiscoveredCrashDump& dump) -> std::string {
    try {
      test::runTask(WindowsCrashDiscovery::readSelected(dump));
    } catch (const CrashDumpReadError& e) {
      return e.what();
    }
    return "(no failure)";
  };
  // The file doesn't exist, but the refusal is about kernel dumps, so the flag in the last field
  // is checked before the disk is touched.
  DiscoveredCrashDump kernel{(dir.path() / "nothing.dmp").string(), "System crashes", kCrashNow, 10,
                             false};
  EXPECT_EQ(failure(kernel), "Kernel dumps require a debugger.");
  DiscoveredCrashDump gone{(dir.path() / "gone.dmp").string(), "Application crashes", kCrashNow, 10,
                           true};
  EXPECT_EQ(failure(gone), "The selected dump is no longer a regular file.");
  const fs::path limit = dir.path() / "limit.dmp";
  crashTestFile(limit, kCrashNow, WindowsCrashDiscovery::kMaxReadableBytes);
  // The recorded size is 0 while the file is exactly at the limit, and all of it must be returned:
  // the reader goes by the file and not by the size noted at discovery.
  DiscoveredCrashDump atLimit{limit.string(), "Application crashes", kCrashNow, 0, true};
  EXPECT_EQ(test::runTask(WindowsCrashDiscovery::readSelected(atLimit)).size(),
            static_cast<qsizetype>(WindowsCrashDiscovery::kMaxReadableBytes));
  // One byte more, with the same description as before, must be refused, so the size is checked
  // again at the time of reading.
  fs::resize_file(limit, WindowsCrashDiscovery::kMaxReadableBytes + 1);
  EXPECT_EQ(failure(atLimit), "This dump exceeds the 64 MB attachment limit.");
}

}  // namespace
}  // namespace lanternwick
