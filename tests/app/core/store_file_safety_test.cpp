// The shared safety steps of every store on a real scratch folder: bounded reads that refuse
// links, pipes and devices without blocking, the sweep of temporaries left by killed writers,
// the kept-aside copy that is never deleted while it is the last readable one, and the salvage
// of a list file.
#include "app/core/atomic_file_writer.h"
#include "app/core/file_ops.h"
#include "app/core/json_salvage.h"
#include "app/core/kept_aside_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

namespace lanternwick {
namespace {

// Replaces the content of `p` with exactly these bytes; the parent folder must exist. The stream
// is a temporary that closes at the end of the statement, so the next line already sees the whole
// file.
void putBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(BoundedRead, RefusesWhatIsNotAPlainFileWithoutBlockingOrReadingThrough) {
  test::TempDir dir;
  const auto target = dir.file("outside.json");
  putBytes(target, "[1,2,3]");
  // The target is a good file that reads as ok under its own name, so the refusal can come only
  // from the link.
  std::filesystem::create_symlink(target, dir.file("link.json"));
  // /dev/zero never ends, so a reader that followed this link would take in bytes up to its cap.
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.json"));
  // A plain open of a pipe for reading blocks until a writer appears, and none does here: a wrong
  // reader would hang the test.
  ASSERT_EQ(::mkfifo(dir.file("fifo.json").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder.json"));
  { std::ofstream huge(dir.file("huge.json"), std::ios::binary); }
  // Gives the file its 200 MiB size without writing that much data, far above the 4 MiB cap used
  // below.
  std::filesystem::resize_file(dir.file("huge.json"), 200ull * 1024 * 1024);

  struct Case {
    const char* name;
    BoundedReadStatus expected;
  } cases[] = {
      {"link.json", BoundedReadStatus::notRegular}, {"zero.json", BoundedReadStatus::notRegular},
      {"fifo.json", BoundedReadStatus::notRegular}, {"folder.json", BoundedReadStatus::notRegular},
      {"huge.json", BoundedReadStatus::tooLarge},   {"missing.json", BoundedReadStatus::missing},
      {"outside.json", BoundedReadStatus::ok},
  };
  for (const auto& c : cases) {
    const auto read = readRegularFileBounded(dir.file(c.name), 4 * 1024 * 1024);
    EXPECT_EQ(read.status, c.expected) << c.name;
    // Checked for the refused rows as well: whatever the status, no more than the cap is handed
    // back.
    EXPECT_LE(read.bytes.size(), 4u * 1024 * 1024) << c.name;
  }
  // With tailOnly the cap says how much of the end to read instead of refusing the file: the last
  // 3 of the 7 bytes in [1,2,3] are ",3]".
  const auto tail = readRegularFileBounded(dir.file("outside.json"), 3, /*tailOnly=*/true);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail.bytes, ",3]");
}

// The buffer follows the file, not the cap: a cap far beyond memory still reads a small file (a
// buffer the size of the cap could not even be allocated), and a file over the cap is refused
// by its size.
TEST(BoundedRead, TheBufferIsSizedByTheFileNotByTheCap) {
  test::TempDir dir;
  putBytes(dir.file("small.json"), "[1,2,3]");
  putBytes(dir.file("empty.json"), "");
  // 2 to the power of 46 bytes is 64 TiB, which needs a 64-bit size_t.
  constexpr std::size_t kBeyondMemory = std::size_t{1} << 46;
  const auto small = readRegularFileBounded(dir.file("small.json"), kBeyondMemory);
  ASSERT_TRUE(small);
  EXPECT_EQ(small.bytes, "[1,2,3]");
  // Capacity is the telling value, since the size would be 7 even in an oversized buffer.
  EXPECT_LT(small.bytes.capacity(), 4096u);
  // An empty file is a successful read of no bytes, distinct from a missing one.
  const auto empty = readRegularFileBounded(dir.file("empty.json"), kBeyondMemory);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.bytes, "");
  // The cap is inclusive: the file holds 7 bytes, so a cap of 6 refuses it and a cap of 7 reads it
  // whole.
  EXPECT_EQ(readRegularFileBounded(dir.file("small.json"), 6).status, BoundedReadStatus::tooLarge);
  EXPECT_EQ(readRegularFileBounded(dir.file("small.json"), 7).bytes, "[1,2,3]");
  EXPECT_EQ(readRegularFileBounded(dir.file("small.json"), kBeyondMemory, true).bytes, "[1,2,3]");
}

TEST(StaleTemporaries, OnlyOurOwnRegularTemporariesInTheFolderItselfGo) {
  test::TempDir dir;
  const auto outside = dir.file("outside");
  std::filesystem::create_directory(outside);
  // The name matches the pattern on purpose. It is the target of the link made below, so a sweep
  // that followed links would delete it.
  putBytes(outside / "store.json.tmp.0123456789abcdef", "theirs");
  const auto data = dir.file("data");
  std::filesystem::create_directory(data);
  // The pattern is the store's name, then .tmp. and sixteen lowercase hex digits. The entries
  // below each miss one condition: no digits, capitals, too few digits, a folder, a link, or a
  // place further down.
  putBytes(data / "store.json.tmp.0123456789abcdef", "left by a kill");
  putBytes(data / "history.json.tmp.fedcba9876543210", "left by a kill");
  putBytes(data / "store.json", "kept");
  putBytes(data / "store.json.tmp", "old fixed name: not this sweep's");
  putBytes(data / "store.json.tmp.0123456789ABCDEF", "not our pattern");
  putBytes(data / "store.json.tmp.0123", "not our pattern");
  std::filesystem::create_directory(data / "dir.tmp.0123456789abcdef");
  std::filesystem::create_symlink(outside / "store.json.tmp.0123456789abcdef",
                                  data / "link.tmp.0123456789abcdef");
  std::filesystem::create_directory(data / "sub");
  putBytes(data / "sub" / "x.tmp.0123456789abcdef", "below the folder");

  EXPECT_EQ(removeStaleTemporaries(data), 2u);
  EXPECT_FALSE(std::filesystem::exists(data / "store.json.tmp.0123456789abcdef"));
  EXPECT_FALSE(std::filesystem::exists(data / "history.json.tmp.fedcba9876543210"));
  for (const char* stays :
       {"store.json", "store.json.tmp", "store.json.tmp.0123456789ABCDEF", "store.json.tmp.0123",
        "dir.tmp.0123456789abcdef", "link.tmp.0123456789abcdef", "sub/x.tmp.0123456789abcdef"}) {
    // symlink_status looks at the entry itself, so the link is found as a link and not through its
    // target.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(data / stays))) << stays;
  }
  EXPECT_TRUE(std::filesystem::exists(outside / "store.json.tmp.0123456789abcdef"));

  // A folder reached through a link is not swept.
  std::filesystem::create_directory_symlink(outside, dir.file("linked"));
  // The folder behind the link holds a matching regular file, so a count of 0 shows that the link
  // itself stopped the sweep.
  EXPECT_EQ(removeStaleTemporaries(dir.file("linked")), 0u);
  EXPECT_TRUE(std::filesystem::exists(outside / "store.json.tmp.0123456789abcdef"));
}

TEST(StaleTemporaries, AtStartTheDataFolderAndItsOwnSubfoldersAreSwept) {
  test::TempDir dir;
  const auto data = dir.file("data");
  // One level separates the cases: files in data and data/sub go, while the one in data/sub/deeper
  // stays.
  std::filesystem::create_directories(data / "sub" / "deeper");
  std::filesystem::create_directories(dir.file("elsewhere"));
  putBytes(data / "a.json.tmp.0123456789abcdef", "x");
  putBytes(data / "sub" / "b.json.tmp.0123456789abcdef", "x");
  putBytes(data / "sub" / "deeper" / "c.json.tmp.0123456789abcdef", "x");
  putBytes(dir.file("elsewhere") / "d.json.tmp.0123456789abcdef", "x");
  // This sits directly in the data folder like a real subfolder, but the sweep must not pass
  // through it to files elsewhere.
  std::filesystem::create_directory_symlink(dir.file("elsewhere"), data / "linked");
  // Killed writers leave their temporaries beside the store files.
  EXPECT_EQ(removeStaleTemporariesAtStart(data), 2u);
  EXPECT_TRUE(std::filesystem::exists(data / "sub" / "deeper" / "c.json.tmp.0123456789abcdef"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("elsewhere") / "d.json.tmp.0123456789abcdef"));
}

TEST(StaleTemporaries, TheWritersOwnTemporaryNamesMatchThePattern) {
  // Ties the writer's naming to the sweep's pattern. If one changed without the other, the sweep
  // would pass over the leftovers of killed writers.
  const auto name = AtomicFileWriter::uniqueTemporarySibling("/x/store.json").filename().string();
  EXPECT_TRUE(isWriterTemporaryName(name)) << name;
  EXPECT_FALSE(isWriterTemporaryName("store.json"));
  // The suffix alone is not enough; a store's name must come before it.
  EXPECT_FALSE(isWriterTemporaryName(".tmp.0123456789abcdef"));
}

TEST(KeptAsideFile, TheLastReadableCopyStaysHoweverManyUnreadableOnesFollow) {
  test::TempDir dir;
  const auto file = dir.file("changes.json");
  putBytes(file, "{\"readable\":true}");
  // The caller decides what counts as readable; here it is any file that contains that word.
  // Pruning asks this before it lets a copy go.
  auto readable = [](const std::filesystem::path& p) {
    const auto read = readRegularFileBounded(p, 1024);
    return read && read.bytes.find("readable") != std::string::npos;
  };
  ASSERT_TRUE(keepFileAside(file, kKeptAsideCopies, readable));
  // The readable file became copy 1, and these twelve rounds add copies 2 to 13. Pruning then
  // drops copy 2, the oldest unreadable one, and spares the older copy 1 because the predicate
  // accepts it.
  for (int i = 0; i < 12; ++i) {
    putBytes(file, "garbage " + std::to_string(i));
    ASSERT_TRUE(keepFileAside(file, kKeptAsideCopies, readable));
  }
  EXPECT_TRUE(readable(dir.file("changes.json.unreadable-1")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("changes.json.unreadable-2")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("changes.json.unreadable-13")));
}

// A folder in the file's place is never moved; folders that older versions kept aside are pruned
// like files: the newest copies stay, the older go whole, and nothing a link inside one points
// to is touched.
TEST(KeptAsideFile, AFolderIsLeftInPlaceAndOldFolderCopiesArePrunedToTheNewest) {
  test::TempDir dir;
  const auto file = dir.file("incidents.json");
  const auto outside = dir.file("outside");
  std::filesystem::create_directory(outside);
  putBytes(outside / "keep", "x");
  for (int i = 1; i <= 12; ++i) {
    const auto copy = dir.file("incidents.json.unreadable-" + std::to_string(i));
    std::filesystem::create_directories(copy / "inner");
    putBytes(copy / "inner" / "n", std::to_string(i));
    // Each old copy holds a link out of the tree, so deleting a copy has to remove the link and
    // not follow it.
    std::filesystem::create_directory_symlink(outside, copy / "link");
  }
  std::filesystem::create_directories(file / "inner");
  const auto refused = keepFileAside(file);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error.find("a folder"), std::string::npos) << refused.error;
  EXPECT_TRUE(std::filesystem::is_directory(file / "inner"));
  // The refusal comes before a copy is made, so the next free number stays unused.
  EXPECT_FALSE(std::filesystem::exists(dir.file("incidents.json.unreadable-13")));

  std::filesystem::remove_all(file);
  putBytes(file, "{cut");
  ASSERT_TRUE(keepFileAside(file));
  std::size_t copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (entry.path().filename().string().rfind("incidents.json.unreadable-", 0) == 0) ++copies;
  }
  EXPECT_EQ(copies, kKeptAsideCopies);
  // Numbering goes on from the highest copy present: 12 folders were there, so the file becomes
  // 13. Copy 1, the oldest, has to make room for it.
  EXPECT_EQ(readRegularFileBounded(dir.file("incidents.json.unreadable-13"), 64).bytes, "{cut");
  EXPECT_TRUE(std::filesystem::exists(dir.file("incidents.json.unreadable-12") / "inner" / "n"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("incidents.json.unreadable-1")));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep"));
}

TEST(KeptAsideFile, WholeFilesStayDamagedOnesAreMovedAndWhatIsNoFileIsLeftAlone) {
  test::TempDir dir;
  // Judges whole text without throwing; a file that this rejects counts as damaged.
  auto accept = [](const std::string& text) { return Json::accept(text); };
  putBytes(dir.file("whole.json"), "[1]");
  // An empty copy path means that nothing was moved. A missing file gives the same answer, as
  // there is nothing to keep.
  EXPECT_TRUE(keepAsideUnlessWhole(dir.file("whole.json"), 1024, accept).copy.empty());
  EXPECT_TRUE(keepAsideUnlessWhole(dir.file("missing.json"), 1024, accept).copy.empty());
  putBytes(dir.file("cut.json"), "[1,");
  EXPECT_FALSE(keepAsideUnlessWhole(dir.file("cut.json"), 1024, accept).copy.empty());
  // The JSON is valid, but 3 + 2000 bytes exceed the cap of 1024. A file too large to be read
  // counts as not whole and is moved aside.
  putBytes(dir.file("large.json"), "[1]" + std::string(2000, ' '));
  EXPECT_FALSE(keepAsideUnlessWhole(dir.file("large.json"), 1024, accept).copy.empty());

  putBytes(dir.file("outside.json"), "[1,");
  std::filesystem::create_symlink(dir.file("outside.json"), dir.file("link.json"));
  // A check that followed links would take this for a missing file and report success; it must be
  // refused as a link.
  std::filesystem::create_symlink(dir.file("nowhere.json"), dir.file("dangling.json"));
  std::filesystem::create_symlink("/dev/zero", dir.file("device.json"));
  std::filesystem::create_directory(dir.file("folder.json"));
  ASSERT_EQ(::mkfifo(dir.file("pipe.json").c_str(), 0600), 0);
  for (const char* name :
       {"link.json", "dangling.json", "device.json", "folder.json", "pipe.json"}) {
    SCOPED_TRACE(name);
    // Taken before the call and without following links, so the comparison below shows that the
    // entry is still of the same kind.
    const auto kind = std::filesystem::symlink_status(dir.file(name)).type();
    const auto refused = keepAsideUnlessWhole(dir.file(name), 1024, accept);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find(name), std::string::npos) << refused.error;
    EXPECT_EQ(std::filesystem::symlink_status(dir.file(name)).type(), kind);
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(dir.file(std::string(name) + ".unreadable-1"))));
  }
  // The link's target holds damaged text, which would have been moved had the link been followed.
  EXPECT_EQ(readRegularFileBounded(dir.file("outside.json"), 64).bytes, "[1,");
}

TEST(JsonSalvage, AListFileGivesItsWholeElements) {
  // Of the four elements, the second holds a byte that is not UTF-8 and the last is cut off. The
  // first and third are kept and the second is counted as unreadable; the cut tail is not counted.
  const auto cut = salvageJsonList("[{\"a\":1},{\"b\":\"\xff\"},{\"c\":3},{\"d\":");
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->elements.size(), 2u);
  // The kept elements close up, so the third in the text is now at index 1.
  EXPECT_EQ(cut->elements[1]["c"], 3);
  EXPECT_EQ(cut->unreadable, 1u);
  // Only a list can be salvaged; an object at the top gives no result at all.
  EXPECT_FALSE(salvageJsonList("{\"a\":1}"));
  // A byte order mark and blanks before the list are skipped. An empty list is a valid result with
  // no elements, not a failure.
  EXPECT_EQ(salvageJsonList("\xEF\xBB\xBF [ ]")->elements.size(), 0u);
}

}  // namespace
}  // namespace lanternwick
