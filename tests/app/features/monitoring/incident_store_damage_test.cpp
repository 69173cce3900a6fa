// The incident stores against the shared damaged-file table: a damaged file is kept aside and
// what can be read of it is salvaged, so a save never turns fifty incidents into one.
#include "app/features/monitoring/incident_store.h"
#include "app/features/monitoring/live_incident_store.h"

#include "support/run_task.h"
#include "support/store_damage_cases.h"
#include "support/temp_dir.h"

#include <fstream>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// The incident is already closed, one minute after it starts, and holds one system event that
// longIncident adds to. The tests here never advance their ManualClock, so incidents built in one
// test share their times and are told apart by the number in the id alone.
Incident numberedIncident(const Clock& clock, int n) {
  Incident incident;
  incident.id = "incident-" + std::to_string(n);
  incident.startedAt = DateTime::local(clock.now());
  incident.endedAt = DateTime::local(clock.now() + 1min);
  incident.kinds = {MonitorAlertKind::packetLoss};
  incident.systemEvents = {{DateTime::local(clock.now()), "Tcpip", 4231,
                            NetworkEventKind::portExhaustion, NetworkEventSeverity::error, "x"}};
  return incident;
}

// Unlike numberedIncident this reads the system clock and leaves endedAt unset, so the incident
// counts as still open when it is saved. The one log entry gives it a timeline that has to survive
// the file as well.
LiveIncident numberedLiveIncident(int n) {
  LiveIncident incident;
  incident.id = "live-" + std::to_string(n);
  incident.target = "1.1.1.1";
  incident.networkKey = "wifi:true:3";
  incident.startedAt = DateTime::local(std::chrono::system_clock::now());
  incident.level = "sustained";
  incident.log(incident.startedAt, "Latency spike observed");
  return incident;
}

// Each hook builds a fresh FileIncidentStore on the folder it is given, so what a load sees has
// come through the file and not from an earlier object's memory. The hooks refer to the local
// clock and list, which live until runStoreDamageCases returns.
TEST(IncidentStoreDamage, TheScheduledMonitorsIncidentsPassEveryDamagedFileCase) {
  ManualClock clock(std::chrono::system_clock::now());
  constexpr std::size_t kLimit = 100;
  auto list = [&clock](int from, int count) {
    std::vector<Incident> out;
    for (int i = 0; i < count; ++i) out.push_back(numberedIncident(clock, from + i));
    return out;
  };
  test::StoreUnderTest store;
  store.fileName = "incidents.json";
  store.capBytes = FileIncidentStore::kMaxBytes;
  // Set for this store alone: a file over the cap still gives its newest incidents, as the
  // long-incident test below shows with real sizes. The live store's test leaves the flag at its
  // default.
  store.readsNewestPastCap = true;
  store.seed = [&](const std::filesystem::path& folder, int count) {
    FileIncidentStore s(folder, kLimit, clock);
    test::runTask(s.save(list(0, count)));
  };
  store.count = [&](const std::filesystem::path& folder) {
    FileIncidentStore s(folder, kLimit, clock);
    return static_cast<int>(test::runTask(s.load()).size());
  };
  // Adding is a load followed by a save of the whole list, so whatever the load fails to salvage
  // would be lost from the new file. Number 1000 keeps the added id apart from seeded ones, and
  // the empty string means no failure to tell.
  store.addOne = [&](const std::filesystem::path& folder) {
    FileIncidentStore s(folder, kLimit, clock);
    auto loaded = test::runTask(s.load());
    loaded.push_back(numberedIncident(clock, 1000));
    test::runTask(s.save(std::move(loaded)));
    return std::string();
  };
  // QCoro tasks start when called, so both saves are under way on separate store objects before
  // either is waited for. Numbering from 0 and from 100 keeps the ids apart: 3 and 2 give
  // incident-0 to 2 and incident-100 to 101.
  store.twoWriters = [&](const std::filesystem::path& folder, int first, int second) {
    FileIncidentStore a(folder, kLimit, clock);
    FileIncidentStore b(folder, kLimit, clock);
    auto one = a.save(list(0, first));
    auto two = b.save(list(100, second));
    test::runTask(std::move(one));
    test::runTask(std::move(two));
  };
  test::runStoreDamageCases(store);
}

// Long incidents: each holds `results` results and as many long system events (about 0.4 MB of
// JSON for ten).
Incident longIncident(const Clock& clock, int n, int results = 10) {
  Incident incident = numberedIncident(clock, n);
  ConnectionTestResult result;
  result.timestamp = DateTime::local(clock.now());
  for (int i = 0; i < results; ++i) {
    incident.samplesDuring.push_back(result);
    // Ten passes add 400,000 characters of message, so the twenty incidents below carry about 8
    // million and the single one with 120 passes about 4.8 million. These events come after the
    // one numberedIncident already put in.
    incident.systemEvents.push_back({DateTime::local(clock.now()), "Tcpip", 4231,
                                     NetworkEventKind::portExhaustion, NetworkEventSeverity::error,
                                     std::string(40'000, 'm')});
  }
  return incident;
}

// A save never writes more than a load reads: the newest incidents that fit are saved and read
// back, and a file past the cap (from an older version) still gives its newest incidents.
TEST(IncidentStoreDamage, LongIncidentsPastTheCapKeepTheNewestInsteadOfLoadingAsNone) {
  test::TempDir dir;
  ManualClock clock(std::chrono::system_clock::now());
  std::vector<Incident> incidents;
  for (int n = 0; n < 20; ++n) incidents.push_back(longIncident(clock, n));
  FileIncidentStore store(dir.path(), 100, clock);
  // A limit of 2 to the power 40 bytes leaves nothing out, so this measures the full list. Were it
  // under the cap, the checks for a shortened list would say nothing.
  ASSERT_GT(store.encodeWithin(incidents, std::size_t{1} << 40).size(),
            FileIncidentStore::kMaxBytes);

  test::runTask(store.save(incidents));
  EXPECT_LE(std::filesystem::file_size(dir.file("incidents.json")), FileIncidentStore::kMaxBytes);
  const auto loaded = test::runTask(store.load());
  ASSERT_GE(loaded.size(), 5u);
  EXPECT_LT(loaded.size(), 20u);
  EXPECT_EQ(loaded.back().id, "incident-19");
  // The count and both end ids together show that the cut takes the oldest from the front: with 8
  // loaded, they run from incident-12 to incident-19.
  EXPECT_EQ(loaded.front().id, "incident-" + std::to_string(20 - loaded.size()));

  // One incident that alone is over the cap keeps its newest samples and says it was cut.
  test::runTask(store.save({longIncident(clock, 99, 120)}));
  const auto one = test::runTask(store.load());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one.front().truncated);
  EXPECT_FALSE(one.front().samplesDuring.empty());

  // An older version's file past the cap: the newest incidents that fit are read.
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the load. Writing past save() is what gets a file over the cap onto the disk.
    std::ofstream(dir.file("incidents.json"), std::ios::binary | std::ios::trunc)
        << store.encodeWithin(incidents, std::size_t{1} << 40);
  }
  const auto past = test::runTask(store.load());
  ASSERT_GE(past.size(), 5u);
  EXPECT_EQ(past.back().id, "incident-19");
}

TEST(IncidentStoreDamage, TheLiveIncidentsPassEveryDamagedFileCase) {
  auto list = [](int from, int count) {
    std::vector<LiveIncident> out;
    for (int i = 0; i < count; ++i) out.push_back(numberedLiveIncident(from + i));
    return out;
  };
  test::StoreUnderTest store;
  store.fileName = "live-incidents.json";
  store.capBytes = FileLiveIncidentStore::kMaxBytes;
  // Seeds with the activity setting on, which addOne below then carries through its own load and
  // save.
  store.seed = [&](const std::filesystem::path& folder, int count) {
    FileLiveIncidentStore s(folder);
    test::runTask(s.save(list(0, count), true));
  };
  store.count = [](const std::filesystem::path& folder) {
    FileLiveIncidentStore s(folder);
    return static_cast<int>(test::runTask(s.load()).incidents.size());
  };
  store.addOne = [](const std::filesystem::path& folder) {
    FileLiveIncidentStore s(folder);
    auto loaded = test::runTask(s.load());
    loaded.incidents.push_back(numberedLiveIncident(1000));
    // A live store can refuse a save by throwing, so the error's text is returned for the shared
    // cases to look at. This goes with reportsFailedSaves below; an empty string means the save
    // went through.
    try {
      test::runTask(s.save(std::move(loaded.incidents), loaded.includeActivity));
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  store.reportsFailedSaves = true;
  store.twoWriters = [&](const std::filesystem::path& folder, int first, int second) {
    FileLiveIncidentStore a(folder);
    FileLiveIncidentStore b(folder);
    auto one = a.save(list(0, first), false);
    auto two = b.save(list(100, second), false);
    test::runTask(std::move(one));
    test::runTask(std::move(two));
  };
  test::runStoreDamageCases(store);
}

}  // namespace
}  // namespace lanternwick
