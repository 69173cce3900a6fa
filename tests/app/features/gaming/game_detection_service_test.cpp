/*
 * Checks how a running game is found and how changes are announced. findGame matches a process
 * list against the catalogue and asks for a command line only where the entry needs a token.
 * GameDetectionService polls a lister, compares the answer with the current game and calls its
 * listener on a change. A scripted lister stands in for Windows, and each poll takes the next
 * listing from its queue, so a test has to queue one for every listing it causes.
 */
#include "app/features/gaming/game_detection_service.h"

#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/wait_until.h"

#include "app/core/signal_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lanternwick {
namespace {

std::vector<RunningProcess> recordedProcesses(const std::string& name) {
  return WindowsProcessLister::parseCsv(
      test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name));
}

// Holds the runner in a base class because bases are built in the order listed, before any member.
// Listed first, it exists by the time WindowsProcessLister's constructor is handed a reference to
// it.
struct DetectionRunnerHolder {
  test::ScriptedCommandRunner unusedRunner;
};

// Plays Windows' process list: each listing answers from the script (a list, or a failed
// listing), and command lines come from a table.
class ScriptedProcessLister final : private DetectionRunnerHolder, public WindowsProcessLister {
 public:
  ScriptedProcessLister() : WindowsProcessLister(unusedRunner) {}

  void thenList(std::vector<RunningProcess> processes) {
    listings_.emplace_back(std::move(processes));
  }
  void thenFail() { listings_.emplace_back(std::monostate{}); }

  // Needs a queued listing: taking the front of an empty deque is undefined. The entry is moved
  // out and removed before a failure is thrown, so the next call goes on to the following entry.
  QCoro::Task<std::vector<RunningProcess>> list() override {
    ++listCalls;
    // With the flag set the call really waits, which leaves room for another poll to arrive;
    // otherwise it finishes without a pause.
    if (slowListing) {
      auto pause = lanternwick::sleepFor(std::chrono::milliseconds(50));
      co_await std::move(pause);
    }
    auto next = std::move(listings_.front());
    listings_.pop_front();
    if (std::holds_alternative<std::monostate>(next))
      throw ProcessListingFailed("PowerShell timed out");
    co_return std::get<std::vector<RunningProcess>>(std::move(next));
  }
  // Records every id it is asked for. An id without an entry in the table answers nothing, which
  // plays a command line that cannot be read.
  QCoro::Task<std::optional<std::string>> commandLineFor(std::int64_t pid) override {
    commandLineAsked.push_back(pid);
    const auto found = commandLines.find(pid);
    co_return found == commandLines.end() ? std::nullopt
                                          : std::optional<std::string>(found->second);
  }

  std::map<std::int64_t, std::string> commandLines;
  std::vector<std::int64_t> commandLineAsked;
  int listCalls = 0;
  bool slowListing = false;

 private:
  std::deque<std::variant<std::monostate, std::vector<RunningProcess>>> listings_;
};

// Reduces a detection to its game id, so that expected results, including no game, can be written
// as plain values.
std::optional<std::string> detectedId(const std::optional<DetectedGame>& game) {
  return game ? std::optional<std::string>(game->definition.gameId) : std::nullopt;
}

TEST(GameDetection, FindsTheGameInRecordedProcessLists) {
  ScriptedProcessLister lister;
  // English machine: Counter-Strike 2 among launchers, helpers and a java program that is not
  // Minecraft.
  lister.commandLines[14200] = R"("C:\Program Files\Java\bin\javaw.exe" -jar tools.jar)";
  const auto en = test::runTask(findGame(recordedProcesses("get_process_csv_en.txt"), lister));
  ASSERT_TRUE(en);
  EXPECT_EQ(en->definition.gameId, "cs2");
  EXPECT_EQ(en->processId, 18244);
  EXPECT_EQ(en->processName, "cs2");

  // German machine: Valorant (written in lower case) wins over Fortnite by catalogue order,
  // although Fortnite comes first in the list.
  const auto de = test::runTask(findGame(recordedProcesses("get_process_csv_de.txt"), lister));
  ASSERT_TRUE(de);
  EXPECT_EQ(de->definition.gameId, "valorant");
  EXPECT_EQ(de->processId, 21948);
  EXPECT_EQ(de->processName, "valorant");
}

TEST(GameDetection, NamesMatchWholeAndTokensNeedAReadableCommandLine) {
  // Names must match in full: an added ".exe" or "launcher" is enough to miss. A java process
  // counts only through its command line, and one that fails the check must not stop the search at
  // the next.
  const std::pair<std::vector<RunningProcess>, std::optional<std::string>> cases[] = {
      {{{"VALORANT-Win64-Shipping", 1}}, "valorant"},
      {{{"VALORANT.exe", 1}}, std::nullopt},
      {{{"cs2launcher", 1}, {"cod_helper", 2}}, std::nullopt},
      {{{"League of Legends", 3}}, "league-of-legends"},
      {{{"javaw", 10}}, std::nullopt},                // command line without the token
      {{{"javaw", 11}}, std::nullopt},                // command line cannot be read
      {{{"javaw", 10}, {"javaw", 12}}, "minecraft"},  // the second java process is Minecraft
      {{}, std::nullopt}};
  ScriptedProcessLister lister;
  lister.commandLines[10] = "javaw -jar jdownloader.jar";
  // The token is in capitals here but in lower case in the catalogue, so the comparison has to
  // ignore letter case.
  lister.commandLines[12] = R"(javaw -cp ... net.MINECRAFT.client.main.Main)";
  for (const auto& [processes, expected] : cases) {
    const auto found = test::runTask(findGame(processes, lister));
    EXPECT_EQ(detectedId(found), expected) << (processes.empty() ? "" : processes.front().name);
  }
  // A command line is asked only for a process whose name matched a token entry.
  for (const auto pid : lister.commandLineAsked)
    EXPECT_TRUE(pid == 10 || pid == 11 || pid == 12) << pid;
}

// Seven polls lead to three events: a game appears, another replaces it, and then none is left. A
// new process id, a failed listing and a repeated empty result stay silent.
TEST(GameDetection, PublishesChangesOnlyAndAFailedListingIsNotTheEndOfTheGame) {
  ScriptedProcessLister lister;
  GameDetectionService detection(lister);
  std::vector<std::optional<std::string>> heard;
  detection.onDetectedGame(
      [&heard](const std::optional<DetectedGame>& g) { heard.push_back(detectedId(g)); });

  lister.thenList({{"explorer", 5}, {"r5apex", 100}});
  lister.thenList({{"r5apex", 101}});  // same game, new process: no event
  lister.thenFail();                   // listing failed: the game goes on
  lister.thenList({{"r5apex", 101}});
  lister.thenList({{"RocketLeague", 300}});  // one game replaced by another
  lister.thenList({{"explorer", 5}});        // the game has gone
  lister.thenList({{"explorer", 5}});
  // One poll for each listing queued above; an eighth would find the queue empty.
  for (int i = 0; i < 7; ++i) test::runTask(detection.poll());

  EXPECT_EQ(heard, (std::vector<std::optional<std::string>>{"apex-legends", "rocket-league",
                                                            std::nullopt}));
  EXPECT_FALSE(detection.current());
}

// Only one listing is queued, so an overlapping second poll would have nothing to take.
TEST(GameDetection, APollWhileAnotherRunsDoesNotOverlapIt) {
  ScriptedProcessLister lister;
  GameDetectionService detection(lister);
  int events = 0;
  detection.onDetectedGame([&events](const std::optional<DetectedGame>&) { ++events; });
  lister.slowListing = true;
  lister.thenList({{"cs2", 7}});

  // Runs as far as the lister's pause and stays unfinished. The task is kept here and completed
  // after the second poll.
  auto first = detection.poll();
  test::runTask(detection.poll());  // arrives while the first one waits for its listing
  test::runTask(std::move(first));

  EXPECT_EQ(lister.listCalls, 1);
  EXPECT_EQ(events, 1);
  ASSERT_TRUE(detection.current());
  EXPECT_EQ(detection.current()->processId, 7);
}

TEST(GameDetection, StartLooksAtOnceThenOnEveryTickAndOnlyOnce) {
  ScriptedProcessLister lister;
  // More listings than the test should need: it waits for the fourth, while the timer may still
  // tick a few times more before the service is destroyed.
  for (int i = 0; i < 50; ++i) lister.thenList({{"dota2", 40}});
  GameDetectionService detection(lister, std::chrono::milliseconds(20));
  int events = 0;
  detection.onDetectedGame([&events](const std::optional<DetectedGame>&) { ++events; });
  detection.start();
  detection.start();  // no second look and no second timer
  EXPECT_TRUE(detection.started());
  // Checked before the event loop runs again, so the first look must happen inside start() itself,
  // and the second start() must add none.
  EXPECT_EQ(lister.listCalls, 1);
  ASSERT_TRUE(test::waitUntil([&] { return lister.listCalls >= 4; }));
  // Four or more looks found the same game, and only the first was a change.
  EXPECT_EQ(events, 1);
  ASSERT_TRUE(detection.current());
  EXPECT_EQ(detection.current()->definition.gameId, "dota2");
}

TEST(GameCatalogue, HoldsTwentyOneGamesWithUniqueIds) {
  const auto& catalogue = gameCatalogue();
  ASSERT_EQ(catalogue.size(), 21u);
  EXPECT_EQ(catalogue.front().gameId, "brawlhalla");
  EXPECT_EQ(catalogue.back().gameId, "cyberpunk");
  for (const auto& definition : catalogue) {
    // Looks each entry up by id and compares addresses, so a repeated id would fail for one of its
    // two entries.
    EXPECT_EQ(findGameDefinition(definition.gameId), &definition) << definition.gameId;
  }
  EXPECT_EQ(findGameDefinition("minecraft")->commandLineToken, "minecraft");
  EXPECT_EQ(findGameDefinition("none"), nullptr);
}

}  // namespace
}  // namespace lanternwick
