// Game detection on Linux: the /proc lister finds a real process started under a game's
// program name, and detection follows it as it starts and ends.
#include "app/features/gaming/game_detection_service.h"
#include "app/features/traffic_control/procfs_process_lister.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace lanternwick {
namespace {

TEST(ProcFsProcessLister, NamesAProcessByTheProgramItWasStartedAs) {
  struct Case {
    std::string_view cmdline;
    std::string_view comm;
    const char* name;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"/usr/bin/python3\0script.py\0"sv, "python3\n"sv, "python3"},
      // A game run through Wine or Proton keeps its Windows name.
      {"C:\\Games\\Apex\\r5apex.exe\0"sv, "r5apex.exe\n"sv, "r5apex"},
      {"Z:/games/FortniteClient-Win64-Shipping.EXE\0-epicapp\0"sv, "FortniteClient-\n"sv,
       "FortniteClient-Win64-Shipping"},
      // No arguments (a kernel thread): the short name.
      {""sv, "kworker/0:1\n"sv, "kworker/0:1"},
      {""sv, ""sv, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcFsProcessLister::processName(c.cmdline, c.comm), c.name) << c.name;
  }
}

TEST(ProcFsProcessLister, FindsARealProcessAndDetectionFollowsIt) {
  // A copy of sleep under the program name of a game whose name is longer than the kernel's
  // short name keeps.
  test::TempDir dir;
  const auto game = dir.file("FortniteClient-Win64-Shipping.exe");
  std::filesystem::copy_file("/bin/sleep", game);
  QProcess process;
  process.start(QString::fromStdString(game.string()), {QStringLiteral("30")});
  ASSERT_TRUE(process.waitForStarted());
  const std::int64_t pid = process.processId();

  ProcFsProcessLister lister;
  const auto listed = test::runTask(lister.list());
  EXPECT_TRUE(std::find(listed.begin(), listed.end(),
                        RunningProcess{"FortniteClient-Win64-Shipping", pid}) != listed.end());
  const auto commandLine = test::runTask(lister.commandLineFor(pid));
  ASSERT_TRUE(commandLine);
  EXPECT_EQ(*commandLine, game.string() + " 30");
  EXPECT_FALSE(test::runTask(lister.commandLineFor(0)));

  GameDetectionService detection(lister);
  std::vector<std::optional<std::string>> published;
  detection.onDetectedGame([&](const std::optional<DetectedGame>& found) {
    published.push_back(found ? std::optional(found->definition.gameId) : std::nullopt);
  });
  test::runTask(detection.poll());
  ASSERT_TRUE(detection.current());
  EXPECT_EQ(detection.current()->definition.gameId, "fortnite");
  EXPECT_EQ(detection.current()->processId, pid);

  process.kill();
  ASSERT_TRUE(process.waitForFinished());
  test::runTask(detection.poll());
  EXPECT_FALSE(detection.current());
  EXPECT_EQ(published, (std::vector<std::optional<std::string>>{"fortnite", std::nullopt}));
}

// A native Linux game goes by its Linux name, and its command-line token still decides: a
// "java" that is not Minecraft is no game.
TEST(ProcFsProcessLister, NativeLinuxNamesCountWithTheirCommandLineToken) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "plain" / "minecraft");
  const auto plainJava = dir.path() / "plain" / "java";
  const auto minecraftJava = dir.path() / "plain" / "minecraft" / "java";
  std::filesystem::copy_file("/bin/sleep", plainJava);
  std::filesystem::copy_file("/bin/sleep", minecraftJava);
  ProcFsProcessLister lister;
  GameDetectionService detection(lister);

  QProcess other;
  other.start(QString::fromStdString(plainJava.string()), {QStringLiteral("30")});
  ASSERT_TRUE(other.waitForStarted());
  test::runTask(detection.poll());
  EXPECT_FALSE(detection.current());

  QProcess game;
  game.start(QString::fromStdString(minecraftJava.string()), {QStringLiteral("30")});
  ASSERT_TRUE(game.waitForStarted());
  test::runTask(detection.poll());
  ASSERT_TRUE(detection.current());
  EXPECT_EQ(detection.current()->definition.gameId, "minecraft");
  EXPECT_EQ(detection.current()->processId, game.processId());
  for (QProcess* p : {&other, &game}) {
    p->kill();
    p->waitForFinished();
  }
}

TEST(ProcFsProcessLister, AMissingProcFolderIsAFailedListingNotAnEmptyOne) {
  ProcFsProcessLister lister("/nonexistent-proc-folder");
  EXPECT_THROW(test::runTask(lister.list()), ProcessListingFailed);
}

}  // namespace
}  // namespace lanternwick
