/*
 * Checks the helper's log on a real file: the stamp and line ending, the restart once the file is
 * too big, and writes from several threads.
 */
#include "tests/helper_service/helper_fakes.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

TEST(HelperLog, StampsLinesInUtcAndStartsAfreshPastOneMebibyte) {
  test::TempFolder folder;
  const StateDirectory state(folder.path());
  // 2025-03-02T09:05:03Z
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1740906303));
  HelperLog log([state] { return state.file("helper.log"); }, false, [when] { return when; });
  log.write("Stopped.");
  const auto file = folder.path() / "Lanternwick" / "helper" / "helper.log";
  // Month, day, hour, minute and second are all single digits at this time, so the zero padding is
  // checked too.
  EXPECT_EQ(readStateFile(file), "2025-03-02T09:05:03Z Stopped.\r\n");
  // One byte past the limit makes the next write replace the content instead of appending.
  ASSERT_TRUE(writeStateFileAtomically(file, std::string(HelperLog::kMaxBytes + 1, 'x')));
  log.write("Fresh.");
  EXPECT_EQ(readStateFile(file), "2025-03-02T09:05:03Z Fresh.\r\n");
}

TEST(HelperLog, KeepsLinesWholeUnderConcurrentWriters) {
  test::TempFolder folder;
  const StateDirectory state(folder.path());
  HelperLog log([state] { return state.file("helper.log"); }, false);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 50; ++i)
        log.write("writer " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  const std::string text = readStateFile(state.file("helper.log"));
  std::size_t lines = 0;
  // Each write ends in one CR LF, so 4 writers times 50 lines must leave 200 of them; a lost write
  // would lower the count.
  for (std::size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; pos += 2) ++lines;
  EXPECT_EQ(lines, 200u);
}

}  // namespace
}  // namespace lanternwick
