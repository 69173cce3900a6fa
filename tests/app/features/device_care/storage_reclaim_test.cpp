#include "app/features/device_care/file_manager_reveal.h"
#include "app/features/device_care/storage_reclaim_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace lanternwick {
namespace {

namespace fs = std::filesystem;

void putFile(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'r');
}

void age(const fs::path& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

std::vector<std::string> names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class StorageReclaim : public ::testing::Test {
 protected:
  StorageReclaim() : home_(dir_.path() / "home"), cache_(home_ / ".cache") {
    putFile(cache_ / "old.bin", 400);
    putFile(cache_ / "build/a/b.o", 1000);
    putFile(cache_ / "build/c.o", 24);
    putFile(cache_ / "new.bin", 10);
    putFile(dir_.path() / "outside/keep.txt", 7);
    fs::create_symlink(dir_.path() / "outside/keep.txt", cache_ / "file-link");
    fs::create_directory_symlink(dir_.path() / "outside", cache_ / "folder-link");
    for (const auto* old : {"old.bin", "build/a/b.o", "build/c.o", "build/a", "build"}) {
      age(cache_ / old, std::chrono::hours(1));
    }
    age(cache_ / "new.bin", std::chrono::seconds(60));
  }

  StorageFinding finding(const fs::path& path, StorageCategory category = StorageCategory::caches,
                         ReclaimSafety safety = ReclaimSafety::safeToDelete) {
    return {category, "x", path.string(), 1, safety, "", {}, {}, {}};
  }

  test::TempDir dir_;
  fs::path home_;
  fs::path cache_;
  SystemClock clock_;
  StorageReclaimService service_{home_.string(), clock_};
};

TEST_F(StorageReclaim, ListsWhatWillGoThenDeletesExactlyThatAndNeverThroughALink) {
  const ReclaimPlan plan = test::runTask(service_.preview(finding(cache_)));
  ASSERT_FALSE(plan.refusal.has_value());
  std::vector<std::string> planned;
  for (const auto& e : plan.toDelete) planned.push_back(e.name);
  std::sort(planned.begin(), planned.end());
  EXPECT_EQ(planned, (std::vector<std::string>{"build", "file-link", "folder-link", "old.bin"}));
  EXPECT_EQ(names(plan.keptRecent), (std::vector<std::string>{"new.bin"}));
  EXPECT_EQ(plan.plannedBytes(), 1424);
  EXPECT_TRUE(fs::exists(cache_ / "old.bin"));  // a preview deletes nothing

  putFile(cache_ / "arrived-later.bin", 5);
  age(cache_ / "arrived-later.bin", std::chrono::hours(1));
  const ReclaimOutcome outcome = test::runTask(service_.carryOut(plan));
  EXPECT_EQ(outcome.freedBytes, 1424);
  EXPECT_EQ(outcome.skippedRecent, 1);
  EXPECT_EQ(outcome.failedCount, 0);
  EXPECT_EQ(names(outcome.deleted), planned);
  EXPECT_TRUE(fs::is_directory(cache_));  // the folder itself stays
  EXPECT_TRUE(fs::exists(cache_ / "new.bin"));
  EXPECT_TRUE(fs::exists(cache_ / "arrived-later.bin"));  // not in the plan: not touched
  EXPECT_TRUE(fs::exists(dir_.path() / "outside/keep.txt"));  // link targets survive
}

TEST_F(StorageReclaim, RefusesFoldersOffTheListTheTrashAndMissingFolders) {
  putFile(home_ / "Downloads/mine.pdf", 10);
  age(home_ / "Downloads/mine.pdf", std::chrono::hours(5));
  const struct {
    StorageFinding finding;
    ReclaimRefusal refusal;
  } cases[] = {
      {finding(home_ / "Downloads"), ReclaimRefusal::notReclaimable},
      {finding(home_ / ".local/share/Trash/files", StorageCategory::trash), ReclaimRefusal::notReclaimable},
      {finding(cache_, StorageCategory::caches, ReclaimSafety::reviewFirst), ReclaimRefusal::userData},
      {finding(home_ / ".gradle/caches"), ReclaimRefusal::missing},
      {finding(home_ / "Library/Caches"), ReclaimRefusal::missing},
  };
  for (const auto& c : cases) {
    const ReclaimOutcome outcome = test::runTask(service_.reclaim(c.finding));
    EXPECT_EQ(outcome.refusal, c.refusal) << c.finding.path;
    EXPECT_EQ(outcome.freedBytes, 0);
    EXPECT_TRUE(outcome.deleted.empty());
  }
  EXPECT_TRUE(fs::exists(home_ / "Downloads/mine.pdf"));
  EXPECT_TRUE(fs::exists(cache_ / "old.bin"));
}

TEST_F(StorageReclaim, AForgedPlanCannotReachOutsideTheFolder) {
  putFile(home_ / "victim.txt", 3);
  age(home_ / "victim.txt", std::chrono::hours(2));
  ReclaimPlan plan;
  plan.finding = finding(cache_);
  plan.toDelete = {{"..", cache_.string() + "/..", ReclaimEntry::Kind::folder, 0},
                   {"victim.txt", (home_ / "victim.txt").string(), ReclaimEntry::Kind::file, 3}};
  const ReclaimOutcome outcome = test::runTask(service_.carryOut(plan));
  EXPECT_EQ(outcome.failedCount, 2);
  EXPECT_TRUE(outcome.deleted.empty());
  EXPECT_TRUE(fs::exists(home_ / "victim.txt"));

  ReclaimPlan offList;
  offList.finding = finding(home_);  // the home folder itself is never cleared
  offList.toDelete = {{"victim.txt", (home_ / "victim.txt").string(), ReclaimEntry::Kind::file, 3}};
  EXPECT_EQ(test::runTask(service_.carryOut(offList)).refusal, ReclaimRefusal::notReclaimable);
  EXPECT_TRUE(fs::exists(home_ / "victim.txt"));
}

TEST_F(StorageReclaim, AChildThatCannotBeDeletedIsReportedAndTheRestGoes) {
  const std::string locked = (cache_ / "build/a/b.o").string();
  if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system cannot mark a file immutable (chattr), the only way to "
                    "make a deletion fail for root";
  }
  const ReclaimOutcome outcome = test::runTask(service_.reclaim(finding(cache_)));
  (void)std::system(("chattr -i '" + locked + "'").c_str());
  EXPECT_EQ(outcome.failedCount, 1);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(fs::path(outcome.failures[0].path).filename(), "build");
  EXPECT_NE(outcome.failures[0].reason.find("b.o"), std::string::npos) << outcome.failures[0].reason;
  EXPECT_EQ(outcome.freedBytes, 400);  // old.bin; the links add nothing
  EXPECT_FALSE(fs::exists(cache_ / "old.bin"));
}

TEST(FileManagerReveal, AStoredPathOpensOnlyItsFolderAndOnlyWhenItIsSound) {
  test::TempDir dir;
  const auto file = dir.path() / "Downloads" / "setup.desktop";
  putFile(file, 10);
  const std::string folder = (dir.path() / "Downloads").string();
  EXPECT_EQ(fileManagerTargetFor(file.string()), folder);  // the folder, never the item
  EXPECT_EQ(fileManagerTargetFor(folder), folder);
  for (const std::string& bad : {std::string(), std::string("Downloads"), folder + "/../Downloads",
                                folder + "/missing", folder + "\n/x", folder + "/a\"b"}) {
    EXPECT_FALSE(fileManagerTargetFor(bad)) << bad;
  }
}

}  // namespace
}  // namespace lanternwick
