#include "app/core/atomic_file_writer.h"

#include "support/fixture_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lanternwick {
namespace {

std::string slurp(const std::filesystem::path& p) {
  return test::readWholeFile(p);
}

// Real file steps, with one of them made to fail the way a full disk, a failing device or a
// locked target would.
class FailingFileOps final : public FileOps {
 public:
  enum class Step { none, noSpace, sync, rename };
  explicit FailingFileOps(Step step) : step_(step) {}

  std::string writeWhole(const std::filesystem::path& path, std::string_view bytes,
                         bool sync) override {
    if (step_ == Step::noSpace) {
      // Half the bytes reach the disk before it fills up.
      platformFileOps().writeWhole(path, bytes.substr(0, bytes.size() / 2), false);
      return "write: No space left on device";
    }
    auto error = platformFileOps().writeWhole(path, bytes, sync);
    if (error.empty() && step_ == Step::sync) return "fsync: Input/output error";
    return error;
  }
  std::string replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (step_ == Step::rename) return "rename: Permission denied";
    return platformFileOps().replace(from, to);
  }
  std::string append(const std::filesystem::path& path, std::string_view bytes) override {
    return platformFileOps().append(path, bytes);
  }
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
  ASSERT_TRUE(writeFileAtomically(target, R"({"version":2})"));
  EXPECT_EQ(slurp(target), R"({"version":2})");
  EXPECT_FALSE(std::filesystem::exists(AtomicFileWriter::temporarySibling(target)));
}

TEST(AtomicFileWriter, CreatesTheFolderOfTheTarget) {
  test::TempDir dir;
  const auto target = dir.path() / "lanternwick" / "nested" / "store.json";
  ASSERT_TRUE(writeFileAtomically(target, "{}"));
  EXPECT_EQ(slurp(target), "{}");
}

TEST(AtomicFileWriter, AFailedWriteKeepsTheOldFileRemovesTheTemporaryAndSaysWhy) {
  using Step = FailingFileOps::Step;
  const struct {
    Step step;
    const char* reason;
  } cases[] = {{Step::noSpace, "No space left on device"},
               {Step::sync, "Input/output error"},
               {Step::rename, "Permission denied"}};
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto target = dir.file("store.json");
    ASSERT_TRUE(writeFileAtomically(target, "old"));
    FailingFileOps ops(c.step);
    const auto outcome = AtomicFileWriter(ops).write(target, "new content");
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error.find(c.reason), std::string::npos) << outcome.error;
    EXPECT_NE(outcome.error.find("store.json"), std::string::npos) << outcome.error;
    EXPECT_EQ(slurp(target), "old");
    EXPECT_FALSE(std::filesystem::exists(AtomicFileWriter::temporarySibling(target)));
  }
}

TEST(AtomicFileWriter, AnUnwritableFolderIsReportedNotThrown) {
  test::TempDir dir;
  const auto blocker = dir.file("not-a-folder");
  ASSERT_TRUE(writeFileAtomically(blocker, "x"));
  const auto outcome = writeFileAtomically(blocker / "store.json", "{}");
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.error.empty());
}

TEST(WriteFileDirectly, WritesOverTheFile) {
  test::TempDir dir;
  const auto target = dir.file("language-preference.txt");
  ASSERT_TRUE(writeFileDirectly(target, "de", /*flush=*/true));
  ASSERT_TRUE(writeFileDirectly(target, "fr"));
  EXPECT_EQ(slurp(target), "fr");
}

}  // namespace
}  // namespace lanternwick
