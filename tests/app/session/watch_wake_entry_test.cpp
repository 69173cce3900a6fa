// The program's entry of a "watch_wake" push message, with this build's settings and the real
// parts, in a data folder of the test's own.
#include "app/main/watch_wake_entry.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace lanternwick::test {
namespace {

using namespace std::chrono_literals;

// The data folder follows XDG_DATA_HOME while the scope lives.
class DataHomeScope {
 public:
  explicit DataHomeScope(const std::filesystem::path& home) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
  ~DataHomeScope() {
    if (old_) {
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

std::vector<Json> wakeEntryLines(const std::filesystem::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

TEST(WatchWakeEntry, RunsAWakeWithThisBuildsPartsInTheProgramsDataFolder) {
  TempDir home;
  DataHomeScope scope(home.path());
  const WatchWakeSettings settings = watchWakeSettingsOfThisBuild();
  ASSERT_EQ(settings.supportFolder.parent_path().parent_path(), home.path());
  EXPECT_FALSE(settings.apiBaseUrl.empty());
  EXPECT_FALSE(settings.workerBaseUrl.empty());
  const auto log = settings.supportFolder / WatchProbeLog::kFileName;

  // Other kinds, and a "sentAt" that is not a text, write nothing.
  runTask(watchProbeBackgroundHandler(Json{{"kind", "something_else"}}), 30s);
  runTask(watchProbeBackgroundHandler(Json{{"kind", "watch_wake"}, {"sentAt", 5}}), 30s);
  EXPECT_FALSE(std::filesystem::exists(log));

  // A wake: the log holds its receipt and its outcome (no identity is stored for this folder's
  // installation in a test, so nothing is sent and the log stays).
  runTask(
      watchProbeBackgroundHandler(Json{{"kind", "watch_wake"}, {"sentAt", "2026-12-15T00:00:00Z"}}),
      60s);
  const auto lines = wakeEntryLines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["name"], "watch.wake_received");
  EXPECT_TRUE(lines[0]["properties"].contains("delaySeconds"));
  const std::string outcome = lines[1]["name"].get<std::string>();
  EXPECT_TRUE(outcome == "watch.check_skipped" || outcome == "watch.check_completed" ||
              outcome == "watch.check_failed")
      << outcome;
}

}  // namespace
}  // namespace lanternwick::test
