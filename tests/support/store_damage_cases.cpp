/*
 * Puts a file-backed store through a table of damaged files, then through two competing writers,
 * and checks what it still reads and what its saves do to the file. Each table row pairs a
 * function that damages a freshly seeded file, returning the fewest entries that must stay
 * readable, with a check of the copy set aside. Rows without that check put a folder, link or pipe
 * in the file's place, and there the save must change nothing. The store is reached only through
 * the callbacks and limits in StoreUnderTest.
 */
#include "support/store_damage_cases.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <sstream>

namespace lanternwick::test {
namespace {

// Follows links and reads to the end, so callers first make sure that the path leads to a regular
// file. A file that can't be opened gives an empty string.
std::string bytesOf(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void putBytes(const std::filesystem::path& p, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the next step reads the file.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The kept-aside copies beside the store's file.
std::vector<std::filesystem::path> copiesOf(const std::filesystem::path& folder,
                                            const std::string& fileName) {
  std::vector<std::filesystem::path> out;
  const std::string prefix = fileName + ".unreadable-";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
  }
  return out;
}

struct DamageCase {
  const char* name;
  // Damages the seeded file in place; returns the entries that must still be read.
  std::function<int(const std::filesystem::path& file, const StoreUnderTest&)> damage;
  // Checks the copy kept aside (the one there is) against what the damage left; none when the
  // damage put something that is no file of the store's in its place, which no save may move.
  std::function<void(const std::filesystem::path& copy, const std::string& damaged)> checkCopy;
};

constexpr int kSeeded = 50;

}  // namespace

void runStoreDamageCases(const StoreUnderTest& store) {
  auto sameBytes = [](const std::filesystem::path& copy, const std::string& damaged) {
    EXPECT_EQ(bytesOf(copy), damaged);
  };
  const DamageCase cases[] = {
      {"last byte lost",
       [](const std::filesystem::path& file, const StoreUnderTest& s) {
         auto text = bytesOf(file);
         text.pop_back();
         putBytes(file, text);
         return kSeeded - s.lossAllowedPerDamagedByte;
       },
       sameBytes},
      {"invalid UTF-8 in the last text",
       [](const std::filesystem::path& file, const StoreUnderTest& s) {
         auto text = bytesOf(file);
         // The last place where a closing quote, colon and opening quote meet, with no spaces
         // between. In {"a":"b"} that is index 3, and 3 + 3 = 6 is the b, so the bad bytes land
         // inside the text value.
         const auto at = text.rfind("\":\"");
         EXPECT_NE(at, std::string::npos);
         text.insert(at + 3, "\xff\xfe");
         putBytes(file, text);
         return kSeeded - s.lossAllowedPerDamagedByte;
       },
       sameBytes},
      {"garbage",
       [](const std::filesystem::path& file, const StoreUnderTest&) {
         putBytes(file, "\x01garbage");
         return 0;
       },
       sameBytes},
      {"oversized",
       [](const std::filesystem::path& file, const StoreUnderTest& s) {
         auto text = bytesOf(file);
         // One byte past the cap. The padding is blanks, so a seeded file shorter than that keeps
         // all its entries intact.
         text.resize(s.capBytes + 1, ' ');
         putBytes(file, text);
         return s.readsNewestPastCap ? kSeeded : 0;
       },
       sameBytes},
      {"a folder in the file's place",
       [](const std::filesystem::path& file, const StoreUnderTest&) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
         putBytes(file / "inside", "x");
         return 0;
       },
       nullptr},
      {"a link to a file elsewhere",
       [](const std::filesystem::path& file, const StoreUnderTest&) {
         const auto outside = file.parent_path().parent_path() / "outside" / "target";
         std::filesystem::create_directories(outside.parent_path());
         std::filesystem::rename(file, outside);
         std::filesystem::create_symlink(outside, file);
         return 0;
       },
       nullptr},
      {"a link to a device",
       [](const std::filesystem::path& file, const StoreUnderTest&) {
         std::filesystem::remove(file);
         // Reading this device never reaches an end, so a store that reads until end of file would
         // hang here.
         std::filesystem::create_symlink("/dev/zero", file);
         return 0;
       },
       nullptr},
      {"a pipe",
       [](const std::filesystem::path& file, const StoreUnderTest&) {
         std::filesystem::remove(file);
         // Opening a pipe for reading normally blocks until a writer appears, so the store has to
         // notice the file type first.
         EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
         return 0;
       },
       nullptr},
      {"huge",
       [](const std::filesystem::path& file, const StoreUnderTest&) {
         // Growing the file fills it with zero bytes after the seeded entries.
         std::filesystem::resize_file(file, 200ull * 1024 * 1024);
         return 0;
       },
       [](const std::filesystem::path& copy, const std::string&) {
         EXPECT_EQ(std::filesystem::file_size(copy), 200ull * 1024 * 1024);
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(store.fileName + ": " + c.name);
    TempDir dir;
    const auto folder = dir.path() / "data";
    std::filesystem::create_directory(folder);
    const auto file = folder / store.fileName;
    store.seed(folder, kSeeded);
    ASSERT_EQ(store.count(folder), kSeeded);
    const int readable = c.damage(file, store);
    // What the damage left, as seen through a link (for comparing with the copy).
    std::string damaged;
    // The device and the pipe must not be read here, as that would never return.
    if (std::filesystem::is_regular_file(file)) damaged = bytesOf(file);

    // A lower bound: with a permitted loss of 1, 49 or 50 of the 50 entries pass.
    EXPECT_GE(store.count(folder), readable);
    if (!c.checkCopy) {
      // No file of the store's: the save leaves it exactly as it is, through a link too.
      const auto kind = std::filesystem::symlink_status(file).type();
      // symlink_status looks at the link itself, where status would report what it points to.
      const auto target = std::filesystem::is_symlink(std::filesystem::symlink_status(file))
                              ? std::filesystem::read_symlink(file)
                              : std::filesystem::path();
      const auto error = store.addOne(folder);
      if (store.reportsFailedSaves) {
        EXPECT_FALSE(error.empty());
      }
      EXPECT_TRUE(copiesOf(folder, store.fileName).empty());
      EXPECT_EQ(std::filesystem::symlink_status(file).type(), kind);
      if (!target.empty()) {
        EXPECT_EQ(std::filesystem::read_symlink(file), target);
        // Leaves out the device, whose contents have no end.
        if (std::filesystem::is_regular_file(target)) {
          EXPECT_EQ(bytesOf(target), damaged);
        }
      }
      if (std::filesystem::is_directory(std::filesystem::symlink_status(file))) {
        EXPECT_EQ(bytesOf(file / "inside"), "x");
      }
      continue;
    }
    EXPECT_EQ(store.addOne(folder), "");
    // The save kept the damaged file aside and wrote what could be read plus the new entry.
    const auto copies = copiesOf(folder, store.fileName);
    // Stops the function here, since front() on an empty list is undefined.
    ASSERT_EQ(copies.size(), 1u);
    c.checkCopy(copies.front(), damaged);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    // The added entry counts too: after garbage, 0 readable entries become at least 1.
    EXPECT_GE(store.count(folder), readable + 1);
    // A whole file is never kept aside again.
    EXPECT_EQ(store.addOne(folder), "");
    EXPECT_EQ(copiesOf(folder, store.fileName).size(), 1u);
  }

  {
    SCOPED_TRACE(store.fileName + ": two writers at once");
    TempDir dir;
    for (int round = 0; round < 20; ++round) {
      store.twoWriters(dir.path(), 3, 7);
      const int n = store.count(dir.path());
      // One writer's whole result must win; a mixture such as 10 entries fails. The folder is kept
      // between rounds, so later rounds write over an existing file.
      EXPECT_TRUE(n == 3 || n == 7) << n;
      EXPECT_TRUE(copiesOf(dir.path(), store.fileName).empty());
    }
  }
}

}  // namespace lanternwick::test
