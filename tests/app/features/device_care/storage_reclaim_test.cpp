/*
 * Clears, moves and reveals storage folders in real temporary trees, with the weight on what must
 * stay untouched. A clear has two steps: preview lists what would go and notes which folder it
 * listed, and carryOut deletes the listed entries once the folder and each entry prove to be the
 * ones shown; reclaim does both in one call. The controller tests put these services behind a
 * state save that can be made to fail. The last tests cover the file manager's target and homes
 * reached through a link.
 */
#include "app/features/device_care/file_manager_reveal.h"
#include "app/features/device_care/storage_controller.h"
#include "app/features/device_care/storage_drive_source.h"
#include "app/features/device_care/storage_layout.h"
#include "app/features/device_care/storage_reclaim_service.h"
#include "app/features/device_care/storage_tree_ops.h"
#include "app/features/device_care/ui/storage_actions.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace lanternwick {
namespace {

namespace fs = std::filesystem;

// Creates missing parents and replaces an existing file. The stream is a temporary, so the file is
// written and closed before the next statement sets its time or reads its size.
void putFile(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'r');
}

// Creating something inside a folder renews the folder's own time, so a folder has to be aged
// after the last change in it.
void age(const fs::path& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

// Sorted, so that two lists compare equal whatever order the folder was read in.
std::vector<std::string> names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A chain of `levels` nested folders "d" below `top` with a file of `leafBytes` at its bottom,
// made relative to open folders: its path is far longer than a path may be.
void makeFolderChain(const fs::path& top, int levels, std::size_t leafBytes) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A fatal assertion returns from this helper only; the test that called it goes on.
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    // Each step uses one short name relative to the open folder, so the limit on path length never
    // applies. The old descriptor is closed as soon as the next one is open, which keeps at most
    // two in use however deep the chain gets.
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << i;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  const int leaf = ::openat(fd, "leaf.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::string bytes(leafBytes, 'l');
  ASSERT_EQ(::write(leaf, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(leaf);
  ::close(fd);
}

// Removes such a chain from its bottom up, one folder open at a time.
void removeFolderChain(const fs::path& top) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A chain that is not there is no error, so this can be called without checking first.
  if (fd < 0) return;
  int depth = 0;
  // Goes down while a folder "d" can be opened and counts the levels. The failed open marks the
  // bottom, and `fd` then still refers to the last folder reached.
  for (int next; (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0; ++depth) {
    ::close(fd);
    fd = next;
  }
  ::unlinkat(fd, "leaf.bin", 0);
  for (; depth > 0; --depth) {
    // Steps up through ".." first and removes "d" from there, since a folder is removed by its
    // name in its parent. It is empty by then, because the level below it went in the round
    // before.
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = up;
    ::unlinkat(fd, "d", AT_REMOVEDIR);
  }
  ::close(fd);
  // fs::remove takes a folder only when it is empty and throws otherwise, so a chain that was not
  // fully taken down does not pass unnoticed.
  fs::remove(top);
}

// Runs `work` on a thread with a 256 KiB stack: a walk that takes a stack frame per folder level
// overflows it long before 2,000 levels.
void onSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_attr_init(&attributes), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  // The thread gets a single pointer, so the work travels as a copy on the heap, which the
  // thread's unique_ptr frees. The join at the end keeps alive what the caller's lambda refers to
  // while the work runs.
  auto* copy = new std::function<void()>(work);
  const int started = ::pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(arg));
        (*job)();
        return nullptr;
      },
      copy);
  ::pthread_attr_destroy(&attributes);
  // If no thread started, nobody else frees the copy. This must come before the assertion, which
  // returns at once when it fails.
  if (started != 0) delete copy;
  ASSERT_EQ(started, 0);
  ::pthread_join(thread, nullptr);
}

// Builds one cache with known contents. What may go is old.bin with 400 bytes and the folder build
// with 1000 + 24, together 1,424. new.bin is too recent to go. Two links lead out of the cache;
// they may be deleted as links, but the folder `outside` and its file must survive each test.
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
    // The folders are aged along with the files, because creating b.o and c.o has just renewed
    // their times.
    for (const auto* old : {"old.bin", "build/a/b.o", "build/c.o", "build/a", "build"}) {
      age(cache_ / old, std::chrono::hours(1));
    }
    // Sixty seconds lies well inside the five minutes during which a file counts as in use.
    age(cache_ / "new.bin", std::chrono::seconds(60));
  }

  // The size is a dummy of 1 byte. The tests still expect real figures such as 1,424, so a plan
  // has to measure the folder itself and not trust the finding.
  StorageFinding finding(const fs::path& path, StorageCategory category = StorageCategory::caches,
                         ReclaimSafety safety = ReclaimSafety::safeToDelete) {
    return {category, "x", path.string(), 1, safety, "", {}, {}, {}};
  }

  // The order counts: home_ and cache_ are worked out from dir_, and service_ from home_ and
  // clock_. Destruction runs the other way, so the temporary folder goes last.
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
  // The links add 0 bytes, although one of them points to a file of 7.
  EXPECT_EQ(plan.plannedBytes(), 1424);
  EXPECT_TRUE(fs::exists(cache_ / "old.bin"));  // a preview deletes nothing

  // An hour old, so its age would not save it. It stays because carryOut works from the plan's
  // list and does not make a new one.
  putFile(cache_ / "arrived-later.bin", 5);
  age(cache_ / "arrived-later.bin", std::chrono::hours(1));
  const ReclaimOutcome outcome = test::runTask(service_.carryOut(plan));
  EXPECT_EQ(outcome.freedBytes, 1424);
  EXPECT_EQ(outcome.skippedRecent, 1);
  EXPECT_EQ(outcome.failedCount, 0);
  EXPECT_EQ(names(outcome.deleted), planned);
  EXPECT_TRUE(fs::is_directory(cache_));  // the folder itself stays
  EXPECT_TRUE(fs::exists(cache_ / "new.bin"));
  EXPECT_TRUE(fs::exists(cache_ / "arrived-later.bin"));      // not in the plan: not touched
  EXPECT_TRUE(fs::exists(dir_.path() / "outside/keep.txt"));  // link targets survive
}

TEST_F(StorageReclaim, RefusesFoldersOffTheListTheTrashAndMissingFolders) {
  putFile(home_ / "Downloads/mine.pdf", 10);
  age(home_ / "Downloads/mine.pdf", std::chrono::hours(5));
  // The trash is refused here although the finding calls it safe, and a listed cache is refused
  // once its finding says reviewFirst, so path and safety must both agree. The last two folders
  // are on the allow-list but do not exist, which gives `missing` and not notReclaimable.
  const struct {
    StorageFinding finding;
    ReclaimRefusal refusal;
  } cases[] = {
      {finding(home_ / "Downloads"), ReclaimRefusal::notReclaimable},
      {finding(home_ / ".local/share/Trash/files", StorageCategory::trash),
       ReclaimRefusal::notReclaimable},
      {finding(cache_, StorageCategory::caches, ReclaimSafety::reviewFirst),
       ReclaimRefusal::userData},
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
  // Starts from a real preview, so the folder itself passes the check and the false entries have
  // to be caught one by one.
  ReclaimPlan plan = test::runTask(service_.preview(finding(cache_)));
  ASSERT_TRUE(plan.folderId.has_value());
  // Three ways out of the folder: the name "..", a plain name whose path lies elsewhere, and a
  // name that holds a slash. Each is counted as a failure and deletes nothing.
  plan.toDelete = {
      {"..", cache_.string() + "/..", ReclaimEntry::Kind::folder, 0, {}},
      {"victim.txt", (home_ / "victim.txt").string(), ReclaimEntry::Kind::file, 3, {}},
      {"../victim.txt", cache_.string() + "/../victim.txt", ReclaimEntry::Kind::file, 3, {}}};
  const ReclaimOutcome outcome = test::runTask(service_.carryOut(plan));
  EXPECT_EQ(outcome.failedCount, 3);
  EXPECT_TRUE(outcome.deleted.empty());
  EXPECT_TRUE(fs::exists(home_ / "victim.txt"));

  ReclaimPlan offList;
  offList.finding = finding(home_);  // the home folder itself is never cleared
  offList.toDelete = {
      {"victim.txt", (home_ / "victim.txt").string(), ReclaimEntry::Kind::file, 3, {}}};
  EXPECT_EQ(test::runTask(service_.carryOut(offList)).refusal, ReclaimRefusal::notReclaimable);

  ReclaimPlan unlisted;  // a plan that never listed its folder has no folder to clear
  unlisted.finding = finding(cache_);
  unlisted.toDelete = {
      {"old.bin", (cache_ / "old.bin").string(), ReclaimEntry::Kind::file, 400, {}}};
  EXPECT_EQ(test::runTask(service_.carryOut(unlisted)).refusal, ReclaimRefusal::notTheFolderShown);
  EXPECT_TRUE(fs::exists(home_ / "victim.txt"));
  EXPECT_TRUE(fs::exists(cache_ / "old.bin"));
}

// Large files are sparse: their length is real, their blocks are not.
void putSparse(const fs::path& path, std::int64_t bytes) {
  fs::create_directories(path.parent_path());
  // resize_file needs a file that exists, so an empty one is made and closed first.
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, static_cast<std::uintmax_t>(bytes));
}

TEST_F(StorageReclaim, AFolderNamedLikeACacheInAnotherCaseIsNotACacheOnThisSystem) {
  const fs::path lookalike = home_ / ".Cache";
  putSparse(lookalike / "movie.mkv", 600LL << 20);
  age(lookalike / "movie.mkv", std::chrono::hours(3));
  // The comparison keeps upper and lower case apart, as file names on Linux do: ".Cache" and
  // ".cache" are two folders, and only the second is on the list.
  EXPECT_FALSE(isReclaimablePath(lookalike.string(), home_.string()));
  EXPECT_TRUE(isReclaimablePath(cache_.string(), home_.string()));
  const ReclaimPlan plan = test::runTask(service_.preview(finding(lookalike)));
  EXPECT_EQ(plan.refusal, ReclaimRefusal::notReclaimable);
  EXPECT_TRUE(plan.toDelete.empty());
  const ReclaimOutcome outcome = test::runTask(service_.reclaim(finding(lookalike)));
  EXPECT_EQ(outcome.refusal, ReclaimRefusal::notReclaimable);
  // The full length of 629,145,600 bytes is still there, so the file was neither removed nor cut
  // short.
  EXPECT_EQ(fs::file_size(lookalike / "movie.mkv"), 600ULL << 20);
}

TEST_F(StorageReclaim, APathWithDotDotOrThroughALinkIsRefusedAndNothingElsewhereIsTouched) {
  // ~/link/../.cache reads as ~/.cache on paper, but the file system goes up from the link's
  // target: here outside/.cache, somebody else's folder.
  const fs::path outside = dir_.path() / "outside";
  putFile(outside / "sub/keep.txt", 4);
  putFile(outside / ".cache/theirs.bin", 50);
  age(outside / ".cache/theirs.bin", std::chrono::hours(2));
  fs::create_directory_symlink(outside / "sub", home_ / "link");
  const std::string dotted = (home_ / "link").string() + "/../.cache";
  // This one does lead to the real cache and is refused all the same: a path has to be written
  // plainly, not just end up in the right place.
  const std::string dotted2 = home_.string() + "/./.cache";
  for (const std::string& path : {dotted, dotted2}) {
    EXPECT_EQ(test::runTask(service_.preview(finding(path))).refusal,
              ReclaimRefusal::notReclaimable)
        << path;
    EXPECT_EQ(test::runTask(service_.reclaim(finding(path))).refusal,
              ReclaimRefusal::notReclaimable)
        << path;
  }
  EXPECT_TRUE(fs::exists(outside / ".cache/theirs.bin"));
  EXPECT_TRUE(fs::exists(cache_ / "old.bin"));

  // A home folder reached through a link: the allow-list matches the text, the file system
  // finds a link on the way, and the folder is refused before anything is listed.
  fs::create_directory_symlink(home_, dir_.path() / "home-link");
  StorageReclaimService linked((dir_.path() / "home-link").string(), clock_);
  const StorageFinding viaLink = finding(dir_.path() / "home-link/.cache");
  EXPECT_EQ(test::runTask(linked.preview(viaLink)).refusal, ReclaimRefusal::notTheFolderShown);
  EXPECT_EQ(test::runTask(linked.reclaim(viaLink)).refusal, ReclaimRefusal::notTheFolderShown);
  EXPECT_TRUE(fs::exists(cache_ / "old.bin"));
}

TEST_F(StorageReclaim, AFolderSwappedAfterThePreviewIsRefusedWholeAndNothingOutsideIsTouched) {
  // The same names wait in the folder the link will point to.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  putFile(elsewhere / "old.bin", 400);
  putFile(elsewhere / "build/c.o", 24);
  for (const auto* old : {"old.bin", "build/c.o", "build"})
    age(elsewhere / old, std::chrono::hours(1));
  const ReclaimPlan plan = test::runTask(service_.preview(finding(cache_)));
  ASSERT_FALSE(plan.refusal.has_value());
  ASSERT_FALSE(plan.toDelete.empty());

  // The listed folder moves aside and a link takes its name. The plan's paths now lead into
  // `elsewhere`, where the same names wait, so checking the names alone would delete the wrong
  // files.
  fs::rename(cache_, home_ / ".cache-moved");
  fs::create_directory_symlink(elsewhere, cache_);
  ReclaimOutcome outcome = test::runTask(service_.carryOut(plan));
  EXPECT_EQ(outcome.refusal, ReclaimRefusal::notTheFolderShown);
  EXPECT_TRUE(outcome.deleted.empty());

  // Another real folder under the same name is not the folder shown either.
  fs::remove(cache_);
  // The remove above took away the link and not what it points to, so `elsewhere` is still whole
  // and can be copied.
  fs::create_directory(cache_);
  fs::copy(elsewhere, cache_, fs::copy_options::recursive);
  for (const auto* old : {"old.bin", "build/c.o", "build"})
    age(cache_ / old, std::chrono::hours(1));
  // Names and ages match the plan this time and there is no link on the way. What gives it away is
  // that it is not the same folder on disk.
  outcome = test::runTask(service_.carryOut(plan));
  EXPECT_EQ(outcome.refusal, ReclaimRefusal::notTheFolderShown);
  EXPECT_TRUE(fs::exists(cache_ / "old.bin"));

  EXPECT_TRUE(fs::exists(elsewhere / "old.bin"));
  EXPECT_TRUE(fs::exists(elsewhere / "build/c.o"));
  EXPECT_TRUE(fs::exists(home_ / ".cache-moved/old.bin"));
  EXPECT_TRUE(fs::exists(home_ / ".cache-moved/build/a/b.o"));
}

TEST_F(StorageReclaim, AnEntrySwappedForALinkAfterThePreviewIsKeptAndItsTargetUntouched) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  putFile(elsewhere / "a/b.o", 9);
  const ReclaimPlan plan = test::runTask(service_.preview(finding(cache_)));
  ASSERT_FALSE(plan.refusal.has_value());
  fs::remove_all(cache_ / "build");
  fs::create_directory_symlink(elsewhere, cache_ / "build");  // a folder turned link
  putFile(cache_ / "old.bin.new", 400);                       // the same name, another file
  age(cache_ / "old.bin.new", std::chrono::hours(1));
  // Renaming over the old name puts another file in its place with the same size and age, so a
  // check of those two alone would not notice the change.
  fs::rename(cache_ / "old.bin.new", cache_ / "old.bin");
  const ReclaimOutcome outcome = test::runTask(service_.carryOut(plan));
  // The folder is still the one shown, so the clear goes ahead and keeps just the two changed
  // entries, each reported as a failure.
  EXPECT_FALSE(outcome.refusal.has_value());
  std::vector<std::string> failed;
  for (const auto& f : outcome.failures) failed.push_back(fs::path(f.path).filename().string());
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"build", "old.bin"}));
  EXPECT_TRUE(fs::exists(elsewhere / "a/b.o"));
  EXPECT_TRUE(fs::is_symlink(cache_ / "build"));
  EXPECT_TRUE(fs::exists(cache_ / "old.bin"));
}

TEST_F(StorageReclaim, OddNamesAreListedAndClearedExactly) {
  // A line break, leading dashes, bytes that are not UTF-8, a backslash, outer spaces, shell
  // characters and a wildcard. Each serves as a file name and, with "dir" in front, as the name of
  // a folder that holds a file of the odd name. The names must come through the listing byte for
  // byte, or the clear would not find them again.
  const std::vector<std::string> odd = {"line\nbreak",        "-rf",
                                        "--no-preserve-root", "\xff\xfe raw",
                                        "back\\slash",        " lead and trail ",
                                        "quote\"'$(x)",       "*"};
  for (const auto& name : odd) {
    putFile(cache_ / name, 3);
    putFile(cache_ / ("dir" + name) / name, 2);
    age(cache_ / ("dir" + name) / name, std::chrono::hours(1));
    age(cache_ / ("dir" + name), std::chrono::hours(1));
    age(cache_ / name, std::chrono::hours(1));
  }
  const ReclaimPlan plan = test::runTask(service_.preview(finding(cache_)));
  ASSERT_FALSE(plan.refusal.has_value());
  std::vector<std::string> planned;
  for (const auto& e : plan.toDelete) planned.push_back(e.name);
  for (const auto& name : odd) {
    EXPECT_NE(std::find(planned.begin(), planned.end(), name), planned.end()) << name;
    EXPECT_NE(std::find(planned.begin(), planned.end(), "dir" + name), planned.end()) << name;
  }
  const ReclaimOutcome outcome = test::runTask(service_.carryOut(plan));
  EXPECT_EQ(outcome.failedCount, 0);
  for (const auto& name : odd) {
    // symlink_status looks at the entry itself and does not follow it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache_ / name))) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache_ / ("dir" + name)))) << name;
  }
  // The entry named "*" was taken literally; as a pattern it would have matched this file too.
  EXPECT_TRUE(fs::exists(cache_ / "new.bin"));
  EXPECT_TRUE(fs::exists(dir_.path() / "outside/keep.txt"));
}

TEST_F(StorageReclaim, AChildThatCannotBeDeletedIsReportedAndTheRestGoes) {
  const std::string locked = (cache_ / "build/a/b.o").string();
  if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system cannot mark a file immutable (chattr), the only way to "
                    "make a deletion fail for root";
  }
  // The flag comes off right after the clear and before the first assertion. A fatal assertion
  // returns early and would leave behind a file that the temporary folder's cleanup cannot delete.
  const ReclaimOutcome outcome = test::runTask(service_.reclaim(finding(cache_)));
  (void)std::system(("chattr -i '" + locked + "'").c_str());
  EXPECT_EQ(outcome.failedCount, 1);
  ASSERT_EQ(outcome.failures.size(), 1u);
  // The failure is filed under the planned entry, `build`, while the reason names the file inside
  // it that would not go.
  EXPECT_EQ(fs::path(outcome.failures[0].path).filename(), "build");
  EXPECT_NE(outcome.failures[0].reason.find("b.o"), std::string::npos)
      << outcome.failures[0].reason;
  // Nothing of `build` is counted, neither the 1000 bytes of b.o nor the 24 of c.o, because the
  // entry did not go as a whole.
  EXPECT_EQ(outcome.freedBytes, 400);  // old.bin; the links add nothing
  EXPECT_FALSE(fs::exists(cache_ / "old.bin"));
}

TEST_F(StorageReclaim, ATreeTwoThousandFoldersDeepIsRefusedWithoutRecursingAndKeptWhole) {
  const fs::path deep = cache_ / "deep";
  makeFolderChain(deep, 2000, 9);
  // Ageing the top folder is enough: the leaf at the bottom is new, but an entry is judged by its
  // own time.
  age(deep, std::chrono::hours(1));
  const auto now = std::chrono::system_clock::now();
  StorageClearListing listing;
  // The listing is called without the service so that it runs on the small stack. A walk that
  // recursed would crash here, not just fail an assertion.
  onSmallStack(
      [&] { listing = listStorageToClear(cache_.string(), now, std::chrono::seconds(300)); });
  EXPECT_TRUE(listing.tooDeep);

  const ReclaimPlan plan = test::runTask(service_.preview(finding(cache_)));
  EXPECT_EQ(plan.refusal, ReclaimRefusal::tooDeep);
  EXPECT_TRUE(plan.toDelete.empty());
  const ReclaimOutcome refused = test::runTask(service_.reclaim(finding(cache_)));
  EXPECT_EQ(refused.refusal, ReclaimRefusal::tooDeep);
  EXPECT_TRUE(fs::exists(cache_ / "old.bin"));  // refused whole: nothing went
  const auto english = lookupAppLocalizations({"en", "", ""});
  EXPECT_EQ(reclaimMessage(*english, refused),
            QStringLiteral("Folders inside this one are nested too deep for Lanternwick to clear "
                           "safely. Nothing was cleared."));

  // A clear handed the tree all the same (it grew after its preview) walks no deeper than the
  // limit, keeps all of it, says why, and clears the rest.
  StorageClearResult result;
  // The listing still holds its folder id and entries when tooDeep is set, so it can be handed on
  // here; the plan above came back without them. `now` is the same in both calls, so the ages are
  // judged alike.
  onSmallStack([&] {
    result = clearListedStorage(cache_.string(), listing.folderId, listing.toDelete, now,
                                std::chrono::seconds(300));
  });
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].path, deep.string());
  EXPECT_NE(result.failures[0].reason.find(kStorageTooDeepReason), std::string::npos)
      << result.failures[0].reason;
  // One entry that is too deep does not stop the others: old.bin and build are gone although
  // `deep` failed.
  EXPECT_FALSE(fs::exists(cache_ / "old.bin"));
  EXPECT_FALSE(fs::exists(cache_ / "build"));
  EXPECT_TRUE(fs::exists(dir_.path() / "outside/keep.txt"));
  removeFolderChain(deep);
  EXPECT_FALSE(fs::exists(deep));  // the chain was there whole to the bottom
}

TEST_F(StorageReclaim, ATreeAtTheDepthLimitIsCountedAndClearedWholeOneLevelMoreIsRefused) {
  // "deep" is the first level below the cleared folder.
  const int within = static_cast<int>(kStorageMaxFolderDepth) - 1;
  // `deep` is one level and has limit - 1 folders below it, so the lowest sits exactly on the
  // limit. `deeper` gets one more and is refused.
  makeFolderChain(cache_ / "deep", within, 77);
  age(cache_ / "deep", std::chrono::hours(1));
  const ReclaimPlan plan = test::runTask(service_.preview(finding(cache_)));
  // The text after << is evaluated only when the assertion fails, and then there is a refusal to
  // dereference.
  ASSERT_FALSE(plan.refusal.has_value()) << reclaimRefusalName(*plan.refusal);
  // The 77 bytes lie in the lowest folder, so this sum shows that the walk got all the way down.
  EXPECT_EQ(plan.plannedBytes(), 1424 + 77);
  const ReclaimOutcome outcome = test::runTask(service_.carryOut(plan));
  EXPECT_EQ(outcome.failedCount, 0) << outcome.failures[0].reason;
  EXPECT_EQ(outcome.freedBytes, 1424 + 77);
  EXPECT_FALSE(fs::exists(cache_ / "deep"));

  makeFolderChain(cache_ / "deeper", within + 1, 5);
  age(cache_ / "deeper", std::chrono::hours(1));
  EXPECT_EQ(test::runTask(service_.preview(finding(cache_))).refusal, ReclaimRefusal::tooDeep);
  removeFolderChain(cache_ / "deeper");
}

// Lists nothing, so a scan does not depend on the disks of the machine that runs the test.
class NoDrives final : public StorageDriveSource {
 public:
  QCoro::Task<std::vector<StorageDrive>> listDrives() override { co_return {}; }
};

// A controller over the real services, whose state file can be written or not.
std::unique_ptr<StorageController> storageControllerFor(const fs::path& home, const Clock& clock,
                                                        std::vector<std::string>& errors,
                                                        bool canSave) {
  // Held as a string that the factory captures by value, because the controller keeps the factory
  // and may call it after this function has returned.
  const std::string homeText = home.string();
  StorageController::InsightServiceFactory insight = [homeText] {
    auto layout =
        std::make_shared<LinuxStorageLayout>(homeText, std::map<std::string, std::string>{}, "");
    return std::make_unique<StorageInsightService>(
        layout, std::make_shared<HostStorageFileSystem>(), std::make_shared<NoDrives>(), [] {
          return lookupAppLocalizations({"en", "", ""});
        });
  };
  StorageController::Hooks hooks;
  hooks.notify = [] {};
  hooks.saveState = [canSave]() -> QCoro::Task<void> {
    // Thrown inside the coroutine, so the controller meets it when it awaits the save, after the
    // work on disk is done.
    if (!canSave) throw std::runtime_error("No space left on device");
    co_return;
  };
  // `errors` is held by reference, so a test has to declare it before the controller and thereby
  // destroy it after.
  hooks.setLastError = [&errors](UserFailure e) { errors.push_back(std::move(e.message)); };
  hooks.reveal = [](std::string) -> QCoro::Task<void> { co_return; };
  return std::make_unique<StorageController>(
      std::move(insight), std::make_unique<StorageReclaimService>(homeText, clock),
      std::make_unique<StorageRelocationService>("/nonexistent-volumes"), nullptr, std::move(hooks),
      clock);
}

TEST_F(StorageReclaim, AClearThatDeletedAndThenCouldNotSaveIsReportedDoneWithTheSaveFailure) {
  std::vector<std::string> errors;
  auto controller = storageControllerFor(home_, clock_, errors, false);
  const ReclaimPlan plan = test::runTask(controller->previewReclaim(finding(cache_)));
  const ReclaimOutcome outcome = test::runTask(controller->reclaimPlannedStorage(plan));
  // The files are gone by the time the save fails, so the outcome must read as done: no refusal,
  // the bytes counted, and the failed save kept apart in saveFailure.
  EXPECT_FALSE(outcome.refusal.has_value());
  EXPECT_EQ(outcome.freedBytes, 1424);
  EXPECT_FALSE(fs::exists(cache_ / "old.bin"));
  ASSERT_TRUE(outcome.saveFailure.has_value());
  // The system's reason stays with the English sentence the support bundle keeps; the user reads
  // the catalogue's words for the code.
  EXPECT_EQ(outcome.saveFailure->code, failure_code::storageSave);
  EXPECT_NE(outcome.saveFailure->message.find("No space left"), std::string::npos);
  // The busy mark has to come off on the failing path too, or the controller would still count as
  // busy after the call has ended.
  EXPECT_FALSE(controller->isStorageBusy());
  const auto english = lookupAppLocalizations({"en", "", ""});
  const QString message = reclaimMessage(*english, outcome);
  EXPECT_TRUE(message.startsWith(QStringLiteral("Cleared 1.4 KB."))) << message.toStdString();
  EXPECT_TRUE(message.contains(QString::fromStdString(english->failureStorageSave())))
      << message.toStdString();
  EXPECT_FALSE(message.contains(QStringLiteral("Nothing was cleared")));
  EXPECT_FALSE(errors.empty());
}

// A cache whose newest file is in use: the scan, the preview and the clear leave it, and the
// controller remembers what stays for as long as it counts as in use, also across the rescan that
// follows the clear, so the section never promises it.
TEST_F(StorageReclaim, WhatAClearLeftInUseIsRememberedUntilItCouldGo) {
  const fs::path pip = home_ / ".cache/pip";
  fs::create_directories(home_ / ".config");
  putFile(pip / "old.whl", 600);
  age(pip / "old.whl", std::chrono::hours(1));
  putFile(pip / "in-use.whl", 11'400);
  // Starts at the present because the file system stamps new files with the real time, and their
  // age is judged against this clock. From here on it moves only when told to.
  ManualClock clock(std::chrono::system_clock::now());
  std::vector<std::string> errors;
  auto controller = storageControllerFor(home_, clock, errors, true);
  test::runTask(controller->inspectStorage(false));
  // Looks the finding up again at each use, since a rescan replaces the insight. If none matches,
  // the empty finding makes the size check fail.
  auto pipFinding = [&] {
    for (const auto& f : controller->lastStorageInsight()->findings) {
      if (f.path == pip.string()) return f;
    }
    return StorageFinding{};
  };
  // The finding counts the whole folder, 600 + 11,400; what is in use is subtracted separately.
  ASSERT_EQ(pipFinding().bytes, 12'000);
  // The scan looked already: the first figure the section shows leaves the in-use file out.
  EXPECT_EQ(controller->inUseBytesFor(pipFinding()), 11'400);

  const ReclaimPlan plan = test::runTask(controller->previewReclaim(pipFinding()));
  // The preview splits the same 12,000 bytes into what may go and what stays, and the figure for
  // what is in use does not change by it.
  EXPECT_EQ(plan.plannedBytes(), 600);
  EXPECT_EQ(plan.keptRecentBytes, 11'400);
  EXPECT_EQ(controller->inUseBytesFor(pipFinding()), 11'400);

  const ReclaimOutcome outcome = test::runTask(controller->reclaimPlannedStorage(plan));
  EXPECT_EQ(outcome.freedBytes, 600);
  EXPECT_EQ(outcome.skippedRecent, 1);
  EXPECT_EQ(outcome.skippedRecentBytes, 11'400);
  EXPECT_EQ(pipFinding().bytes, 11'400);  // rescanned
  // 12,000 - 600 leaves 11,400, all of it in use, so the section has nothing more to offer for
  // now.
  EXPECT_EQ(controller->inUseBytesFor(pipFinding()), 11'400);

  // One second past the five minutes is enough, with no new scan and no change on disk: the
  // remembered amount runs out by the clock alone.
  clock.advance(std::chrono::minutes(5) + std::chrono::seconds(1));
  EXPECT_EQ(controller->inUseBytesFor(pipFinding()), 0);  // a clear may take it now
  EXPECT_TRUE(errors.empty());
}

// A folder on another file system than `than`, when this machine has one.
std::optional<fs::path> otherWritableVolume(const fs::path& than) {
  struct stat a;
  struct stat b;
  if (::stat(than.c_str(), &a) != 0) return std::nullopt;
  for (const char* candidate : {"/dev/shm", "/run"}) {
    // Different device numbers mean different file systems. A rename cannot cross from one to the
    // other, so a move there has to copy the data.
    if (::stat(candidate, &b) == 0 && a.st_dev != b.st_dev && ::access(candidate, W_OK) == 0) {
      return fs::path(candidate);
    }
  }
  return std::nullopt;
}

TEST_F(StorageReclaim, AMoveThatFinishedAndThenCouldNotSaveIsReportedDoneWithTheSaveFailure) {
  const auto volume = otherWritableVolume(dir_.path());
  if (!volume) GTEST_SKIP() << "no second writable file system on this machine";
  // QTemporaryDir fills in the XXXXXX with a unique name and deletes the folder at the end. That
  // matters here because this volume lies outside `dir_`.
  QTemporaryDir target(QString::fromStdString((*volume / "lanternwick-relocate-XXXXXX").string()));
  ASSERT_TRUE(target.isValid());
  const fs::path source = home_ / "Library/Developer/Xcode/DerivedData";
  putFile(source / "index/a.db", 10);
  std::vector<std::string> errors;
  auto controller = storageControllerFor(home_, clock_, errors, false);
  const StorageFinding derived{StorageCategory::developerTools,
                               "DerivedData",
                               source.string(),
                               10,
                               ReclaimSafety::safeToDelete,
                               "",
                               {},
                               {},
                               {}};
  const RelocationOutcome outcome =
      test::runTask(controller->relocateStorage(derived, target.path().toStdString()));
  ASSERT_FALSE(outcome.refusal.has_value()) << outcome.detail;
  // A link in the old place shows that the move itself was completed.
  EXPECT_TRUE(fs::is_symlink(source));
  ASSERT_TRUE(outcome.saveFailure.has_value());
  const auto english = lookupAppLocalizations({"en", "", ""});
  const QString message = relocationDoneMessage(*english, outcome, "USB");
  // The message opens with the finished move and then adds the failed save, so the user does not
  // take the files for lost or try again.
  EXPECT_TRUE(message.startsWith(QStringLiteral("Moved 10 B to USB."))) << message.toStdString();
  EXPECT_TRUE(message.contains(QString::fromStdString(english->failureStorageSave())))
      << message.toStdString();
  EXPECT_FALSE(message.contains(QStringLiteral("No space left"))) << message.toStdString();
}

TEST(FileManagerReveal, AStoredPathOpensOnlyItsFolderAndOnlyWhenItIsSound) {
  test::TempDir dir;
  const auto file = dir.path() / "Downloads" / "setup.desktop";
  putFile(file, 10);
  const std::string folder = (dir.path() / "Downloads").string();
  EXPECT_EQ(fileManagerTargetFor(file.string()), folder);  // the folder, never the item
  EXPECT_EQ(fileManagerTargetFor(folder), folder);
  // Empty, relative, with "..", missing, with a line break, and with a double quote. The third
  // leads to the right folder and is refused all the same.
  for (const std::string& bad : {std::string(), std::string("Downloads"), folder + "/../Downloads",
                                 folder + "/missing", folder + "\n/x", folder + "/a\"b"}) {
    EXPECT_FALSE(fileManagerTargetFor(bad)) << bad;
  }
}

}  // namespace
}  // namespace lanternwick

namespace lanternwick {
namespace {

// Systems that keep homes elsewhere reach them through a link (/home -> /var/home): the home
// itself is taken where it really is, once, so that its folders can be opened and cleared; a
// link below it is still never followed.
TEST(StorageLayoutHome, AHomeBehindALinkIsResolvedOnceAndNothingBelowIt) {
  test::TempDir dir;
  const fs::path real = dir.path() / "var" / "home" / "u";
  fs::create_directories(real / ".npm");
  fs::create_directories(real / ".cache" / "pip");
  fs::create_directories(dir.path() / "elsewhere");
  // Two links with different roles: .gradle lies below the home and leads elsewhere, while `home`
  // stands above it on the way in. Only the second may be resolved.
  fs::create_directory_symlink(dir.path() / "elsewhere", real / ".gradle");
  fs::create_directory_symlink(dir.path() / "var" / "home", dir.path() / "home");
  const fs::path given = dir.path() / "home" / "u";

  // The cache folder is given through the link as well, and the probes below must still start with
  // the resolved home.
  LinuxStorageLayout layout(given.string(), {{"XDG_CACHE_HOME", (given / ".cache").string()}}, "");
  // canonical also resolves a link above the temporary folder, so the expected path holds where
  // the system's own temporary folder is reached through one.
  const std::string resolved = fs::canonical(real).string();
  EXPECT_EQ(layout.homeFolder(), resolved);
  EXPECT_EQ(layout.deepScanRoots({}), std::vector<std::string>{resolved});
  const auto probes = layout.catalogueProbes(*lookupAppLocalizations({"en", "", ""}));
  for (const auto& probe : probes) {
    // rfind from position 0 can match only at the start, so this tests for a prefix. The added
    // slash keeps out a sibling whose name merely begins the same way.
    EXPECT_EQ(probe.path.rfind(resolved + "/", 0), 0u) << probe.path;
  }
  StorageOpenError error;
  EXPECT_TRUE(StorageFolder::open(layout.homeFolder() + "/.npm", error)) << error.reason;
  EXPECT_TRUE(StorageFolder::open(resolved + "/.cache/pip", error)) << error.reason;
  // The target of .gradle exists, so this refusal is about the link and not about a missing
  // folder, as the failure code confirms.
  EXPECT_FALSE(StorageFolder::open(layout.homeFolder() + "/.gradle", error));
  EXPECT_EQ(error.failure, StorageOpenFailure::throughLink);

  // A home that cannot be resolved is kept as given (and refused where it is opened).
  LinuxStorageLayout missing((dir.path() / "gone").string(), {}, "");
  EXPECT_EQ(missing.homeFolder(), (dir.path() / "gone").string());
}

}  // namespace
}  // namespace lanternwick
