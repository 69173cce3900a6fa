/*
 * Exercises StoreFile, which keeps one JSON object in a file, against real scratch folders. A read
 * gives either the object or the reason for its failure. A write first looks at what is in place:
 * a damaged regular file is kept aside under a numbered name, a whole one is simply replaced, and
 * anything else makes the write fail. The queued, in-queue and blocking writes are held to this
 * rule, and the last test also follows when and on which thread data is flushed to the device.
 */
#include "app/core/store_file.h"

#include "support/recording_file_ops.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace lanternwick {
namespace {

// Writes past StoreFile, so a test can plant content that the class would not have written itself.
// The parent folder must exist.
void storeFilePut(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Gives the raw bytes without any JSON parsing. A file that cannot be opened gives an empty
// string.
std::string storeFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first copy kept aside beside `file`.
std::filesystem::path firstCopyOf(const std::filesystem::path& file) {
  return file.parent_path() / (keptAsidePrefix(file) + "1");
}

TEST(StoreFile, AReadSaysWhyItGaveNothing) {
  const struct {
    const char* name;
    // Puts the row's entry at the path before the StoreFile is made.
    std::function<void(const std::filesystem::path&)> place;
    std::optional<ReadFailure> failure;  // none: read
  } cases[] = {
      {"an object", [](const auto& f) { storeFilePut(f, R"({"a":1})"); }, std::nullopt},
      {"nothing there", [](const auto&) {}, ReadFailure::missing},
      {"a folder", [](const auto& f) { std::filesystem::create_directory(f); },
       ReadFailure::unreadable},
      {"a link to an object",
       [](const auto& f) {
         // The target is a valid object, so the link alone is the cause of the failure.
         storeFilePut(f.string() + ".real", R"({"a":1})");
         std::filesystem::create_symlink(f.string() + ".real", f);
       },
       ReadFailure::unreadable},
      {"one byte over the cap", [](const auto& f) { storeFilePut(f, std::string(65, ' ')); },
       ReadFailure::tooLarge},
      {"cut short", [](const auto& f) { storeFilePut(f, R"({"a":)"); }, ReadFailure::damaged},
      {"not UTF-8", [](const auto& f) { storeFilePut(f, "{\"a\":\"\xff\"}"); },
       ReadFailure::damaged},
      {"a list, not an object", [](const auto& f) { storeFilePut(f, "[1]"); },
       ReadFailure::damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir.file("state.json");
    c.place(path);
    // The cap is 64 bytes, so the row of 65 blanks is one over. It must fail as tooLarge and not
    // as damaged, which shows that size is judged before content.
    StoreFile file(path, {}, 64);
    const auto read = file.readJsonObject();
    EXPECT_EQ(read.ok(), !c.failure.has_value());
    if (c.failure) {
      EXPECT_EQ(read.failure(), *c.failure) << readFailureName(read.failure());
    } else {
      EXPECT_EQ((*read)["a"], 1);
    }
  }
}

TEST(StoreFile, AWriteKeepsADamagedFileAsideAndAWholeOneNot) {
  test::TempDir dir;
  // The data folder does not exist yet; the first write has to create it.
  const auto path = dir.path() / "data" / "state.json";
  StoreFile file(path);
  ASSERT_TRUE(test::runTask(file.write(R"({"n":1})")));
  // The file being replaced is a whole object, so no copy is due.
  ASSERT_TRUE(test::runTask(file.write(R"({"n":2})")));
  EXPECT_FALSE(std::filesystem::exists(firstCopyOf(path)));

  // Cuts the file behind the store's back. The next write must notice this from the disk and not
  // rely on what it last wrote.
  storeFilePut(path, R"({"n":)");
  EXPECT_EQ(file.readJsonObject().failure(), ReadFailure::damaged);
  ASSERT_TRUE(test::runTask(file.write(R"({"n":3})")));
  EXPECT_EQ(storeFileBytes(firstCopyOf(path)), R"({"n":)");
  EXPECT_EQ((*file.readJsonObject())["n"], 3);
}

TEST(StoreFile, AWriteInsideTheQueueKeepsAsideToo) {
  test::TempDir dir;
  const auto path = dir.file("state.json");
  storeFilePut(path, "garbage");
  StoreFile file(path);
  // The lambda captures by reference and is itself a coroutine, so it needs a name: `op` outlives
  // the run and keeps its capture valid. The queue is already running this operation when writeNow
  // is called.
  auto op = [&file]() -> QCoro::Task<FileWriteOutcome> {
    co_return co_await file.writeNow(R"({"n":1})");
  };
  ASSERT_TRUE(test::runTask(file.queue().run(op)));
  EXPECT_EQ(storeFileBytes(firstCopyOf(path)), "garbage");
  EXPECT_EQ(storeFileBytes(path), R"({"n":1})");
}

// Only a regular file of the store's is ever moved aside or replaced: a folder, a link or a
// device at the name stays exactly as it is, and the write fails saying what is there.
TEST(StoreFile, AWriteLeavesAnythingButARegularFileAloneAndSaysWhy) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> place;
    const char* said;
  } cases[] = {
      {"a folder",
       [](const auto& f) {
         std::filesystem::create_directory(f);
         storeFilePut(f / "inside", "x");
       },
       "a folder"},
      {"a link to a damaged file",
       [](const auto& f) {
         // The target is damaged on purpose: a write that followed the link would find a reason to
         // move or replace it.
         storeFilePut(f.string() + ".real", "{cut");
         std::filesystem::create_symlink(f.string() + ".real", f);
       },
       "a link"},
      {"a link to a device", [](const auto& f) { std::filesystem::create_symlink("/dev/null", f); },
       "a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir.file("state.json");
    c.place(path);
    const auto kind = std::filesystem::symlink_status(path).type();
    StoreFile file(path);
    EXPECT_EQ(file.readJsonObject().failure(), ReadFailure::unreadable);
    // Both ways of writing run on the same entry, so the second pass also shows that the first
    // refusal changed nothing.
    for (const bool blocking : {false, true}) {
      const auto outcome =
          blocking ? file.writeBlocking(R"({"n":1})") : test::runTask(file.write(R"({"n":1})"));
      EXPECT_FALSE(outcome);
      EXPECT_NE(outcome.error.find(c.said), std::string::npos) << outcome.error;
    }
    // Asking for the copy directly is refused as well, not only as a step of a write.
    EXPECT_FALSE(file.keepAside());
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(firstCopyOf(path))));
    // Nothing was written through the link.
    const std::filesystem::path real = path.string() + ".real";
    // Only the row with the damaged target has this file; the others skip the check.
    if (std::filesystem::exists(real)) {
      EXPECT_EQ(storeFileBytes(real), "{cut");
    }
  }
}

TEST(StoreFile, ABlockingWriteTakesTheSameSteps) {
  test::TempDir dir;
  const auto path = dir.path() / "data" / "state.json";
  StoreFile file(path);
  ASSERT_TRUE(file.writeBlocking(R"({"n":1})"));
  EXPECT_EQ((*file.readJsonObject())["n"], 1);
  storeFilePut(path, "garbage");
  // The garbage must be kept aside on this path too, although no queue or event loop takes part.
  ASSERT_TRUE(file.writeBlocking(R"({"n":2})"));
  EXPECT_EQ(storeFileBytes(firstCopyOf(path)), "garbage");
  EXPECT_EQ((*file.readJsonObject())["n"], 2);
}

TEST(StoreFile, AWriteLeftForTheDeviceLaterIsInPlaceAtOnceAndFlushedOnAWorker) {
  test::TempDir dir;
  const auto path = dir.path() / "data" / "marker.json";
  // Records the sync calls with name, path and thread. It is declared before the store that uses
  // it, so it is destroyed after it.
  test::RecordingFileOps ops;
  StoreFile file(path, {}, kDefaultStoreFileCap, ops);
  // A regular file for the link further down to point to.
  storeFilePut(dir.path() / "other.json", "{}");
  ASSERT_TRUE(file.writeBlocking(R"({"n":1})", Durability::later));
  // Readers, and the next start after a crash of the process, see the new file already.
  EXPECT_EQ((*file.readJsonObject())["n"], 1);
  EXPECT_TRUE(ops.syncedOn(nullptr).empty()) << "nothing waited for the device yet";

  const auto flushed = test::runTask(file.flush());
  EXPECT_TRUE(flushed) << flushed.error;
  // A null thread means no filter, so calls from every thread are listed. Exactly one is expected:
  // the flush of the store's own path.
  const auto synced = ops.syncedOn(nullptr);
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0].name, "flush");
  EXPECT_EQ(synced[0].path, path);
  // The wait for the device must not hold up the calling thread.
  EXPECT_NE(synced[0].thread, QThread::currentThread());

  // A flush finds nothing to make: a file gone by its turn fails and stays gone.
  std::filesystem::remove(path);
  EXPECT_FALSE(test::runTask(file.flush()));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Nor does it follow a link planted at the name.
  std::filesystem::create_symlink(dir.path() / "other.json", path);
  // The link leads to a regular file, so following it would have let the flush succeed.
  EXPECT_FALSE(test::runTask(file.flush()));

  // The default still waits for the device before returning.
  std::filesystem::remove(path);
  ASSERT_TRUE(file.writeBlocking(R"({"n":2})"));
  // The filter on this thread leaves out the earlier flush, which ran on a worker, and the first
  // write made no sync at all. Both calls therefore belong to the write just made.
  EXPECT_EQ(ops.syncedOn(QThread::currentThread()).size(), 2u);  // the file, then its rename
}

}  // namespace
}  // namespace lanternwick
