#include "app/features/telemetry/file_telemetry_preference_store.h"

#include "app/core/tolerant_json_reader.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

namespace lanternwick {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FileTelemetryPreferenceStore, MissingFilesGiveEachPreferenceItsDefault) {
  test::TempDir dir;
  EXPECT_TRUE(test::runTask(FileTelemetryPreferenceStore::telemetry(dir.path())->isEnabled()));
  EXPECT_FALSE(
      test::runTask(FileTelemetryPreferenceStore::performanceSharing(dir.path())->isEnabled()));
  EXPECT_TRUE(
      test::runTask(FileTelemetryPreferenceStore::gamePortSharing(dir.path())->isEnabled()));
}

TEST(FileTelemetryPreferenceStore, AFileThatExistsButIsNotAValidChoiceReadsAsOff) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"enabled": true, "updatedAt": "2026-05-04T18:30:00.000Z"})", true},
      {R"({"enabled": false})", false},
      {R"({"enabled": "yes"})", false},
      {R"({"enabled": 1})", false},
      {R"({})", false},
      {R"([true])", false},
      {"", false},
      {"{not json", false},
  };
  for (const auto& [content, expected] : cases) {
    test::TempDir dir;
    auto store = FileTelemetryPreferenceStore::telemetry(dir.path());
    writeFile(store->filePath(), content);
    EXPECT_EQ(test::runTask(store->isEnabled()), expected) << content;
  }
}

TEST(FileTelemetryPreferenceStore, WritesTheChoiceAndReadsTheFileOnlyOnce) {
  test::TempDir dir;
  ManualClock clock(std::chrono::sys_days{std::chrono::year{2026} / 1 / 2});
  auto store = FileTelemetryPreferenceStore::performanceSharing(dir.path(), clock);
  test::runTask(store->setEnabled(true));
  EXPECT_EQ(readJsonFileTolerant(store->filePath()),
            Json::parse(R"({"enabled": true, "updatedAt": "2026-01-02T00:00:00.000Z"})"));

  // Someone else changes the file: this process keeps its own answer.
  writeFile(store->filePath(), R"({"enabled": false})");
  EXPECT_TRUE(test::runTask(store->isEnabled()));
  // A new process reads the file.
  EXPECT_FALSE(
      test::runTask(FileTelemetryPreferenceStore::performanceSharing(dir.path())->isEnabled()));
}

// A damaged choice reads as off and says why; the next change keeps the damaged file aside
// instead of writing over it, and a folder in the file's place is left as it is.
TEST(FileTelemetryPreferenceStore, ADamagedChoiceSaysWhyAndIsKeptAsideByTheNextChange) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> place;
    std::optional<ReadFailure> failure;
    bool keptAside;
  } cases[] = {
      {"a whole choice", [](const auto& f) { writeFile(f, R"({"enabled": false})"); }, std::nullopt,
       false},
      {"nothing", [](const auto&) {}, ReadFailure::missing, false},
      {"cut", [](const auto& f) { writeFile(f, R"({"enabled": tr)"); }, ReadFailure::damaged, true},
      {"a list", [](const auto& f) { writeFile(f, "[true]"); }, ReadFailure::damaged, true},
      {"a folder", [](const auto& f) { std::filesystem::create_directory(f); },
       ReadFailure::unreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    FileTelemetryPreferenceStore store(dir.path(), "telemetry-preference.json", true);
    c.place(store.filePath());
    test::runTask(store.isEnabled());
    EXPECT_EQ(store.readFailure(), c.failure);
    test::runTask(store.setEnabled(true));
    const auto copy = dir.path() / "telemetry-preference.json.unreadable-1";
    EXPECT_EQ(std::filesystem::exists(copy), c.keptAside);
    if (c.failure == ReadFailure::unreadable) {
      EXPECT_TRUE(std::filesystem::is_directory(store.filePath()));
    } else {
      EXPECT_TRUE(
          test::runTask(FileTelemetryPreferenceStore(dir.path(), "telemetry-preference.json", false)
                            .isEnabled()));
    }
  }
}

TEST(FileTelemetryPreferenceStore, AFailedWriteStillHoldsForTheProcess) {
  test::TempDir dir;
  writeFile(dir.path() / "blocked", "a file where the folder should be");
  FileTelemetryPreferenceStore store(dir.path() / "blocked", "performance-sharing.json", false);
  test::runTask(store.setEnabled(true));
  EXPECT_TRUE(test::runTask(store.isEnabled()));
}

}  // namespace
}  // namespace lanternwick
