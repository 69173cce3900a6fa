/*
 * Checks the store that keeps the user's answer about game endpoints in a JSON file. A read
 * accepts only the exact words "granted" and "denied"; everything else counts as undecided, and so
 * does a missing file. Once read or written, the answer is held in the store object, so a change
 * made to the file shows only in a new one.
 */
#include "app/features/gaming/game_endpoint_consent.h"

#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include "app/core/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace lanternwick {
namespace {

// Always answers 18:00 UTC on 4 May 2026, so the decidedAt text in the written file can be
// compared exactly.
class FixedConsentClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + std::chrono::hours(18);
  }
  std::chrono::steady_clock::time_point monotonicNow() const override { return {}; }
};

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the caller reads it.
void writeConsentFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FileGameEndpointConsentStore, ReadsOnlyAClearAnswerAsADecision) {
  // Letter case matters, the value must be a string, and broken JSON is not read in part. The time
  // of the decision may be missing.
  const std::pair<std::string, GameEndpointConsent> cases[] = {
      {R"({"consent":"granted","decidedAt":"2026-05-04T18:00:00.000Z"})",
       GameEndpointConsent::granted},
      {R"({"consent":"denied"})", GameEndpointConsent::denied},
      {R"({"consent":"GRANTED"})", GameEndpointConsent::undecided},
      {R"({"consent":"undecided"})", GameEndpointConsent::undecided},
      {R"({"consent":true})", GameEndpointConsent::undecided},
      {R"({})", GameEndpointConsent::undecided},
      {R"(["granted"])", GameEndpointConsent::undecided},
      {R"({"consent":"granted")", GameEndpointConsent::undecided},
      {"", GameEndpointConsent::undecided}};
  FixedConsentClock clock;
  for (const auto& [text, expected] : cases) {
    // A new folder and store for each case, since a store keeps its first answer.
    test::TempDir dir;
    FileGameEndpointConsentStore store(dir.path(), clock);
    writeConsentFile(store.file(), text);
    EXPECT_EQ(test::runTask(store.read()), expected) << text;
  }
  test::TempDir empty;
  FileGameEndpointConsentStore missing(empty.path(), clock);
  EXPECT_EQ(test::runTask(missing.read()), GameEndpointConsent::undecided);
  EXPECT_FALSE(test::runTask(missing.isGranted()));
}

TEST(FileGameEndpointConsentStore, WritesTheDecisionAndReadsTheFileOnlyOnce) {
  FixedConsentClock clock;
  test::TempDir dir;
  // Neither level of this folder exists yet, so write has to create both.
  const auto folder = dir.path() / "support" / "nested";
  {
    FileGameEndpointConsentStore store(folder, clock);
    test::runTask(store.write(GameEndpointConsent::granted));
    EXPECT_TRUE(test::runTask(store.isGranted()));
    EXPECT_EQ(test::readWholeFile(store.file()),
              R"({"consent":"granted","decidedAt":"2026-05-04T18:00:00.000Z"})");
    // The answer is cached: a changed file is not read again during this run.
    writeConsentFile(store.file(), R"({"consent":"denied"})");
    EXPECT_EQ(test::runTask(store.read()), GameEndpointConsent::granted);
  }
  // A second store stands for the next run: it has nothing cached and reads the changed file.
  FileGameEndpointConsentStore next(folder, clock);
  EXPECT_EQ(test::runTask(next.read()), GameEndpointConsent::denied);
}

TEST(FileGameEndpointConsentStore, AFailedWriteStillHoldsForThisRun) {
  FixedConsentClock clock;
  test::TempDir dir;
  // The support folder cannot be made: a file stands in its place.
  const auto blocked = dir.path() / "blocked";
  writeConsentFile(blocked, "not a folder");
  FileGameEndpointConsentStore store(blocked / "support", clock);
  test::runTask(store.write(GameEndpointConsent::granted));
  // The answer is still held in memory although nothing reached the disk, and write did not throw.
  EXPECT_EQ(test::runTask(store.read()), GameEndpointConsent::granted);
  EXPECT_FALSE(std::filesystem::exists(store.file()));
}

}  // namespace
}  // namespace lanternwick
