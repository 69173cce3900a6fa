/*
 * Exercises how a marked moment of lag is captured, turned into JSON and a web address, and kept
 * on disk. A capture draws on the samples of an incident or on a single newest result, and the
 * direction, the baseline and the JSON are then read from those entries. The store tests age a
 * saved marker with a hand-set clock, and afterwards write unacceptable files over it to see which
 * are refused and which are also deleted.
 */
#include "app/features/monitoring/symptom_marker.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// The rises are added to a fixed idle baseline of 10 ms, so a rise of 80 becomes a loaded latency
// of 90. Without a combined rise both combined fields stay unset.
ConnectionTestResult markerResult(const DateTime& at, double downRise, double upRise,
                                  std::optional<double> combinedRise = std::nullopt,
                                  std::string type = "Wi-Fi") {
  ConnectionTestResult r;
  r.timestamp = at;
  r.idleBaselineMs = 10;
  r.loadedLatencyDownMs = 10 + downRise;
  r.loadedLatencyUpMs = 10 + upRise;
  r.loadedDownSamplesMs = {10 + downRise};
  r.loadedUpSamplesMs = {10 + upRise};
  if (combinedRise) {
    r.loadedLatencyCombinedMs = 10 + *combinedRise;
    r.loadedCombinedSamplesMs = {10 + *combinedRise};
  }
  r.downloadMbps = 100;
  r.uploadMbps = 20;
  r.context.interfaceType = type;
  return r;
}

TEST(SymptomMarker, DirectionFromTheNewestEntry) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  struct Case {
    double down, up;
    std::optional<double> combined;
    const char* direction;
  };
  // The larger rise decides only when it is clearly larger: 28 against 10 is still "both", 60
  // against 20 is "upload". A combined measurement turns 80 against 20 from "download" into
  // "both".
  for (const Case c : {Case{80, 20, std::nullopt, "download"}, Case{80, 20, 90.0, "both"},
                       Case{28, 10, std::nullopt, "both"}, Case{40, 36, std::nullopt, "both"},
                       Case{20, 60, std::nullopt, "upload"}}) {
    const auto marker =
        SymptomMarker::capture(now, {}, markerResult(now, c.down, c.up, c.combined));
    EXPECT_EQ(marker.direction(), c.direction) << c.down << "/" << c.up;
  }
  const auto empty = SymptomMarker::capture(now, {}, std::nullopt);
  EXPECT_EQ(empty.direction(), "both");
  EXPECT_TRUE(empty.toJson()["baseline"].is_null());
}

TEST(SymptomMarker, CapturesTheLastQuarterHourOfTheIncidentThatEndedLast) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  auto open = std::make_shared<Incident>();
  open->startedAt = DateTime{now.instant - 1h, false};
  // One sample every two minutes from 60 minutes ago to now, oldest first: 31 in all.
  for (int minute = 60; minute >= 0; minute -= 2) {
    open->samplesDuring.push_back(
        markerResult(DateTime{now.instant - std::chrono::minutes(minute), false}, 50, 5));
  }
  // This incident comes first in the list but has a single sample with equal rises, so the five
  // entries and the "download" below can only come from the open one.
  auto ended = std::make_shared<Incident>();
  ended->startedAt = DateTime{now.instant - 30min, false};
  ended->endedAt = DateTime{now.instant - 5min, false};
  ended->samplesDuring = {markerResult(DateTime{now.instant - 6min, false}, 1, 1)};
  const auto marker = SymptomMarker::capture(now, {ended, open}, std::nullopt);
  // Eight samples are at most 14 minutes old, so five entries show that the number is capped as
  // well.
  ASSERT_EQ(marker.preceding.size(), 5u);
  EXPECT_EQ(marker.preceding.back()["connection"], "wifi");
  EXPECT_EQ(marker.direction(), "download");
  const auto json = marker.toJson();
  EXPECT_EQ(json["id"], marker.id());
  EXPECT_EQ(json["baseline"], marker.preceding.back());
  EXPECT_EQ(json["preceding"][0]["source"], "native");
  EXPECT_TRUE(json["preceding"][0]["method"].is_null());
}

TEST(SymptomMarker, MeasurementEntries) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  auto r = markerResult(now, 30, 5, std::nullopt, "Cellular");
  // A rise is the loaded latency less the baseline; without a usable baseline it becomes null, not
  // a figure.
  r.idleBaselineMs = std::nan("");
  const auto entry = SymptomMarker::measurement(r);
  EXPECT_EQ(entry["connection"], "unknown");
  EXPECT_TRUE(entry["downRise"].is_null());
  EXPECT_TRUE(entry["combinedRise"].is_null());
  EXPECT_EQ(entry["downloadMbps"], 100.0);
  EXPECT_EQ(
      SymptomMarker::measurement(markerResult(now, 1, 1, std::nullopt, "Ethernet"))["connection"],
      "ethernet");
}

TEST(SymptomMarker, RetestAddressCarriesDirectionAndMarker) {
  const auto now = DateTime::utc(std::chrono::system_clock::now());
  const auto marker = SymptomMarker::capture(now, {}, markerResult(now, 5, 60));
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // The encoded part opens the marker's JSON with its version.
  const std::string uri = marker.retestUri("https://lanternwick.example");
  EXPECT_EQ(uri.rfind("https://lanternwick.example/tools/"
                      "bufferbloat-load-test?direction=upload#marker=%7B%22version%22%3A1",
                      0),
            0u);
}

TEST(FileSymptomMarkerStore, RoundTripValidationAndDeletion) {
  test::TempDir dir;
  ManualClock clock(std::chrono::system_clock::now());
  FileSymptomMarkerStore store(dir.path(), clock);
  const auto marker = SymptomMarker::capture(
      DateTime::utc(clock.now()), {}, markerResult(DateTime::utc(clock.now() - 1min), 80, 5));
  EXPECT_TRUE(test::runTask(store.save(marker)));
  // After 23 hours the marker still loads; two more make 25, and loading then also deletes the
  // file.
  clock.advance(23h);
  auto loaded = test::runTask(store.load());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->toJson(), marker.toJson());
  clock.advance(2h);
  EXPECT_FALSE(test::runTask(store.load()));
  EXPECT_FALSE(std::filesystem::exists(dir.file("symptom-marker.json")));

  // The temporary stream closes at the end of the statement, so the file is complete before the
  // store reads it.
  auto write = [&](Json json) { std::ofstream(dir.file("symptom-marker.json")) << json.dump(); };
  Json base = marker.toJson();
  // The clock goes back to the present so that age cannot be why the next files are refused.
  clock.setNow(std::chrono::system_clock::now());
  for (const std::string fault : {"version", "six", "mobile"}) {
    Json bad = base;
    if (fault == "version") bad["version"] = 2;
    if (fault == "six")
      bad["preceding"] =
          Json::array({bad["preceding"][0], bad["preceding"][0], bad["preceding"][0],
                       bad["preceding"][0], bad["preceding"][0], bad["preceding"][0]});
    if (fault == "mobile") bad["preceding"][0]["connection"] = "mobile";
    write(bad);
    EXPECT_FALSE(test::runTask(store.load())) << fault;
    EXPECT_FALSE(std::filesystem::exists(dir.file("symptom-marker.json"))) << fault;
  }
  std::ofstream(dir.file("symptom-marker.json")) << std::string(16001, ' ');
  EXPECT_FALSE(test::runTask(store.load()));
  EXPECT_TRUE(std::filesystem::exists(dir.file("symptom-marker.json")));  // left in place
  // Saving no marker is how the stored one is removed.
  EXPECT_TRUE(test::runTask(store.save(std::nullopt)));
  EXPECT_FALSE(std::filesystem::exists(dir.file("symptom-marker.json")));
}

}  // namespace
}  // namespace lanternwick
