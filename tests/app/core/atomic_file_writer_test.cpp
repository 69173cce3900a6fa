/*
 * Tests atomic file writing and private folders, mostly on real files in a temporary folder made
 * for each test. After a write, the helpers look at what is left on disk: the target's content,
 * stray temporary files and permission bits. Failures are produced by handing the writer a
 * FailingFileOps, which breaks one chosen step and passes the rest to the platform's operations,
 * so the writer's own clean-up runs for real.
 */
#include "app/core/atomic_file_writer.h"
#include "app/core/private_folder.h"

#include "support/fixture_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace lanternwick {
namespace {

std::string slurp(const std::filesystem::path& p) {
  return test::readWholeFile(p);
}

// Every "<name>.tmp..." beside the target.
std::vector<std::string> temporaryLeftovers(const std::filesystem::path& target) {
  std::vector<std::string> found;
  const std::string prefix = target.filename().string() + ".tmp";
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
    const std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test.
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

mode_t permissionsOf(const std::filesystem::path& path) {
  struct stat info {};
  // lstat describes a link itself rather than its target. A failure gives 0, which matches none of
  // the modes the tests expect.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // Drops the file type bits, so that a regular file compares as 0600 and not as 0100600.
  return info.st_mode & 07777;
}

// A process umask that lets group and others read, as most desktops have it.
class OpenUmask {
 public:
  // umask returns the mask it replaces. The mask belongs to the whole process, so without the
  // destructor later tests would inherit this one.
  OpenUmask() : previous_(::umask(022)) {}
  ~OpenUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// Real file steps, with one of them made to fail the way a full disk, a failing device or a
// locked target would.
class FailingFileOps final : public FileOps {
 public:
  enum class Step { none, noSpace, sync, rename };
  explicit FailingFileOps(Step step) : step_(step) {}

  std::string writeNew(const std::filesystem::path& path, std::string_view bytes, bool sync,
                       bool& alreadyExists) override {
    // The partial file is left in place, so the writer has something to clean up: of the 11 bytes
    // of "new content", 5 are written.
    if (step_ == Step::noSpace) {
      // Half the bytes reach the disk before it fills up.
      platformFileOps().writeNew(path, bytes.substr(0, bytes.size() / 2), false, alreadyExists);
      return "write: No space left on device";
    }
    auto error = platformFileOps().writeNew(path, bytes, sync, alreadyExists);
    // The file is complete by now and only the report is a failure, so the writer must not take a
    // fully written temporary file for success.
    if (error.empty() && step_ == Step::sync) return "fsync: Input/output error";
    return error;
  }
  std::string replace(const std::filesystem::path& from, const std::filesystem::path& to,
                      bool sync) override {
    // Returns before anything moves, which leaves both the old target and the finished temporary
    // file on disk.
    if (step_ == Step::rename) return "rename: Permission denied";
    return platformFileOps().replace(from, to, sync);
  }
  std::string flush(const std::filesystem::path& path) override {
    return platformFileOps().flush(path);
  }
  std::string append(const std::filesystem::path& path, std::string_view bytes) override {
    return platformFileOps().append(path, bytes);
  }
  // Removal stays real in every mode, since the failure test checks that the temporary file is
  // gone.
  void removeQuietly(const std::filesystem::path& path) override {
    platformFileOps().removeQuietly(path);
  }

 private:
  Step step_;
};

TEST(AtomicFileWriter, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const auto target = dir.file("store.json");
  ASSERT_TRUE(writeFileAtomically(target, R"({"version":1})"));
  // The target exists this time, so this write has to replace it rather than create it.
  ASSERT_TRUE(writeFileAtomically(target, R"({"version":2})"));
  EXPECT_EQ(slurp(target), R"({"version":2})");
  EXPECT_TRUE(temporaryLeftovers(target).empty());
}

TEST(AtomicFileWriter, EachWriteHasItsOwnTemporaryNameWithTheCommonPrefix) {
  // No such folder is made: the test compares names and writes nothing.
  const std::filesystem::path target = "/data/store.json";
  const auto first = AtomicFileWriter::uniqueTemporarySibling(target);
  const auto second = AtomicFileWriter::uniqueTemporarySibling(target);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.string().rfind("/data/store.json.tmp.", 0), 0u) << first;
}

// Someone who can write into the data folder plants links under the names the writers used to
// open; the files the links point at must come through untouched.
TEST(AtomicFileWriter, LinksPlantedBesideTheTargetAreNeverWrittenThrough) {
  test::TempDir dir;
  const auto victim = dir.file("victim.txt");
  std::ofstream(victim) << "precious";
  for (const char* name : {"app-state.json", "connection_history.json"}) {
    const auto target = dir.file(name);
    // A writer that opened this name would follow the link and put "{}" into victim.txt, which the
    // last check would show.
    std::filesystem::create_symlink(victim, AtomicFileWriter::temporarySibling(target));
    ASSERT_TRUE(writeFileAtomically(target, "{}")) << name;
    EXPECT_EQ(slurp(target), "{}") << name;
    EXPECT_TRUE(temporaryLeftovers(target).empty()) << name;
  }
  EXPECT_EQ(slurp(victim), "precious");
}

TEST(AtomicFileWriter, FilesAndTheFoldersItCreatesAreForTheOwnerAlone) {
  // Under mask 022 a file asked for with 0666 would end up as 0644 and a folder as 0755, so the
  // narrower modes below have to come from the writer.
  const OpenUmask umask;
  test::TempDir dir;
  const auto folder = dir.path() / "lanternwick";
  const auto target = folder / "connection_history.json";
  ASSERT_TRUE(writeFileAtomically(target, "[]"));
  EXPECT_EQ(permissionsOf(target), 0600u);
  EXPECT_EQ(permissionsOf(folder), 0700u);
}

TEST(PrivateFolder, CreatesOrNarrowsTheFolderAndRefusesALinkInItsPlace) {
  const OpenUmask umask;
  test::TempDir dir;
  // Neither level exists yet, so the parent has to be created too.
  const auto fresh = dir.path() / "Lanternwick" / "Lanternwick";
  EXPECT_EQ(ensurePrivateFolder(fresh), "");
  EXPECT_EQ(permissionsOf(fresh), 0700u);

  const auto opened = dir.path() / "old-install";
  std::filesystem::create_directory(opened);
  ::chmod(opened.c_str(), 0755);
  // The folder already exists with 0755, so this shows narrowing rather than creation. An empty
  // text means success.
  EXPECT_EQ(ensurePrivateFolder(opened), "");
  EXPECT_EQ(permissionsOf(opened), 0700u);

  const auto elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  const auto link = dir.path() / "linked";
  std::filesystem::create_directory_symlink(elsewhere, link);
  // Refusal is a non-empty text. The unchanged 0755 below then proves that the link was not
  // followed, as narrowing its target would have given 0700.
  EXPECT_NE(ensurePrivateFolder(link), "");
  EXPECT_EQ(permissionsOf(elsewhere), 0755u);
}

TEST(AtomicFileWriter, CreatesTheFolderOfTheTarget) {
  test::TempDir dir;
  const auto target = dir.path() / "lanternwick" / "nested" / "store.json";
  ASSERT_TRUE(writeFileAtomically(target, "{}"));
  EXPECT_EQ(slurp(target), "{}");
}

TEST(AtomicFileWriter, AFailedWriteKeepsTheOldFileRemovesTheTemporaryAndSaysWhy) {
  using Step = FailingFileOps::Step;
  // Each reason is part of the text FailingFileOps returns for that step, so the two must be
  // changed together.
  const struct {
    Step step;
    const char* reason;
  } cases[] = {{Step::noSpace, "No space left on device"},
               {Step::sync, "Input/output error"},
               {Step::rename, "Permission denied"}};
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto target = dir.file("store.json");
    // Written with the platform's operations, because the failing ones would leave no old file to
    // keep.
    ASSERT_TRUE(writeFileAtomically(target, "old"));
    FailingFileOps ops(c.step);
    const auto outcome = AtomicFileWriter(ops).write(target, "new content");
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error.find(c.reason), std::string::npos) << outcome.error;
    // The message must name the target as well as the cause.
    EXPECT_NE(outcome.error.find("store.json"), std::string::npos) << outcome.error;
    EXPECT_EQ(slurp(target), "old");
    EXPECT_TRUE(temporaryLeftovers(target).empty());
  }
}

TEST(AtomicFileWriter, AnUnwritableFolderIsReportedNotThrown) {
  test::TempDir dir;
  const auto blocker = dir.file("not-a-folder");
  // A regular file stands where the folder would have to be, which stops the write even for a root
  // user, whom permission bits would not hold back.
  ASSERT_TRUE(writeFileAtomically(blocker, "x"));
  const auto outcome = writeFileAtomically(blocker / "store.json", "{}");
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.error.empty());
}

}  // namespace
}  // namespace lanternwick
