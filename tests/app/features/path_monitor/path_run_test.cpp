/*
 * Checks how the samples of a watched network path are summarised, folded, written as JSON and
 * kept in a size-limited file. Tests build runs by hand from one fixed instant, so no result
 * depends on the real clock, and then compare exact values. Samples shrink to one-minute buckets,
 * runs go through toJson and fromJson, and the file store saves the newest ten within a byte cap.
 * When the cap is tight, detail gives way in stages. The last tests hold an encoder that remembers
 * finished runs to the exact bytes of the full encode, which serves as their reference.
 */
#include "app/features/path_monitor/path_run.h"
#include "app/features/path_monitor/path_run_store.h"

#include "support/run_task.h"
#include "support/store_damage_cases.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

using std::chrono::seconds;

// Gives the moment that many seconds after the fixed base. Negative values are fine: at(-3600) is
// 09:00:00, used for a bucket older than the run's start.
DateTime at(int secondsAfter) {
  // 2026-12-14T10:00:00Z
  return DateTime{std::chrono::sys_seconds{std::chrono::seconds(1797242400 + secondsAfter)}, true};
}

// Spaces the values one second apart from at(0), in the order given; an empty value stands for a
// lost probe. So {10, 20} becomes samples at 10:00:00 and 10:00:01.
std::vector<HopSample> samplesOf(std::initializer_list<std::optional<double>> values) {
  std::vector<HopSample> samples;
  int i = 0;
  for (const auto& v : values) samples.push_back(HopSample{at(i++), v});
  return samples;
}

// A series with a single sample, so its median is exactly the value passed in. An empty value
// makes a silent hop: one probe sent, no median at all.
HopSeries seriesWithMedian(int ttl, std::optional<double> median) {
  HopSeries series{PathHop{ttl, "198.51.100." + std::to_string(ttl)}, {}, {}};
  series.samples.push_back(HopSample{at(0), median});
  return series;
}

// The fields run sent, answered, min, median, max, jitter. Lost probes count as sent only, so two
// losses give {2, 0} and no figures. Jitter needs at least two answers: a single 12.0 fills min,
// median and max but leaves it empty.
TEST(HopStats, SummariesAndMerges) {
  const HopStats lost = HopStats::of(samplesOf({std::nullopt, std::nullopt}));
  EXPECT_EQ(lost, (HopStats{2, 0, {}, {}, {}, {}}));
  EXPECT_EQ(HopStats::of(samplesOf({10.0, 20.0})), (HopStats{2, 2, 10.0, 15.0, 20.0, 5.0}));
  EXPECT_EQ(HopStats::of(samplesOf({12.0})), (HopStats{1, 1, 12.0, 12.0, 12.0, {}}));
  EXPECT_EQ(HopStats::of({}), (HopStats{}));

  // Medians and jitters are weighted by answered probes, not by sent ones. Here both sides
  // answered 2, so the median is (2*15 + 2*13) / 4 = 14 and the jitter (2*5 + 2*1) / 4 = 3.
  // Weighting by the 4 and 2 sent would give a median near 14.3.
  EXPECT_EQ(HopStats::merge({4, 2, 10.0, 15.0, 20.0, 5.0}, {2, 2, 12.0, 13.0, 14.0, 1.0}),
            (HopStats{6, 4, 10.0, 14.0, 20.0, 3.0}));
  // A side without answers adds its losses and leaves the other side's figures alone. The reverse
  // order is checked further down, since an empty first side and an empty second one are separate
  // edge cases.
  const HopStats partial = HopStats::merge({3, 0, {}, {}, {}, {}}, {2, 1, 9.0, 9.0, 9.0, {}});
  EXPECT_EQ(partial.sent, 5);
  EXPECT_EQ(partial.answered, 1);
  EXPECT_EQ(partial.median, 9.0);
  EXPECT_EQ(HopStats::merge({2, 1, 9.0, 9.0, 9.0, {}}, {3, 0, {}, {}, {}, {}}).sent, 5);
}

// Both age limits are inclusive: a sample exactly 3600 seconds old stays raw and a bucket exactly
// 86400 seconds old stays. One microsecond or one second beyond the limit is enough to fold or to
// drop.
TEST(HopSeries, CompactsAtTheHourAndDropsAfterADay) {
  HopSeries series{PathHop{1, "192.168.1.1"}, {}, {}};
  const DateTime now = at(7200);
  // Now is 12:00:00. The first sample is a microsecond older than 11:00:00 and must fold, while
  // the second sits on 11:00:00 and must stay.
  series.samples = {
      HopSample{DateTime{now.instant - seconds(3600) - std::chrono::microseconds(1), true}, 4.0},
      HopSample{DateTime{now.instant - seconds(3600), true}, 6.0}};
  series.buckets = {
      HopBucket{DateTime{now.instant - seconds(86400), true}, {1, 1, 1.0, 1.0, 1.0, {}}},
      HopBucket{DateTime{now.instant - seconds(86401), true}, {1, 1, 1.0, 1.0, 1.0, {}}}};
  series.compact(now);
  ASSERT_EQ(series.samples.size(), 1u);  // exactly one hour old stays raw
  EXPECT_EQ(series.samples[0].ms, 6.0);
  ASSERT_EQ(series.buckets.size(), 2u);  // the bucket a day old stays, the older one goes
  EXPECT_EQ(series.buckets[0].start.instant, now.instant - seconds(86400));
  // The folded sample lies at 10:59:59.999999, so its bucket starts at 10:59:00. Buckets are
  // labelled by the start of their minute, and the new one follows the older one, which keeps the
  // list in time order.
  EXPECT_EQ(series.buckets[1].start.instant,
            std::chrono::floor<std::chrono::minutes>(now.instant - seconds(3601)));
  EXPECT_EQ(series.buckets[1].stats.median, 4.0);
}

// The hour limit can fall in the middle of a minute. The second pass then has to merge into the
// bucket the first one made; appending another would leave two buckets with the same start.
TEST(HopSeries, AMinuteFoldedInTwoPassesIsOneBucket) {
  HopSeries series{PathHop{1, "192.168.1.1"}, {}, {}};
  // Samples at 10:00:10, 10:00:20, 10:00:40 (and a lost one at 10:00:50).
  series.samples = {HopSample{at(10), 10.0}, HopSample{at(20), 20.0}, HopSample{at(40), 30.0},
                    HopSample{at(50), std::nullopt}};
  // The limit is now 10:00:30, so the samples at 40 and 50 seconds stay raw until the next call
  // moves it to 10:01:00.
  series.compact(DateTime{at(30).instant + seconds(3600), true});  // folds 10 and 20
  series.compact(DateTime{at(60).instant + seconds(3600), true});  // folds 40 and 50
  ASSERT_EQ(series.buckets.size(), 1u);
  EXPECT_TRUE(series.samples.empty());
  EXPECT_EQ(series.buckets[0].start, at(0));
  // The first fold gives {2, 2} with median 15 and jitter 5, the second {2, 1} with median 30 and
  // no jitter. Merged by answers, the median is (15*2 + 30) / 3 = 20. The jitter stays 5 because a
  // side without one has no weight in it.
  EXPECT_EQ(series.buckets[0].stats, (HopStats{4, 3, 10.0, (15.0 * 2 + 30.0) / 3, 30.0, 5.0}));
}

// A rise needs both a large step and a large ratio over the last known median. From 10 to 25 the
// step of 15 is too small, while 10 to 30 counts; from 50 to 74 the ratio of 1.48 is too small,
// while 75, at 1.5, counts.
TEST(PathRun, FirstRiseTtl) {
  struct Case {
    std::vector<std::pair<int, std::optional<double>>> medians;
    std::optional<int> rise;
  };
  // The first known hop has nothing to be compared with. It counts as a rise by its own latency at
  // TTL 1 or 0 (35 and 40 do, 29.9 does not), but at TTL 2 it is only a baseline, because the hop
  // before it is unknown.
  const std::vector<Case> cases{
      {{{1, 2.0}, {2, 3.0}, {3, 30.0}}, 3},
      {{{1, 10.0}, {2, 25.0}}, std::nullopt},
      {{{2, 50.0}, {3, 75.0}}, 3},
      {{{2, 50.0}, {3, 74.0}}, std::nullopt},
      {{{1, 35.0}}, 1},
      {{{2, 35.0}}, std::nullopt},
      {{{1, 29.9}, {2, 52.0}}, 2},
      {{{1, 10.0}, {2, std::nullopt}, {3, 30.0}}, 3},  // silent hops keep the previous median
      {{{0, 40.0}}, 0},
  };
  for (const auto& c : cases) {
    PathRun run;
    for (const auto& [ttl, median] : c.medians) run.hops.push_back(seriesWithMedian(ttl, median));
    EXPECT_EQ(run.firstRiseTtl(), c.rise) << "first hop ttl " << c.medians.front().first;
  }
}

// A run with every kind of list filled and values apart from the defaults, so that a field lost in
// the round trip shows up as a difference. Hop 2 has no address and the end carries microseconds
// on purpose. Other tests change single fields of it, so they rely on its first hop, bucket,
// sample and annotation being there.
PathRun sampleRun() {
  PathRun run;
  run.id = "path-1797242400000";
  run.target = "one.one.one.one";
  run.address = "1.1.1.1";
  run.startedAt = at(0);
  run.endedAt = DateTime{at(90).instant + std::chrono::microseconds(123), true};
  run.routeChanges = 2;
  run.probeMethod = "windows-icmpsendecho2";
  run.vantage = "wifi";
  run.connections = {PathConnection{at(0), "wifi", true, false, std::nullopt}};
  HopSeries hop{PathHop{1, "192.168.1.1"},
                {HopSample{at(1), 1.5}, HopSample{at(2), std::nullopt}},
                {HopBucket{at(-3600), {3, 2, 1.0, 2.0, 3.0, 1.0}}}};
  run.hops = {hop, HopSeries{PathHop{2, std::nullopt}, {}, {}}};
  run.protocols = {ProtocolSeries{"icmp", ProbeTransport::icmp, {HopSample{at(1), 9.0}}},
                   ProtocolSeries{"443/tcp", ProbeTransport::tcp, {}},
                   ProtocolSeries{"53/udp", ProbeTransport::udp, {}}};
  run.annotations = {PathAnnotation{at(5), "load", at(20)}, PathAnnotation{at(30), "symptom", {}}};
  return run;
}

TEST(PathRun, JsonRoundTripsAndReadsTolerantly) {
  const PathRun run = sampleRun();
  const Json json = run.toJson();
  // The version comes first although "annotations" would sort before it: the JSON keeps the order
  // in which keys were added, and the byte comparisons of the encoder tests lean on a stable
  // order.
  EXPECT_EQ(json.begin().key(), "version");
  EXPECT_EQ(json["endedAt"], "2026-12-14T10:01:30.000123Z");
  EXPECT_EQ(PathRun::fromJson(json), run);

  // Values that fall back, each alone.
  struct Fallback {
    const char* key;
    Json value;
    std::function<bool(const PathRun&)> check;
  };
  // These fields can be replaced without making the run misleading, so a bad value costs only the
  // field. Text limits are tested one character over: 41 for the probe method, 65 for the address.
  const std::vector<Fallback> fallbacks{
      {"probeMethod", std::string(41, 'x'),
       [](const PathRun& r) { return r.probeMethod == "fallback"; }},
      {"probeMethod", 3, [](const PathRun& r) { return r.probeMethod == "fallback"; }},
      {"vantage", "vpn", [](const PathRun& r) { return !r.vantage; }},
      {"routeChanges", -1, [](const PathRun& r) { return r.routeChanges == 0; }},
      {"connections", nullptr, [](const PathRun& r) { return r.connections.empty(); }},
      // A run saved before the probed address was kept, or with one that cannot be an address.
      {"address", nullptr, [](const PathRun& r) { return !r.address; }},
      {"address", std::string(65, '1'), [](const PathRun& r) { return !r.address; }},
      {"address", 7, [](const PathRun& r) { return !r.address; }},
  };
  for (const auto& f : fallbacks) {
    // Starts from the intact JSON each time, so that a failure points to one change and not to the
    // sum of those before it.
    Json changed = json;
    changed[f.key] = f.value;
    const auto read = PathRun::fromJson(changed);
    ASSERT_TRUE(read) << f.key;
    EXPECT_TRUE(f.check(*read)) << f.key;
  }

  // Breaks that drop the run.
  const std::vector<std::function<void(Json&)>> drops{
      [](Json& j) { j["version"] = 2; },
      [](Json& j) { j["startedAt"] = "yesterday"; },
      [](Json& j) { j["endedAt"] = 5; },
      [](Json& j) { j["hops"][0]["hop"]["ttl"] = 65; },
      [](Json& j) { j["hops"][0]["hop"]["address"] = std::string(65, '1'); },
      [](Json& j) { j["hops"][0]["buckets"][0]["answered"] = 4; },
      [](Json& j) { j["hops"][0]["samples"][0]["ms"] = -1; },
      [](Json& j) { j["protocols"][0]["transport"] = "sctp"; },
      [](Json& j) { j["annotations"][0]["until"] = 7; },
      [](Json& j) { j["connections"][0]["type"] = "satellite"; },
  };
  // A broken value inside a run makes fromJson return nothing. Some cases break a relation and not
  // a type: the bucket has 3 sent, so 4 answered cannot be true.
  for (std::size_t i = 0; i < drops.size(); ++i) {
    Json changed = json;
    drops[i](changed);
    EXPECT_FALSE(PathRun::fromJson(changed)) << "case " << i;
  }
  // A list that is not an array is treated differently from a bad value: it throws instead of
  // returning nothing. The store turns that into a damaged file as a whole, where a bad value only
  // loses its own run.
  Json notArray = json;
  notArray["hops"][0]["samples"] = Json::object();
  EXPECT_THROW(PathRun::fromJson(notArray), PathRunShapeError);
}

// Binary mode keeps the bytes as given on every platform, which the tests at the exact cap and the
// comparisons of kept files need. The stream closes on return, so the text is on disk before a
// store reads it.
void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

TEST(FilePathRunStore, KeepsTheLastTenAndReadsWhatItWrites) {
  test::TempDir dir;
  FilePathRunStore store(dir.path());
  EXPECT_TRUE(test::runTask(store.load()).empty());
  std::vector<PathRun> runs;
  for (int i = 0; i < 12; ++i) {
    PathRun run = sampleRun();
    run.id = "path-" + std::to_string(i);
    runs.push_back(run);
  }
  // Two saves issued back to back land in call order.
  auto first = store.save(runs);
  // Started before the first save has been awaited. Were the two to land the other way round, the
  // file would hold ten runs instead of this single one.
  auto second = store.save({runs.front()});
  EXPECT_TRUE(test::runTask(std::move(first)));
  EXPECT_TRUE(test::runTask(std::move(second)));
  auto loaded = test::runTask(store.load());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, "path-0");

  EXPECT_TRUE(test::runTask(store.save(runs)));
  loaded = test::runTask(store.load());
  ASSERT_EQ(loaded.size(), 10u);
  // Of path-0 to path-11 the oldest two go, so the list starts at path-2. The order, oldest first,
  // is kept.
  EXPECT_EQ(loaded.front().id, "path-2");
  EXPECT_EQ(loaded.back(), runs.back());

  // A run that breaks a rule goes alone; a non-object element is skipped.
  Json file = Json::array();
  file.push_back(runs[0].toJson());
  Json broken = runs[1].toJson();
  // A TTL of 65 is out of range, so this run is dropped by fromJson. Of the three elements only
  // the first is left.
  broken["hops"][0]["hop"]["ttl"] = 65;
  file.push_back(broken);
  file.push_back(3);
  writeText(store.path(), file.dump());
  EXPECT_EQ(test::runTask(store.load()).size(), 1u);
}

// A load that finds the file unusable returns no runs, and the next save would then overwrite what
// was there. The store therefore moves the old bytes to a numbered name first, and the test
// compares them byte for byte.
TEST(FilePathRunStore, ADamagedFileIsKeptAsideBeforeItIsReplaced) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The run is intact but for one list that is a string. It takes the path of the shape error, so
  // the whole file counts as unreadable and is kept aside, not just trimmed by a run.
  Json wrongShape = Json::array({sampleRun().toJson()});
  wrongShape[0]["annotations"] = "none";
  const std::vector<Case> cases{
      {"not json", "[{\"version\":1,"},
      {"not an array", "{}"},
      {"a list that is not an array", wrongShape.dump()},
      {"over the read cap", "[" + std::string(1023, ' ') + "]"},
  };
  // The case over the cap is a valid empty array of 1025 bytes against a cap of 1024, so its size
  // alone makes it unreadable. The small run saved afterwards has to fit the same cap.
  for (const auto& c : cases) {
    test::TempDir dir;
    FilePathRunStore store(dir.path(), 1024);
    writeText(store.path(), c.text);
    EXPECT_TRUE(test::runTask(store.load()).empty()) << c.name;
    PathRun small;
    small.id = "p";
    small.startedAt = at(0);
    EXPECT_TRUE(test::runTask(store.save({small}))) << c.name;
    std::ifstream kept(dir.file(std::string(FilePathRunStore::kFileName) + ".unreadable-1"),
                       std::ios::binary);
    const std::string keptText((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(keptText, c.text) << c.name;
    EXPECT_EQ(test::runTask(store.load()).size(), 1u) << c.name;
  }
  // A file of exactly the cap is read; one byte more is not.
  test::TempDir dir;
  // Two brackets and 1022 spaces make 1024 bytes, equal to the cap. No copy may be put aside,
  // since the limit itself is still within bounds.
  const std::string exact = "[]" + std::string(1022, ' ');
  FilePathRunStore store(dir.path(), 1024);
  writeText(store.path(), exact);
  EXPECT_TRUE(test::runTask(store.save(std::vector<PathRun>{})));
  EXPECT_FALSE(std::filesystem::exists(dir.file("path-runs.json.unreadable-1")));
}

// A finished run of `samples` answers at its first hop: the entries the damaged-file table counts.
PathRun runOfSamples(const std::string& id, int samples) {
  // The end lies after the last sample, at samples - 1 seconds. The values 1, 2, 3 and so on
  // differ, so samples cannot be mistaken for each other.
  PathRun run;
  run.id = id;
  run.target = "198.51.100.3";
  run.startedAt = at(0);
  run.endedAt = at(samples + 1);
  HopSeries series{PathHop{1, "198.51.100.1"}, {}, {}};
  for (int i = 0; i < samples; ++i) series.samples.push_back(HopSample{at(i), 1.0 + i});
  run.hops.push_back(std::move(series));
  return run;
}

// Counts raw samples only. A run whose samples were folded into buckets by a save would count as
// fewer, so the seeded runs have to stay small enough to be kept raw.
int samplesIn(const std::vector<PathRun>& runs) {
  int n = 0;
  for (const auto& run : runs) {
    for (const auto& series : run.hops) n += static_cast<int>(series.samples.size());
  }
  return n;
}

// Connects the store to the shared damage cases. An entry there is one sample, not one run,
// because the store keeps only ten runs and larger counts could not be told apart. The hooks open
// a new store for each call, so what they see comes from the disk and not from memory.
TEST(FilePathRunStore, PassesEveryDamagedFileCase) {
  test::StoreUnderTest store;
  store.fileName = FilePathRunStore::kFileName;
  store.capBytes = FilePathRunStore::kReadCap;
  // A file that is not whole JSON is not read at all.
  store.lossAllowedPerDamagedByte = 50;
  store.seed = [](const std::filesystem::path& folder, int count) {
    FilePathRunStore s(folder);
    EXPECT_TRUE(test::runTask(s.save(std::vector<PathRun>{runOfSamples("seed", count)})));
  };
  store.count = [](const std::filesystem::path& folder) {
    FilePathRunStore s(folder);
    return samplesIn(test::runTask(s.load()));
  };
  // Goes through load and save like a real change, so it also shows what happens to entries
  // already in the file. The result is empty on success and a text on failure.
  store.addOne = [](const std::filesystem::path& folder) {
    FilePathRunStore s(folder);
    auto runs = test::runTask(s.load());
    runs.push_back(runOfSamples("added-" + std::to_string(runs.size()), 1));
    return test::runTask(s.save(std::move(runs))) ? std::string() : std::string("not saved");
  };
  store.reportsFailedSaves = true;
  // Two separate stores on one folder, with both saves started before either is awaited. Neither
  // object knows of the other's queue, so any ordering must come from what they share on disk.
  store.twoWriters = [](const std::filesystem::path& folder, int first, int second) {
    FilePathRunStore a(folder);
    FilePathRunStore b(folder);
    auto one = a.save(std::vector<PathRun>{runOfSamples("a", first)});
    auto two = b.save(std::vector<PathRun>{runOfSamples("b", second)});
    test::runTask(std::move(one));
    test::runTask(std::move(two));
  };
  test::runStoreDamageCases(store);
}

// One store goes through the read failures in turn. An empty result alone would not tell a first
// start from a lost file, which is why the reason is kept beside it.
TEST(FilePathRunStore, ALoadSaysWhyItReadNothing) {
  test::TempDir dir;
  FilePathRunStore store(dir.path(), 1024);
  EXPECT_TRUE(test::runTask(store.load()).empty());
  EXPECT_EQ(store.lastReadFailure(), ReadFailure::missing);
  writeText(store.path(), "[{\"id\":");
  EXPECT_TRUE(test::runTask(store.load()).empty());
  EXPECT_EQ(store.lastReadFailure(), ReadFailure::damaged);
  // 1026 bytes of valid JSON, so the size is the only reason to refuse it.
  writeText(store.path(), "[" + std::string(1024, ' ') + "]");
  EXPECT_TRUE(test::runTask(store.load()).empty());
  EXPECT_EQ(store.lastReadFailure(), ReadFailure::tooLarge);
  std::filesystem::remove(store.path());
  // A folder in the file's place exists but cannot be read as a file. The save has to report
  // failure and leave the folder alone; once it is removed, the same store works again and the
  // reason is cleared.
  std::filesystem::create_directory(store.path());
  EXPECT_TRUE(test::runTask(store.load()).empty());
  EXPECT_EQ(store.lastReadFailure(), ReadFailure::unreadable);
  EXPECT_FALSE(test::runTask(store.save(std::vector<PathRun>{runOfSamples("p", 1)})));
  EXPECT_TRUE(std::filesystem::is_directory(store.path()));
  std::filesystem::remove(store.path());
  EXPECT_TRUE(test::runTask(store.save(std::vector<PathRun>{runOfSamples("p", 1)})));
  EXPECT_EQ(test::runTask(store.load()).size(), 1u);
  EXPECT_EQ(store.lastReadFailure(), std::nullopt);
}

// A finished run watched for `hours` hours at one probe a second on three hops whose latency
// rises at the third: the last hour raw, the hours before it in minute buckets.
PathRun longFinishedRun(int index, int hours) {
  // With 8 hours each hop gets 3600 raw samples and 7 * 60 = 420 buckets, which end where the raw
  // hour begins. With 1 hour there are no buckets.
  PathRun run;
  run.id = "path-long-" + std::to_string(index);
  run.target = "198.51.100.3";
  const int end = hours * 3600;
  run.startedAt = at(0);
  run.endedAt = at(end);
  for (int ttl = 1; ttl <= 3; ++ttl) {
    HopSeries series{PathHop{ttl, "198.51.100." + std::to_string(ttl)}, {}, {}};
    // Bases of 2, 4 and 60 put the only rise at TTL 3. The index shifts the raw values a little,
    // so figures swapped between runs would be noticed.
    const double base = ttl == 3 ? 60.0 : 2.0 * ttl;
    for (int s = end - 3600; s < end; ++s) {
      std::optional<double> ms;
      // One probe in 50 is lost: 72 of the 3600 in the raw hour.
      if (s % 50 != 0) ms = base + 0.25 * (s % 7) + 0.125 * index;
      series.samples.push_back(HopSample{at(s), ms});
    }
    for (int m = 0; m < (hours - 1) * 60; ++m) {
      HopStats stats;
      stats.sent = 60;
      stats.answered = 60;
      stats.min = base;
      stats.median = base + 0.5;
      stats.max = base + 3;
      stats.jitter = 0.75;
      series.buckets.push_back(HopBucket{at(m * 60), stats});
    }
    run.hops.push_back(std::move(series));
  }
  return run;
}

// Ten long runs whose minute buckets together pass the cap: every run stays, each with the hop
// figures and the rise it ended with; what gives way is the oldest minutes of each.
TEST(FilePathRunStore, KeepsAllTenLongRunsWithTheirFigures) {
  std::vector<PathRun> runs;
  for (int i = 0; i < 10; ++i) runs.push_back(longFinishedRun(i, 8));
  const std::size_t cap = 1024 * 1024;
  const std::string text = FilePathRunStore::encodeWithin(runs, cap);
  ASSERT_LE(text.size(), cap);
  const auto json = parseJsonTolerant(text);
  ASSERT_TRUE(json && json->is_array());
  ASSERT_EQ(json->size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const auto kept = PathRun::fromJson((*json)[i]);
    ASSERT_TRUE(kept) << i;
    EXPECT_EQ(kept->id, runs[i].id);
    ASSERT_EQ(kept->hops.size(), 3u);
    EXPECT_EQ(kept->firstRiseTtl(), std::optional<int>(3)) << i;
    for (std::size_t h = 0; h < 3; ++h) {
      // recent() gives the figures of the last raw hour. They have to be equal even where those
      // samples were folded, since merged minute medians would only come close to the real one.
      EXPECT_EQ(kept->hops[h].recent(), runs[i].hops[h].recent()) << i << "/" << h;
      const auto& buckets = kept->hops[h].buckets;
      ASSERT_FALSE(buckets.empty());
      // The newest minutes stay: the last hour's, folded.
      EXPECT_EQ(buckets.back().start.instant,
                std::chrono::floor<std::chrono::minutes>(runs[i].endedAt->instant -
                                                         std::chrono::seconds(1)));
      // Folding the last hour adds up to 60 buckets to the 420 there were. Fewer than 480 proves
      // that old minutes were given up.
      EXPECT_LT(buckets.size(), runs[i].hops[h].buckets.size() + 60);
    }
  }
}

// A finished run folded to fit its file reads back with the figures it ended with.
TEST(FilePathRunStore, AFoldedRunKeepsItsFiguresThroughARestore) {
  test::TempDir dir;
  PathRun run = longFinishedRun(1, 1);
  const std::size_t cap = 96 * 1024;
  // Guards the test itself: if the raw text fitted, nothing would be folded and the checks below
  // would prove nothing.
  ASSERT_GT(run.toJson().dump().size(), cap);
  {
    FilePathRunStore store(dir.path(), cap);
    ASSERT_TRUE(test::runTask(store.save({run})));
  }
  FilePathRunStore restored(dir.path(), cap);
  const auto loaded = test::runTask(restored.load());
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_EQ(loaded[0].hops.size(), 3u);
  EXPECT_TRUE(loaded[0].hops[0].samples.empty());  // folded
  EXPECT_EQ(loaded[0].firstRiseTtl(), run.firstRiseTtl());
  // Without this, two runs that both lack a rise would pass the comparison above.
  ASSERT_TRUE(run.firstRiseTtl());
  for (std::size_t h = 0; h < 3; ++h) {
    const HopStats figures = loaded[0].hops[h].recent();
    EXPECT_EQ(figures, run.hops[h].recent()) << h;
    EXPECT_EQ(figures.sent, 3600) << h;
  }
  // Saved again as read, the figures stay.
  ASSERT_TRUE(test::runTask(restored.save(loaded)));
  // A folded run has no samples left to compute its figures from, so a second save must carry the
  // kept ones over. Computing them anew would leave them empty or approximate.
  const auto again = test::runTask(FilePathRunStore(dir.path(), cap).load());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].hops[2].recent(), run.hops[2].recent());

  // Kept figures that break the rules of a bucket's statistics drop the run as a bucket would.
  Json broken = Json::array({again[0].toJson()});
  ASSERT_TRUE(broken[0]["hops"][0].contains("recent"));
  // The kept figures say 3600 sent, so 5000 answered is impossible. It was the only run, hence the
  // empty load.
  broken[0]["hops"][0]["recent"]["answered"] = 5000;
  writeText(restored.path(), broken.dump());
  EXPECT_TRUE(test::runTask(FilePathRunStore(dir.path(), cap).load()).empty());
}

// Finished runs are folded before the running one is touched, because the running run still needs
// its raw samples.
TEST(FilePathRunStore, NeverWritesAFileItsReaderWouldDrop) {
  // Half an hour of one-second samples on 2 hops across ten finished runs and a running one,
  // against a cap the raw samples would pass.
  std::vector<PathRun> runs;
  for (int r = 0; r < 11; ++r) {
    PathRun run = sampleRun();
    run.id = "path-" + std::to_string(r);
    run.hops.clear();
    run.endedAt = at(1800);
    for (int ttl = 1; ttl <= 2; ++ttl) {
      HopSeries series{PathHop{ttl, "198.51.100." + std::to_string(ttl)}, {}, {}};
      for (int s = 0; s < 1800; ++s) series.samples.push_back(HopSample{at(s), 10.0 + ttl});
      run.hops.push_back(std::move(series));
    }
    // The running run is the last of the eleven. The limit of ten drops path-0, so in the file it
    // sits at index 9 and the first entry is path-1.
    if (r == 10) run.endedAt.reset();
    runs.push_back(std::move(run));
  }
  const std::size_t cap = 512 * 1024;
  const std::string text = FilePathRunStore::encodeWithin(runs, cap);
  ASSERT_LE(text.size(), cap);
  const auto json = parseJsonTolerant(text);
  ASSERT_TRUE(json && json->is_array());
  ASSERT_EQ(json->size(), 10u);  // nothing dropped beyond the ten kept
  const auto finished = PathRun::fromJson((*json)[0]);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->hops[0].samples.empty());  // folded into minute buckets
  // 1800 seconds make 30 minutes with 60 probes in each.
  EXPECT_EQ(finished->hops[0].buckets.size(), 30u);
  EXPECT_EQ(finished->hops[0].buckets[0].stats.sent, 60);
  const auto running = PathRun::fromJson((*json)[9]);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->hops[0].samples.size(), 1800u);  // the running run stays raw
}

// ---- the encoder that keeps finished runs' texts ---------------------------------------------

SharedPathRuns sharedRuns(const std::vector<PathRun>& runs) {
  SharedPathRuns shared;
  for (const auto& run : runs) shared.push_back(std::make_shared<const PathRun>(run));
  return shared;
}

// `run` with three end-to-end series of `count` one-second samples before its end.
PathRun withEndToEnd(PathRun run, int count) {
  // The samples end one second before the run does, oldest first. A run without an end would count
  // back from at(0).
  const auto end = run.endedAt ? run.endedAt->instant : at(0).instant;
  for (const auto transport : {ProbeTransport::icmp, ProbeTransport::tcp, ProbeTransport::udp}) {
    ProtocolSeries series{probeTransportName(transport), transport, {}};
    for (int s = count; s > 0; --s) {
      series.samples.push_back(HopSample{DateTime{end - seconds(s), true}, 20.0 + s % 3});
    }
    run.protocols.push_back(std::move(series));
  }
  return run;
}

// The reference for the encoder tests. It starts from plain copies and keeps nothing between
// calls, so it cannot share a stale text with the encoder under test.
std::string fullEncode(const SharedPathRuns& runs, std::size_t cap) {
  std::vector<PathRun> copies;
  for (const auto& run : runs) copies.push_back(*run);
  return FilePathRunStore::encodeWithin(std::move(copies), cap);
}

// A run's text made list by list is its JSON text, whatever its strings hold.
TEST(PathRunFileEncoder, ARunsTextListByListIsItsJsonText) {
  // These strings look like the JSON's own empty lists. A quote left unescaped or a list put in
  // the wrong place would change the bytes. The bare run covers the opposite end, with its lists
  // empty and its optional fields unset.
  PathRun tricky = sampleRun();
  tricky.target = "x\",\"samples\":[],\"buckets\":[]";
  tricky.annotations[1].kind = "\"buckets\":[]";
  tricky.hops[1].foldedRecent = HopStats{60, 59, 1.0, 2.0, 3.0, 0.5};
  PathRun bare;
  bare.id = "p";
  bare.startedAt = at(0);
  for (const PathRun& run : {sampleRun(), tricky, bare, longFinishedRun(3, 3)}) {
    EXPECT_EQ(encodePathRunText(run), run.toJson().dump()) << run.id;
  }
}

// The same bytes as the full encode, from each way the shrink can end.
TEST(PathRunFileEncoder, WritesTheSameBytesAsTheFullEncode) {
  auto running = [](PathRun run) {
    run.endedAt.reset();
    return run;
  };
  std::vector<PathRun> tenLong;
  for (int i = 0; i < 10; ++i) tenLong.push_back(longFinishedRun(i, 3));
  std::vector<PathRun> twelveSmall;
  for (int i = 0; i < 12; ++i) {
    PathRun run = sampleRun();
    run.id = "path-" + std::to_string(i);
    twelveSmall.push_back(run);
  }
  std::vector<PathRun> withRunning = tenLong;
  withRunning.push_back(running(longFinishedRun(10, 2)));
  PathRun restored = longFinishedRun(4, 2);  // as read back after an earlier fold
  restored.hops[0].foldedRecent = restored.hops[0].recent();
  restored.hops[0].samples.clear();
  struct Case {
    const char* name;
    std::vector<PathRun> runs;
    std::size_t cap;
  };
  // The caps are chosen so that the shrink stops at a different stage in the cases: folding,
  // end-to-end samples, oldest minutes, whole finished runs. The last cap of 2 bytes has room for
  // "[]" and nothing else.
  const std::vector<Case> cases{
      {"nothing", {}, 1024},
      {"fits as it is, the oldest two of twelve left out", twelveSmall, 1024 * 1024},
      {"fits once folded", {longFinishedRun(1, 2), longFinishedRun(2, 2)}, 200 * 1024},
      {"fits once the end-to-end samples go",
       {withEndToEnd(longFinishedRun(1, 2), 600), withEndToEnd(longFinishedRun(2, 2), 600)},
       200 * 1024},
      {"ten long runs give up their oldest minutes", tenLong, 256 * 1024},
      {"with their end-to-end samples",
       {withEndToEnd(longFinishedRun(1, 4), 1800), withEndToEnd(longFinishedRun(2, 4), 1800)},
       120 * 1024},
      {"and beside a running run", withRunning, 256 * 1024},
      {"a run restored folded", {restored, longFinishedRun(5, 3)}, 100 * 1024},
      {"finished runs dropped", tenLong, 3 * 1024},
      {"the running run alone over the cap",
       {longFinishedRun(1, 2), running(longFinishedRun(2, 2))},
       64 * 1024},
      {"a cap only an empty list fits", {sampleRun(), running(sampleRun())}, 2},
  };
  for (const auto& c : cases) {
    const auto runs = sharedRuns(c.runs);
    // A new encoder for each case, so the first call works from nothing and the second from what
    // the first one kept.
    PathRunFileEncoder encoder;
    const std::string expected = fullEncode(runs, c.cap);
    EXPECT_EQ(encoder.encode(runs, c.cap), expected) << c.name;
    // A second call, from what it kept, writes the same again.
    EXPECT_EQ(encoder.encode(runs, c.cap), expected) << c.name;
  }
}

// One encoder through a history's life: a running run grows, stops, a new one starts and the
// oldest leaves. Every file is the full encode's, and a finished run is encoded once.
TEST(PathRunFileEncoder, KeepsEachFinishedRunAcrossSaves) {
  SharedPathRuns history;
  for (int i = 0; i < 10; ++i) {
    history.push_back(std::make_shared<const PathRun>(withEndToEnd(longFinishedRun(i, 3), 600)));
  }
  const std::size_t cap = 300 * 1024;
  PathRunFileEncoder encoder;
  // All steps go through the same encoder, while the reference is computed afresh. A kept text
  // that went stale would show as a difference in bytes at that step.
  auto check = [&](const SharedPathRuns& runs, const char* step) {
    EXPECT_EQ(encoder.encode(runs, cap), fullEncode(runs, cap)) << step;
  };
  check(history, "ten finished");
  EXPECT_EQ(encoder.preparedRuns(), 10u);

  PathRun active = longFinishedRun(10, 1);
  // Turns the run back into one that is still going, with no samples. Each pass then adds 600
  // seconds per hop, and the end set later, at(4800), comes just after the last sample at 4799.
  active.endedAt.reset();
  for (auto& series : active.hops) series.samples.clear();
  for (int grown = 0; grown < 2; ++grown) {
    for (auto& series : active.hops) {
      for (int s = 0; s < 600; ++s) {
        series.samples.push_back(HopSample{at(3600 + grown * 600 + s), 4.0 + s % 5});
      }
    }
    SharedPathRuns runs = history;
    runs.push_back(std::make_shared<const PathRun>(active));
    check(runs, "a running run grows");
  }
  // Still 10 after two saves with the running run in the list: a run that can still change is not
  // kept.
  EXPECT_EQ(encoder.preparedRuns(), 10u);

  // The run stops: the runs before it get more room back, minutes they gave up return.
  active.endedAt = at(3600 + 2 * 600);
  history.push_back(std::make_shared<const PathRun>(active));
  check(history, "the run stopped");
  // preparedRuns adds up over the encoder's life, whereas knownRuns counts what it holds now. The
  // stopped run makes the eleventh prepared, and the oldest is forgotten in its place.
  EXPECT_EQ(encoder.preparedRuns(), 11u);
  EXPECT_EQ(encoder.knownRuns(), 10u);  // the eleventh from the end is no longer in the file

  // The oldest leaves and a short run takes its place.
  history.erase(history.begin(), history.begin() + 2);
  history.push_back(std::make_shared<const PathRun>(longFinishedRun(20, 1)));
  check(history, "a short run after the oldest left");
  history.erase(history.begin(), history.begin() + 5);
  check(history, "half the history cleared");
  // Only the short run was prepared since. The runs that remained were taken from what was kept,
  // and clearing half the history needed no new work.
  EXPECT_EQ(encoder.preparedRuns(), 12u);
}

// The store writes what the encoder makes, and reads back every save.
TEST(FilePathRunStore, SavesAgainAndAgainReadBackWhole) {
  test::TempDir dir;
  const std::size_t cap = 120 * 1024;
  // This store lives through both saves, so the second one can use what its encoder kept. The
  // loads use a new store each time and depend on the file alone.
  FilePathRunStore store(dir.path(), cap);
  SharedPathRuns runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::make_shared<const PathRun>(longFinishedRun(i, 2)));
  for (int save = 0; save < 2; ++save) {
    ASSERT_TRUE(test::runTask(store.save(runs))) << save;
    std::ifstream in(store.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, fullEncode(runs, cap)) << save;
    const auto loaded = test::runTask(FilePathRunStore(dir.path(), cap).load());
    ASSERT_EQ(loaded.size(), runs.size()) << save;
    EXPECT_EQ(loaded.back().firstRiseTtl(), std::optional<int>(3)) << save;
    runs.push_back(std::make_shared<const PathRun>(longFinishedRun(10 + save, 2)));
  }
}

}  // namespace
}  // namespace lanternwick
