// The scheduled monitor's state against the shared damaged-file table: a file it cannot read
// whole is kept aside before a save replaces it, and what can be read of it is kept.
#include "app/features/monitoring/monitor_state_store.h"

#include "support/run_task.h"
#include "support/store_damage_cases.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

// Attempts start one second apart and last 30, so they overlap; the number is in the error text.
// The start is taken anew at each call, so the same number from two calls has different times.
MonitorState numberedAttempts(int from, int count) {
  MonitorState state;
  const auto start = std::chrono::system_clock::now();
  for (int i = 0; i < count; ++i) {
    MonitorCheckRecord record;
    record.startedAt = DateTime::local(start + std::chrono::seconds(from + i));
    record.endedAt = DateTime::local(start + std::chrono::seconds(from + i + 30));
    record.outcome = MonitorCheckOutcome::failed;
    record.error = "check " + std::to_string(from + i) + " failed";
    state.attempts.push_back(record);
  }
  state.lastRunAt = DateTime::local(start);
  return state;
}

TEST(MonitorStateStoreDamage, PassesEveryDamagedFileCase) {
  test::StoreUnderTest store;
  store.fileName = "monitor_state.json";
  store.capBytes = kDefaultStoreFileCap;
  store.seed = [](const std::filesystem::path& folder, int count) {
    FileMonitorStateStore s(folder);
    test::runTask(s.save(numberedAttempts(0, count)));
  };
  store.count = [](const std::filesystem::path& folder) {
    FileMonitorStateStore s(folder);
    return static_cast<int>(test::runTask(s.load()).attempts.size());
  };
  // The loaded state goes back whole with one attempt added, so lastRunAt and the salvaged
  // attempts are written again together. Number 1000 keeps the new attempt apart from seeded ones.
  store.addOne = [](const std::filesystem::path& folder) {
    FileMonitorStateStore s(folder);
    auto loaded = test::runTask(s.load());
    loaded.attempts.push_back(numberedAttempts(1000, 1).attempts.front());
    test::runTask(s.save(std::move(loaded)));
    return std::string();
  };
  // Both saves are started before either is waited for, each on its own store object. Attempts
  // numbered from 0 and from 100 show whose state they came from.
  store.twoWriters = [](const std::filesystem::path& folder, int first, int second) {
    FileMonitorStateStore a(folder);
    FileMonitorStateStore b(folder);
    auto one = a.save(numberedAttempts(0, first));
    auto two = b.save(numberedAttempts(100, second));
    test::runTask(std::move(one));
    test::runTask(std::move(two));
  };
  test::runStoreDamageCases(store);
}

}  // namespace
}  // namespace lanternwick
