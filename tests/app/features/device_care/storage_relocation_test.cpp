/*
 * Runs relocation requests against real folders and checks both the reported outcome and what is
 * left on disk. A fixture builds a small source tree in a temporary folder, and each request goes
 * through the service as a task that is run to its result. Completing a move needs a second file
 * system, so the tests that depend on one look for it first and skip when there is none. The last
 * test covers the listing of volumes and builds its own folder for that.
 */
#include "app/features/device_care/storage_relocation_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lanternwick {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, because an output stream does not create them and the write
// would be lost silently.
void putText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives an empty string for a file that cannot be opened, so an empty result does not prove that
// the file exists.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder on another file system than the temporary folder, when this machine has one.
std::optional<fs::path> otherVolume(const fs::path& than) {
  struct stat a;
  struct stat b;
  if (::stat(than.c_str(), &a) != 0) return std::nullopt;
  for (const char* candidate : {"/dev/shm", "/run"}) {
    // Differing st_dev values mean different file systems; the write check matters because the
    // tests create a folder there.
    if (::stat(candidate, &b) == 0 && a.st_dev != b.st_dev && ::access(candidate, W_OK) == 0) {
      return fs::path(candidate);
    }
  }
  return std::nullopt;
}

StorageFinding devFinding(const fs::path& path) {
  return {StorageCategory::developerTools,
          "DerivedData",
          path.string(),
          1,
          ReclaimSafety::safeToDelete,
          "",
          {},
          {},
          {}};
}

class StorageRelocation : public ::testing::Test {
 protected:
  StorageRelocation() : source_(dir_.path() / "DerivedData") {
    // The sizes add up to the total expected after a move: 70000 for c.o, 5 for "index" and 0 for
    // the empty file.
    putText(source_ / "a/b/c.o", std::string(70000, 'c'));
    putText(source_ / "Проект/索引.db", "index");
    putText(source_ / "empty.txt", "");
  }
  // Must stay declared before source_, whose initializer calls dir_.path(); members are
  // initialized in declaration order.
  test::TempDir dir_;
  fs::path source_;
  StorageRelocationService service_{"/nonexistent-volumes"};
};

TEST_F(StorageRelocation, MovesAVerifiedCopyAndLeavesALink) {
  const auto volume = otherVolume(dir_.path());
  if (!volume) GTEST_SKIP() << "no second writable file system on this machine";
  // This folder lies outside dir_, so it needs its own owner to delete it when the test ends.
  QTemporaryDir targetDir(
      QString::fromStdString((*volume / "lanternwick-relocate-XXXXXX").string()));
  ASSERT_TRUE(targetDir.isValid());
  const fs::path target = targetDir.path().toStdString();

  const RelocationOutcome outcome =
      test::runTask(service_.relocate(devFinding(source_), target.string()));
  ASSERT_FALSE(outcome.refusal.has_value()) << outcome.detail;
  const fs::path destination = target / "Lanternwick" / "DerivedData";
  EXPECT_EQ(outcome.destination, destination.string());
  // The finding carries a 1, yet 70000 + 5 + 0 = 70005 is expected, so the figure has to reflect
  // the files themselves.
  EXPECT_EQ(outcome.movedBytes, 70005);
  EXPECT_TRUE(fs::is_symlink(source_));
  EXPECT_EQ(fs::read_symlink(source_), destination);
  EXPECT_EQ(readText(source_ / "a/b/c.o"), std::string(70000, 'c'));
  EXPECT_EQ(readText(destination / "Проект/索引.db"), "index");
  // Checked by existence, since readText could not tell an empty file from a missing one.
  EXPECT_TRUE(fs::exists(destination / "empty.txt"));

  // Moving it again: the source is a link now.
  EXPECT_EQ(test::runTask(service_.relocate(devFinding(source_), target.string())).refusal,
            RelocationRefusal::alreadyLinked);
}

TEST_F(StorageRelocation, RefusalsLeaveTheSourceUntouched) {
  putText(dir_.path() / "occupied/Lanternwick/DerivedData/x", "x");
  // Points back at the temporary folder, so via-link/DerivedData reaches the real source and only
  // the route to it is wrong.
  fs::create_directory_symlink(dir_.path(), dir_.path() / "via-link");
  // Must exist for x/../DerivedData to resolve on disk; otherwise the path would simply be
  // missing.
  fs::create_directories(dir_.path() / "x");
  StorageFinding steam{StorageCategory::games,
                       "Steam",
                       source_.string(),
                       1,
                       ReclaimSafety::relocatable,
                       "",
                       {},
                       {},
                       {}};
  // Several cases break more than one rule, which pins down the refusal that wins: "occupied"
  // already holds a DerivedData folder but is on the source's file system, and sameVolume is
  // expected.
  const struct {
    StorageFinding finding;
    fs::path target;
    RelocationRefusal refusal;
  } cases[] = {
      {steam, dir_.path(), RelocationRefusal::notEligible},
      {devFinding(dir_.path() / "gone"), dir_.path(), RelocationRefusal::sourceMissing},
      {devFinding(source_), dir_.path() / "no-such-volume", RelocationRefusal::targetMissing},
      {devFinding(source_), dir_.path() / "occupied", RelocationRefusal::sameVolume},
      // Reached through a link, or with "..": never followed, never resolved on paper.
      {devFinding(dir_.path() / "via-link/DerivedData"), dir_.path(),
       RelocationRefusal::notEligible},
      {devFinding(dir_.path() / "x/../DerivedData"), dir_.path(), RelocationRefusal::notEligible},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::runTask(service_.relocate(c.finding, c.target.string())).refusal, c.refusal)
        << c.target;
  }
  EXPECT_TRUE(fs::is_directory(source_));
  // is_directory follows links, so this second check is what rules out a source replaced by a
  // link.
  EXPECT_FALSE(fs::is_symlink(source_));
  EXPECT_EQ(readText(source_ / "Проект/索引.db"), "index");
}

TEST_F(StorageRelocation, AFolderHoldingALinkIsNotMovedAndThePartialCopyIsRemoved) {
  const auto volume = otherVolume(dir_.path());
  if (!volume) GTEST_SKIP() << "no second writable file system on this machine";
  QTemporaryDir targetDir(
      QString::fromStdString((*volume / "lanternwick-relocate-XXXXXX").string()));
  const fs::path target = targetDir.path().toStdString();
  // The link dangles, as nothing named "elsewhere" is created in the source.
  fs::create_symlink("../elsewhere", source_ / "a/link");
  const RelocationOutcome outcome =
      test::runTask(service_.relocate(devFinding(source_), target.string()));
  EXPECT_EQ(outcome.refusal, RelocationRefusal::copyFailed);
  EXPECT_FALSE(fs::exists(target / "Lanternwick/DerivedData"));
  EXPECT_EQ(readText(source_ / "a/b/c.o"), std::string(70000, 'c'));

  putText(target / "Lanternwick/DerivedData/x", "x");
  // With the link gone, the occupied destination is the remaining reason to refuse.
  fs::remove(source_ / "a/link");
  EXPECT_EQ(test::runTask(service_.relocate(devFinding(source_), target.string())).refusal,
            RelocationRefusal::targetOccupied);
}

TEST(StorageVolumes, ListsTheFoldersOfTheVolumesFolderByName) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "Zeta");
  // Created after Zeta, so creation order differs from the expected name order.
  fs::create_directories(dir.path() / "Alpha");
  putText(dir.path() / "note.txt", "x");
  fs::create_directory_symlink(dir.path() / "Alpha", dir.path() / "Linked");
  StorageRelocationService service(dir.path().string());
  const auto volumes = test::runTask(service.externalVolumes());
  // Stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].name, "Alpha");
  EXPECT_EQ(volumes[1].name, "Zeta");
  EXPECT_TRUE(volumes[0].writable);
  EXPECT_TRUE(volumes[0].freeBytes.has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "Alpha/.lanternwick-write-test"));
  EXPECT_TRUE(
      test::runTask(StorageRelocationService("/no/such/volumes").externalVolumes()).empty());
}

}  // namespace
}  // namespace lanternwick
