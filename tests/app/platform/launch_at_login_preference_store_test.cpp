/*
 * Checks how the launch-at-login preference is kept in a JSON file.
 * FileLaunchAtLoginPreferenceStore works in a given folder; load and save are tasks that runTask
 * runs to completion. Reading tolerates missing, broken or mistyped content by yielding an empty
 * preference, and writing is checked through both the raw file and a second load.
 */
#include "app/platform/launch_at_login_preference_store.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

TEST(FileLaunchAtLoginPreferenceStore, ReadsEachValueOnlyWhenItHasItsType) {
  const auto defaulted = parseIso8601("2026-04-01T08:00:00.000Z");
  struct Case {
    const char* content;
    LaunchAtLoginPreference expected;
  };
  const std::vector<Case> cases = {
      {R"({"enabled": true, "defaultedAt": "2026-04-01T08:00:00.000Z"})", {true, defaulted}},
      {R"({"enabled": false, "defaultedAt": null})", {false, std::nullopt}},
      {R"({"enabled": "yes"})", {}},
      {R"({"enabled": null, "defaultedAt": "last week"})", {}},
      {R"({"defaultedAt": 1700000000})", {}},
      {"[true]", {}},
      {"{broken", {}},
      {"", {}},
  };
  // Each case gets its own folder, so no file is left over from the previous one.
  for (const auto& c : cases) {
    test::TempDir dir;
    FileLaunchAtLoginPreferenceStore store(dir.path());
    std::ofstream(store.filePath(), std::ios::binary) << c.content;
    EXPECT_EQ(test::runTask(store.load()), c.expected) << c.content;
  }
  test::TempDir empty;
  EXPECT_EQ(test::runTask(FileLaunchAtLoginPreferenceStore(empty.path()).load()),
            LaunchAtLoginPreference{});
}

TEST(FileLaunchAtLoginPreferenceStore, SavesAtomicallyAndKeepsTheDefaultingTime) {
  test::TempDir dir;
  FileLaunchAtLoginPreferenceStore store(dir.path());
  // 10:00 at +02:00 is 08:00 UTC, the form expected in the file.
  const LaunchAtLoginPreference preference{false, parseIso8601("2026-04-01T10:00:00+02:00")};
  test::runTask(store.save(preference));
  EXPECT_EQ(readJsonFileTolerant(dir.file("launch-at-login.json")),
            Json::parse(R"({"enabled": false, "defaultedAt": "2026-04-01T08:00:00.000Z"})"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("launch-at-login.json.tmp")));
  EXPECT_EQ(test::runTask(store.load()), preference);

  // An empty preference is written as explicit nulls, not as missing keys.
  test::runTask(store.save({}));
  EXPECT_EQ(readJsonFileTolerant(dir.file("launch-at-login.json")),
            Json::parse(R"({"enabled": null, "defaultedAt": null})"));
}

}  // namespace
}  // namespace lanternwick
