/*
 * Checks how stored connection test results are saved, loaded, appended and cleared against real
 * files in temporary folders. The results are numbered, so their download figures show which
 * entries survived and in what order. Tests write or damage the file between store calls, then
 * compare what a load or append answers with what is left on disk, including the numbered copies
 * of files set aside. One test swaps the file operations for a set whose rename fails, and the
 * last one wraps the store in callbacks for a shared table of damaged files.
 */
#include "app/features/connection_test/connection_history_store.h"

#include "app/core/tolerant_json_reader.h"

#include "app/core/signal_wait.h"
#include "result_builders.h"
#include "support/run_task.h"
#include "support/store_damage_cases.h"
#include "support/temp_dir.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

const WallClock::time_point kStart = test::localTime("2026-05-01T08:00:00").instant;

// The index i is both the minutes after kStart and the download figure: resultsFrom(10, 2) gives
// 08:10 with 10 and 08:11 with 11. Ranges that do not overlap therefore never share a time or a
// figure, which lets the tests tell entries apart.
std::vector<ConnectionTestResult> resultsFrom(int first, int count) {
  std::vector<ConnectionTestResult> out;
  for (int i = first; i < first + count; ++i) {
    out.push_back(test::resultAt(kStart + i * 1min, {.download = double(i)}));
  }
  return out;
}

std::vector<double> downloadsOf(const std::vector<ConnectionTestResult>& results) {
  std::vector<double> out;
  for (const auto& r : results) out.push_back(r.downloadMbps);
  return out;
}

// Binary mode keeps Windows from turning \n into \r\n, so byte comparisons hold. The stream is a
// temporary that closes at the end of the statement, so the file is complete before the caller
// goes on. The folder must already exist, because ofstream creates none.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be read becomes a marker text, so a comparison fails with a readable message
// instead of dereferencing an empty optional.
std::string readText(const std::filesystem::path& path) {
  return readFileCapped(path).value_or("(missing)");
}

TEST(ConnectionHistoryStore, SaveKeepsTheNewestEntriesAndLoadReturnsThemOldestFirst) {
  test::TempDir dir;
  // Neither nested level exists yet: loading must answer an empty history, and the first save must
  // create both folders.
  ConnectionHistoryStore store(dir.path() / "nested" / "support");
  EXPECT_TRUE(store.load().empty());

  // One more than the default limit of 100, so result 0 is dropped and 1 to 100 remain.
  test::runTask(store.save(resultsFrom(0, 101)));
  const auto loaded = store.load();
  ASSERT_EQ(loaded.size(), 100u);
  EXPECT_EQ(loaded.front().downloadMbps, 1);
  EXPECT_EQ(loaded.back().downloadMbps, 100);

  // A save replaces the whole list and does not add to it, so nothing of the earlier hundred may
  // show up.
  test::runTask(store.save(resultsFrom(0, 3)));
  EXPECT_EQ(downloadsOf(store.load()), (std::vector<double>{0, 1, 2}));

  const auto file = readJsonFileTolerant(store.path());
  ASSERT_TRUE(file);
  // The version has to come first in the text. An object type that sorts its keys would put
  // "entries" ahead of it.
  EXPECT_EQ(file->begin().key(), "version");
  EXPECT_EQ((*file)["version"], 1);
  EXPECT_EQ((*file)["entries"][0], resultsFrom(0, 1)[0].toJson());
  EXPECT_EQ(readText(store.path()).find('\n'), std::string::npos);  // compact
}

TEST(ConnectionHistoryStore, ReadingIsTolerantOfWhatTheFileHolds) {
  const auto valid = resultsFrom(7, 1)[0].toJson().dump();
  struct Case {
    const char* name;
    std::string text;
    std::size_t expected;
  };
  // A missing or null version counts as current, while a higher number or a text version gives
  // nothing. In "bad entries skipped" an object without a timestamp, a bare number and a download
  // figure stored as text are passed over, and the one valid entry still counts.
  const Case cases[] = {
      {"current", R"({"version": 1, "entries": [)" + valid + "]}", 1},
      {"no version", R"({"entries": [)" + valid + "]}", 1},
      {"null version", R"({"version": null, "entries": [)" + valid + "]}", 1},
      {"newer version", R"({"version": 2, "entries": [)" + valid + "]}", 0},
      {"version as text", R"({"version": "1", "entries": [)" + valid + "]}", 0},
      {"entries not a list", R"({"version": 1, "entries": {}})", 0},
      {"bad entries skipped",
       R"({"version": 1, "entries": [)" + valid + R"(, {"platform": "windows"}, 3, )" +
           R"({"timestamp": "2026-05-01T08:00:00", "downloadMbps": "12"}]})",
       1},
      {"a list", "[]", 0},
      {"garbage", "not json at all", 0},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's file, and whatever the store remembers of it,
    // out of the next.
    test::TempDir dir;
    ConnectionHistoryStore store(dir.path());
    writeText(store.path(), c.text);
    EXPECT_EQ(store.load().size(), c.expected) << c.name;
  }
}

TEST(ConnectionHistoryStore, GarbageIsReplacedByTheNextSave) {
  test::TempDir dir;
  ConnectionHistoryStore store(dir.path());
  // The escape ends after 01 because g is no hex digit. A text starting with a letter from a to f
  // would be swallowed into the escape.
  writeText(store.path(), "\x01garbage");
  const auto history = test::runTask(store.append(resultsFrom(0, 1)));
  EXPECT_EQ(history.size(), 1u);
  EXPECT_EQ(store.load().size(), 1u);
  EXPECT_EQ(readText(dir.path() / "connection_history.json.unreadable-1"), "\x01garbage");
}

TEST(ConnectionHistoryStore, AHistoryThatLostItsEndKeepsItsWholeResultsAndACopy) {
  test::TempDir dir;
  ConnectionHistoryStore store(dir.path());
  test::runTask(store.save(resultsFrom(0, 50)));
  std::string text = readText(store.path());
  // The text is compact, so its last character is the brace that closes the root object. The 50
  // entries stay whole, but the document as such no longer parses.
  text.pop_back();
  writeText(store.path(), text);
  EXPECT_EQ(store.load().size(), 50u);

  // The append has to build on the recovered 50 and not start afresh, and the damaged text must
  // survive byte for byte in the copy set aside.
  const auto history = test::runTask(store.append(resultsFrom(50, 1)));
  EXPECT_EQ(history.size(), 51u);
  EXPECT_EQ(downloadsOf(store.load()).back(), 50);
  EXPECT_EQ(readText(dir.path() / "connection_history.json.unreadable-1"), text);

  // Cut inside the last result: the 49 before it are whole.
  text = readText(store.path());
  writeText(store.path(), text.substr(0, text.size() - 40));
  // The append above left 51 results in the file. The cut spoils the last, 50 are recovered and
  // the new one makes 51 again. The second copy takes the next number, so the first is not
  // overwritten.
  EXPECT_EQ(test::runTask(store.append(resultsFrom(60, 1))).size(), 51u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "connection_history.json.unreadable-2"));
}

TEST(ConnectionHistoryStore, ALongerFileGivesItsNewestWholeResults) {
  test::TempDir dir;
  ConnectionHistoryStore store(dir.path(), 3);
  // Six whole results are followed by an object with a bad time and a bare number. Taking the last
  // three raw elements would leave result 5 alone, so the limit of 3 has to count readable
  // results.
  std::string text = R"({"version": 1, "entries": [)";
  for (const auto& r : resultsFrom(0, 6)) text += r.toJson().dump() + ", ";
  text += R"({"timestamp": "not a time"}, 7]})";
  writeText(store.path(), text);
  EXPECT_EQ(downloadsOf(store.load()), (std::vector<double>{3, 4, 5}));
}

// A save never writes more than a load reads, and a file past the cap (an older version's)
// gives its newest results that fit instead of an empty history; the next save keeps it aside.
TEST(ConnectionHistoryStore, AHistoryPastItsCapKeepsTheNewestResultsInsteadOfLoadingAsEmpty) {
  test::TempDir dir;
  constexpr std::size_t kCap = 64 * 1024;
  // The entry limit is far above the 400 results used here, so only the byte cap can shorten the
  // history.
  ConnectionHistoryStore store(dir.path(), 10'000, platformFileOps(), kCap);
  const auto results = resultsFrom(0, 400);
  // Guards the test itself: if the full list fitted under the cap, nothing below would be
  // exercised. The shift needs a 64-bit size_t.
  ASSERT_GT(ConnectionHistoryStore::encode(results, 10'000, std::size_t{1} << 40).size(), kCap);

  test::runTask(store.save(results));
  EXPECT_LE(std::filesystem::file_size(store.path()), kCap);
  const auto saved = store.load();
  ASSERT_GE(saved.size(), 20u);
  EXPECT_LT(saved.size(), 400u);
  EXPECT_EQ(saved.back().downloadMbps, 399);
  // Front, back and count together show an unbroken run of the newest results: if 150 were kept,
  // the first would have to be number 250.
  EXPECT_EQ(saved.front().downloadMbps, double(400 - saved.size()));

  // Writing the text directly goes around the trimming that save does, which is how an oversized
  // file gets onto the disk here.
  writeText(store.path(), ConnectionHistoryStore::encode(results, 10'000, std::size_t{1} << 40));
  const auto past = store.load();
  ASSERT_GE(past.size(), 20u);
  EXPECT_EQ(past.back().downloadMbps, 399);
  EXPECT_EQ(past.front().downloadMbps, double(400 - past.size()));
  const auto appended = test::runTask(store.append(resultsFrom(400, 1)));
  ASSERT_FALSE(appended.empty());
  EXPECT_EQ(appended.back().downloadMbps, 400);
  EXPECT_TRUE(std::filesystem::exists(dir.file("connection_history.json.unreadable-1")));
}

TEST(ConnectionHistoryStore, AHistoryOfANewerVersionIsNeverWrittenOver) {
  test::TempDir dir;
  ConnectionHistoryStore store(dir.path());
  const std::string newer =
      R"({"version": 99, "entries": [)" + resultsFrom(0, 1)[0].toJson().dump() + "]}";
  writeText(store.path(), newer);

  // Nothing of the version 99 file is read, so the append answers its own entry alone. Later loads
  // return what was last saved while the file keeps its text, so those results are held outside
  // that file, and clear empties them without deleting it.
  EXPECT_EQ(downloadsOf(test::runTask(store.append(resultsFrom(5, 1)))), (std::vector<double>{5}));
  test::runTask(store.save(resultsFrom(6, 2)));
  EXPECT_EQ(downloadsOf(store.load()), (std::vector<double>{6, 7}));
  test::runTask(store.clear());
  EXPECT_TRUE(store.load().empty());
  EXPECT_EQ(readText(store.path()), newer);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "connection_history.json.unreadable-1"));
}

QCoro::Task<void> pause(std::chrono::milliseconds ms) {
  co_await lanternwick::sleepFor(ms);
}

// A scheduled monitor test and a user test finishing at the same moment, while a third caller
// saves a list it had read earlier.
QCoro::Task<std::vector<std::vector<ConnectionTestResult>>> appendTogether(
    ConnectionHistoryStore& store) {
  // The three appends are made before the first await. Awaiting each one before making the next
  // would run them in turn, and no overlap would be tested.
  auto scheduled = store.append(resultsFrom(10, 1));
  auto user = store.append(resultsFrom(11, 2));
  auto late = store.append(resultsFrom(13, 1));
  std::vector<std::vector<ConnectionTestResult>> seen;
  seen.push_back(co_await std::move(scheduled));
  seen.push_back(co_await std::move(user));
  // Lets the event loop run before the third await, so that append may already have finished by
  // then; its result must still be delivered.
  co_await pause(1ms);
  seen.push_back(co_await std::move(late));
  co_return seen;
}

TEST(ConnectionHistoryStore, OverlappingAppendsLoseNoEntry) {
  test::TempDir dir;
  ConnectionHistoryStore store(dir.path());
  test::runTask(store.save(resultsFrom(0, 2)));

  // The coroutine takes the store by reference, so the store has to outlive it. runTask drives it
  // to its end inside this scope.
  const auto seen = test::runTask(appendTogether(store));
  EXPECT_EQ(downloadsOf(store.load()), (std::vector<double>{0, 1, 10, 11, 12, 13}));
  // Each append answers the history as the file held it right after its own write.
  EXPECT_EQ(downloadsOf(seen[0]), (std::vector<double>{0, 1, 10}));
  // An append that had read the file before the first one wrote would lack the 10 here, and its
  // own write would then erase it.
  EXPECT_EQ(downloadsOf(seen[1]), (std::vector<double>{0, 1, 10, 11, 12}));
  EXPECT_EQ(downloadsOf(seen[2]), (std::vector<double>{0, 1, 10, 11, 12, 13}));
}

TEST(ConnectionHistoryStore, AppendToAFullHistoryDropsTheOldest) {
  test::TempDir dir;
  ConnectionHistoryStore store(dir.path());
  test::runTask(store.save(resultsFrom(0, 100)));
  // The history holds 0 to 99. Adding 500 makes 101 entries, so 0 is dropped and 1 becomes the
  // oldest.
  const auto history = test::runTask(store.append(resultsFrom(500, 1)));
  ASSERT_EQ(history.size(), 100u);
  EXPECT_EQ(history.front().downloadMbps, 1);
  EXPECT_EQ(history.back().downloadMbps, 500);
}

// Lets every step through except the final rename, as a full disk or a locked file would.
class FailingRenameOps : public FileOps {
 public:
  // Forwarded for real, so the new bytes do reach the disk and the failure comes only at the last
  // step.
  std::string writeNew(const std::filesystem::path& path, std::string_view bytes, bool sync,
                       bool& alreadyExists) override {
    return platformFileOps().writeNew(path, bytes, sync, alreadyExists);
  }
  // Touches neither path and answers an error text, which the store has to turn into an exception.
  std::string replace(const std::filesystem::path&, const std::filesystem::path&, bool) override {
    return "rename refused";
  }
  std::string flush(const std::filesystem::path& path) override {
    return platformFileOps().flush(path);
  }
  std::string append(const std::filesystem::path& path, std::string_view bytes) override {
    return platformFileOps().append(path, bytes);
  }
  void removeQuietly(const std::filesystem::path& path) override {
    platformFileOps().removeQuietly(path);
  }
};

TEST(ConnectionHistoryStore, FailedSaveReportsAndLeavesThePreviousFile) {
  test::TempDir dir;
  {
    // The inner scope ends this store before another one opens the same folder.
    ConnectionHistoryStore store(dir.path());
    test::runTask(store.save(resultsFrom(0, 2)));
  }
  const auto before = readText(dir.file(ConnectionHistoryStore::kFileName));

  // Declared before the store that uses it, so it is destroyed after it.
  FailingRenameOps ops;
  ConnectionHistoryStore failing(dir.path(), ConnectionHistoryStore::kDefaultMaxEntries, ops);
  EXPECT_THROW(test::runTask(failing.append(resultsFrom(5, 1))), ConnectionHistoryStoreError);
  EXPECT_EQ(readText(failing.path()), before);
  // The chain goes on after a failure.
  EXPECT_THROW(test::runTask(failing.save(resultsFrom(6, 1))), ConnectionHistoryStoreError);

  // A support folder that cannot be created.
  writeText(dir.file("blocker"), "a file, not a folder");
  // The parent of "support" is a plain file, so creating the folder fails without any change of
  // permissions.
  ConnectionHistoryStore blocked(dir.file("blocker") / "support");
  EXPECT_THROW(test::runTask(blocked.save(resultsFrom(0, 1))), ConnectionHistoryStoreError);
}

TEST(ConnectionHistoryStore, ClearRemovesTheFile) {
  test::TempDir dir;
  ConnectionHistoryStore store(dir.path());
  test::runTask(store.clear());  // nothing to delete is no failure
  test::runTask(store.save(resultsFrom(0, 2)));
  test::runTask(store.clear());
  EXPECT_FALSE(std::filesystem::exists(store.path()));
  EXPECT_TRUE(store.load().empty());
}

TEST(ConnectionHistoryStore, SaysWhyItReadNoWholeHistory) {
  test::TempDir dir;
  ConnectionHistoryStore store(dir.path(), ConnectionHistoryStore::kDefaultMaxEntries,
                               platformFileOps(), 4096);
  EXPECT_TRUE(store.load().empty());
  EXPECT_EQ(store.lastReadFailure(), ReadFailure::missing);
  test::runTask(store.save(resultsFrom(0, 2)));
  EXPECT_EQ(store.load().size(), 2u);
  // A complete read resets the reason, so a failure from an earlier load does not linger.
  EXPECT_EQ(store.lastReadFailure(), std::nullopt);

  auto text = readText(store.path());
  text.pop_back();
  writeText(store.path(), text);
  // The reason and the results do not exclude each other: both entries are recovered and the read
  // still counts as damaged.
  EXPECT_EQ(store.load().size(), 2u);
  EXPECT_EQ(store.lastReadFailure(), ReadFailure::damaged);
  // The padding alone is as long as the cap, so the file exceeds it whatever the length of the
  // text. The text is still damaged too, but the size is what gets reported.
  writeText(store.path(), text + std::string(4096, ' '));
  EXPECT_EQ(test::runTask(store.loadOnWorker()).size(), 2u);
  EXPECT_EQ(store.lastReadFailure(), ReadFailure::tooLarge);
  std::filesystem::remove(store.path());
  std::filesystem::create_directory(store.path());
  EXPECT_TRUE(store.load().empty());
  EXPECT_EQ(store.lastReadFailure(), ReadFailure::unreadable);
}

// A folder at the history's name is no history: it is never moved, replaced or deleted, and
// saves, appends and clears fail saying what is there.
TEST(ConnectionHistoryStore, AFolderInItsPlaceIsLeftAsItIs) {
  test::TempDir dir;
  ConnectionHistoryStore store(dir.path());
  std::filesystem::create_directory(store.path());
  for (const char* step : {"save", "append", "clear"}) {
    SCOPED_TRACE(step);
    try {
      if (std::string(step) == "save") test::runTask(store.save(resultsFrom(0, 1)));
      if (std::string(step) == "append") test::runTask(store.append(resultsFrom(0, 1)));
      if (std::string(step) == "clear") test::runTask(store.clear());
      // Reached only when the step did not throw. The trace above adds the step's name to the
      // message.
      ADD_FAILURE() << "did not fail";
    } catch (const ConnectionHistoryStoreError& error) {
      EXPECT_NE(std::string(error.what()).find("connection_history.json is a folder"),
                std::string::npos)
          << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(store.path()));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("connection_history.json.unreadable-1")));
}

// The model every other store is held to: the same table of damaged files.
TEST(ConnectionHistoryStore, PassesEveryDamagedFileCase) {
  test::StoreUnderTest store;
  store.fileName = ConnectionHistoryStore::kFileName;
  store.capBytes = ConnectionHistoryStore::kFileCapBytes;
  store.readsNewestPastCap = true;
  store.seed = [](const std::filesystem::path& folder, int count) {
    ConnectionHistoryStore s(folder);
    test::runTask(s.save(resultsFrom(0, count)));
  };
  // A new store for each count makes the answer come from the file and not from anything a writer
  // remembers.
  store.count = [](const std::filesystem::path& folder) {
    return static_cast<int>(ConnectionHistoryStore(folder).load().size());
  };
  // Turns the exception into a plain text for the shared table; an empty text means the append
  // succeeded.
  store.addOne = [](const std::filesystem::path& folder) {
    ConnectionHistoryStore s(folder);
    try {
      test::runTask(s.append(resultsFrom(1000, 1)));
    } catch (const ConnectionHistoryStoreError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  store.reportsFailedSaves = true;
  store.twoWriters = [](const std::filesystem::path& folder, int first, int second) {
    ConnectionHistoryStore a(folder);
    ConnectionHistoryStore b(folder);
    // Both saves are made before either is run to its end, so two separate stores compete for one
    // file. Their results start at 0 and at 100.
    auto one = a.save(resultsFrom(0, first));
    auto two = b.save(resultsFrom(100, second));
    test::runTask(std::move(one));
    test::runTask(std::move(two));
  };
  test::runStoreDamageCases(store);
}

}  // namespace
}  // namespace lanternwick
