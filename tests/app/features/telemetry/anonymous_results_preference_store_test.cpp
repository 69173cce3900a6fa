/*
 * Exercises a yes/no choice kept in a JSON file inside a given folder. The first test writes the
 * file by hand and reads it through the store; the second writes through the store and reads back
 * with a new one.
 */
#include "app/features/telemetry/anonymous_results_preference_store.h"

#include "app/core/tolerant_json_reader.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

// A missing key or file means on, but damage, a wrong type or an empty file means off.
TEST(AnonymousResultsPreferenceStore, ReadsTheStoredChoiceWithOnAsTheDefaultAndDamageAsOff) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"enabled": false, "updatedAt": "2026-05-04T18:30:00.000Z"})", false},
      {R"({"enabled": true})", true},
      {R"({"enabled": "no"})", false},
      {R"({})", false},
      {"[]", false},
      {"", false},
      {"{\"enabled\": tru", false},
  };
  for (const auto& [content, expected] : cases) {
    test::TempDir dir;
    AnonymousResultsPreferenceStore store(dir.path());
    std::ofstream(store.filePath(), std::ios::binary) << content;
    EXPECT_EQ(store.contributeAnonymousResults(), expected) << content;
  }
  // No file was written here, so the default applies.
  test::TempDir empty;
  EXPECT_TRUE(AnonymousResultsPreferenceStore(empty.path()).contributeAnonymousResults());
}

TEST(AnonymousResultsPreferenceStore, TheChoiceSurvivesARestartWithoutAnAccount) {
  test::TempDir dir;
  // The fixed clock makes updatedAt predictable.
  ManualClock clock(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1});
  {
    AnonymousResultsPreferenceStore store(dir.path(), clock);
    test::runTask(store.setContributeAnonymousResults(true));
    test::runTask(store.setContributeAnonymousResults(false));
    EXPECT_FALSE(store.contributeAnonymousResults());
  }
  // A new store has nothing in memory, so this answer comes from disk.
  EXPECT_FALSE(AnonymousResultsPreferenceStore(dir.path()).contributeAnonymousResults());
  EXPECT_EQ(readJsonFileTolerant(dir.file("anonymous-results-preference.json")),
            Json::parse(R"({"enabled": false, "updatedAt": "2026-03-01T00:00:00.000Z"})"));
  // No temporary file may remain after saving.
  EXPECT_FALSE(std::filesystem::exists(dir.file("anonymous-results-preference.json.tmp")));
}

}  // namespace
}  // namespace lanternwick
