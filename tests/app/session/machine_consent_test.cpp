/*
 * Exercises a store that keeps one granted or denied decision per machine capability in a small
 * JSON file. The tests follow a decision both ways: text placed on disk and read back as a
 * decision, and a decision written and then compared with the file it leaves. Each case works in
 * its own temporary folder, and the store's coroutines are run to their end with runTask. Where a
 * test needs to know what really reached the disk, it builds a second store over the same folder,
 * because the first one may answer from memory.
 */
#include "app/session/machine_consent.h"

#include "app/core/tolerant_json_reader.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace lanternwick {
namespace {

// Binary mode keeps the bytes as they are, so a kept copy can be compared exactly. A file that
// cannot be opened gives an empty string rather than an error.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileMachineConsentStore, EachCapabilityHasItsOwnFile) {
  test::TempDir dir;
  EXPECT_EQ(FileMachineConsentStore(dir.path(), MachineCapability::systemEventLog).filePath(),
            dir.file("system-event-log-consent.json"));
  EXPECT_EQ(FileMachineConsentStore(dir.path(), MachineCapability::networkStackStatus).filePath(),
            dir.file("network-stack-status-consent.json"));
}

TEST(FileMachineConsentStore, AnythingButAnExactDecisionIsUndecided) {
  // Only the exact lowercase words count. Wrong case, a boolean, a missing key, a list, a bare
  // word and an empty file all read as undecided, while a decision without decidedAt is still
  // accepted.
  const std::vector<std::pair<const char*, MachineConsent>> cases = {
      {R"({"consent": "granted", "decidedAt": "2026-05-04T18:30:00.000Z"})",
       MachineConsent::granted},
      {R"({"consent": "denied"})", MachineConsent::denied},
      {R"({"consent": "GRANTED"})", MachineConsent::undecided},
      {R"({"consent": true})", MachineConsent::undecided},
      {R"({})", MachineConsent::undecided},
      {R"(["granted"])", MachineConsent::undecided},
      {"granted", MachineConsent::undecided},
      {"", MachineConsent::undecided},
  };
  for (const auto& [content, expected] : cases) {
    test::TempDir dir;
    FileMachineConsentStore store(dir.path(), MachineCapability::networkStackStatus);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // read() opens the file.
    std::ofstream(store.filePath(), std::ios::binary) << content;
    EXPECT_EQ(test::runTask(store.read()), expected) << content;
  }
  // No file at all is a different case from an empty one, and must give the same answer.
  test::TempDir empty;
  FileMachineConsentStore none(empty.path(), MachineCapability::systemEventLog);
  EXPECT_EQ(test::runTask(none.read()), MachineConsent::undecided);
}

TEST(FileMachineConsentStore, WritesTheDecisionAndKeepsItWhenTheDiskRefuses) {
  test::TempDir dir;
  // The clock stands at midnight on 4 May 2026, which fixes the decidedAt text expected below.
  ManualClock clock(std::chrono::sys_days{std::chrono::year{2026} / 5 / 4});
  FileMachineConsentStore store(dir.path(), MachineCapability::systemEventLog, clock);
  test::runTask(store.write(MachineConsent::denied));
  EXPECT_EQ(readJsonFileTolerant(store.filePath()),
            Json::parse(R"({"consent": "denied", "decidedAt": "2026-05-04T00:00:00.000Z"})"));
  EXPECT_EQ(
      test::runTask(FileMachineConsentStore(dir.path(), MachineCapability::systemEventLog).read()),
      MachineConsent::denied);

  // A regular file stands where the store expects its folder, so nothing can be created beneath
  // it, whatever rights the test runs with.
  std::ofstream(dir.file("blocked"), std::ios::binary) << "not a folder";
  FileMachineConsentStore blocked(dir.file("blocked"), MachineCapability::systemEventLog);
  test::runTask(blocked.write(MachineConsent::granted));
  // The store that took the decision still answers granted, but a new store over the same path
  // finds nothing and is undecided.
  EXPECT_EQ(test::runTask(blocked.read()), MachineConsent::granted);
  EXPECT_EQ(
      test::runTask(
          FileMachineConsentStore(dir.file("blocked"), MachineCapability::systemEventLog).read()),
      MachineConsent::undecided);
}

// A file the store cannot read is never written over: the decision replaces it only after it is
// kept aside, and a link at the name is neither followed nor replaced.
TEST(FileMachineConsentStore, KeepsADamagedFileAsideAndNeverWritesThroughALink) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> place;
    std::optional<ReadFailure> failure;
    bool written;
  } cases[] = {
      {"cut short",
       [](const auto& f) { std::ofstream(f, std::ios::binary) << R"({"consent": "gr)"; },
       ReadFailure::damaged, true},
      {"a list", [](const auto& f) { std::ofstream(f, std::ios::binary) << R"(["granted"])"; },
       ReadFailure::damaged, true},
      {"a link to a decision",
       [](const auto& f) {
         // The target holds a valid denial, so a store that followed the link would read denied
         // instead of undecided.
         std::ofstream(f.string() + ".real", std::ios::binary) << R"({"consent": "denied"})";
         std::filesystem::create_symlink(f.string() + ".real", f);
       },
       ReadFailure::unreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    FileMachineConsentStore store(dir.path(), MachineCapability::networkStackStatus);
    c.place(store.filePath());
    // Taken before the write, because afterwards the damaged text should exist only in the copy
    // kept aside.
    const auto before = fileText(store.filePath());
    EXPECT_EQ(test::runTask(store.read()), MachineConsent::undecided);
    EXPECT_EQ(store.readFailure(), c.failure);
    test::runTask(store.write(MachineConsent::granted));
    const auto copy = dir.file(keptAsidePrefix(store.filePath()) + "1");
    if (c.written) {
      EXPECT_EQ(fileText(copy), before);
      EXPECT_EQ(readJsonObjectFileTolerant(store.filePath()).value_or(Json())["consent"],
                "granted");
    } else {
      EXPECT_FALSE(std::filesystem::exists(copy));
      EXPECT_TRUE(std::filesystem::is_symlink(store.filePath()));
      // The target's text is unchanged, which shows that the granted decision did not pass through
      // the link.
      EXPECT_EQ(fileText(store.filePath().string() + ".real"), R"({"consent": "denied"})");
    }
  }
}

}  // namespace
}  // namespace lanternwick
