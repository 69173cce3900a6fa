/*
 * Checks how a test result is written to JSON and read back, and the figures derived from its
 * latency samples. Exact texts from fixture files pin the written form, and reading them again
 * must give the same text. A table then alters one key of a full result at a time to show where
 * the reader falls back to a default, skips a value or rejects the record. The rest covers
 * thinning of long sample lists, percentiles, the worst loaded phase, and copies that change only
 * part of a result or its context.
 */
#include "app/records/connection_test_models.h"
#include "app/records/record_format_error.h"

#include "result_builders.h"

#include <gtest/gtest.h>

#include <numeric>

namespace lanternwick {
namespace {

using test::fullResult;
using test::localTime;
using test::readFixture;

// Each sample equals its own index, so an expected percentile or thinned value can be read off as
// a position. The start value is 0.0 so that iota counts in double.
std::vector<double> counting(int n) {
  std::vector<double> out(static_cast<std::size_t>(n));
  std::iota(out.begin(), out.end(), 0.0);
  return out;
}

TEST(ConnectionTestResultJson, FullResultMatchesGoldenText) {
  // A comparison of whole texts also pins the key order, the indentation and the way numbers are
  // written.
  EXPECT_EQ(fullResult().toJson().dump(2), readFixture("full_result.json"));
}

TEST(ConnectionTestResultJson, MinimalUtcResultMatchesGoldenText) {
  ConnectionTestResult r;
  r.timestamp = *parseIso8601("2026-05-04T16:30:12.345678Z");
  r.platform = "legacy";
  r.downloadMbps = 50;
  r.uploadMbps = 10;
  r.idleLatencyMs = 20;
  r.loadedLatencyDownMs = 80;
  r.loadedLatencyUpMs = 50;
  r.jitterMs = 2;
  r.byteLimited = false;
  EXPECT_EQ(r.toJson().dump(2), readFixture("minimal_result.json"));
}

TEST(ConnectionTestResultJson, ReadingTheGoldenTextGivesTheSameResultAndTheSameText) {
  for (const char* name : {"full_result.json", "minimal_result.json"}) {
    const auto text = readFixture(name);
    const auto read = ConnectionTestResult::fromJson(Json::parse(text));
    EXPECT_EQ(read.toJson().dump(2), text) << name;
  }
  // Equal texts alone would not show a value misread and written back the same way, so the full
  // result is compared as a struct too. That holds only while its sample lists are short enough
  // not to be thinned.
  EXPECT_EQ(ConnectionTestResult::fromJson(Json::parse(readFixture("full_result.json"))),
            fullResult());
}

TEST(ConnectionTestResultJson, TimeWithOffsetReadsAsUtcAndLocalTimeStaysLocal) {
  auto json = fullResult().toJson();
  json["timestamp"] = "2026-05-04T18:30:12.345+02:00";
  auto read = ConnectionTestResult::fromJson(json);
  EXPECT_TRUE(read.timestamp.isUtc);
  // The offset is applied and then lost: 18:30 at +02:00 is written back as 16:30 with a Z. A time
  // without an offset gets no Z, so it stays a local time.
  EXPECT_EQ(read.toJson()["timestamp"], "2026-05-04T16:30:12.345Z");

  json["timestamp"] = "2026-05-04T18:30:12.345";
  read = ConnectionTestResult::fromJson(json);
  EXPECT_FALSE(read.timestamp.isUtc);
  EXPECT_EQ(read.toJson()["timestamp"], "2026-05-04T18:30:12.345");
}

TEST(ThinSamples, KeepsTheFirstSampleAndSpreadsEvenly) {
  EXPECT_EQ(thinSamples(counting(60)), counting(60));
  // Sample i is taken from position i * 61 / 60 rounded down, which is i itself for every i below
  // 60, so only the sample at position 60 falls out.
  EXPECT_EQ(thinSamples(counting(61)), counting(60));  // the last one is dropped
  const auto thinned = thinSamples(counting(120));
  ASSERT_EQ(thinned.size(), 60u);
  // 120 samples halve to every second one, 0 to 118, so the largest sample may be lost.
  for (std::size_t i = 0; i < thinned.size(); ++i) EXPECT_EQ(thinned[i], 2.0 * i);
  // A list already within the limit passes unchanged, so repeated saving does not wear it down.
  EXPECT_EQ(thinSamples(thinned), thinned);
}

TEST(ConnectionTestResultJson, StoredListsAreThinnedWhileProfilesDescribeTheFullList) {
  ConnectionTestResult r = fullResult();
  r.idleSamplesMs = counting(120);
  const auto json = r.toJson();
  EXPECT_EQ(json["idleSamplesMs"].size(), 60u);
  // The profile is computed before thinning, so it still counts 120 samples and knows the maximum
  // of 119 that the stored list no longer holds.
  EXPECT_EQ(json["idleProfile"]["sampleCount"], 120);
  EXPECT_EQ(json["idleProfile"]["maxMs"], 119.0);

  const auto read = ConnectionTestResult::fromJson(json);
  const auto again = read.toJson();
  EXPECT_EQ(again["idleSamplesMs"], json["idleSamplesMs"]);
  // After reading, only the 60 stored samples are left and the profile is computed anew from them.
  // Writing a result that was read back can therefore change its profile.
  EXPECT_EQ(again["idleProfile"]["sampleCount"], 60);
  EXPECT_EQ(again["idleProfile"]["maxMs"], 118.0);
}

TEST(LatencyProfile, PercentilesRoundTheIndexHalfAwayFromZero) {
  // 19 * 0.95 = 18.05 -> index 18; 10 * 0.95 = 9.5 -> index 10.
  EXPECT_EQ(LatencyProfile::percentile(counting(20), 0.95), 18.0);
  EXPECT_EQ(LatencyProfile::percentile(counting(11), 0.95), 10.0);
  EXPECT_EQ(LatencyProfile::percentile({}, 0.5), 0.0);
  // Unsorted input is sorted first: 4 samples, floor index round(0.75) = 1.
  const auto p = LatencyProfile::fromSamples({30, 10, 40, 20});
  // With four samples the last index is 3: the median is at 3 * 0.5 = 1.5, rounded to 2, which is
  // 30, and the 95th percentile at 2.85, rounded to 3, which is 40.
  EXPECT_EQ(p, (LatencyProfile{
                   .floorMs = 20, .medianMs = 30, .p95Ms = 40, .maxMs = 40, .sampleCount = 4}));
  // No samples give a profile of default values and no division or access out of range.
  EXPECT_EQ(LatencyProfile::fromSamples({}), LatencyProfile{});
}

TEST(ConnectionTestResultDerived, IncreaseWorstLatencyAndPhase) {
  struct Case {
    const char* name;
    double idle, baseline, down, up;
    std::optional<double> combined;
    double increase, worst;
    LoadedPhase phase;
  };
  // The increase is the worst loaded latency less the baseline, or less the idle latency when the
  // baseline is 0. The first case gives 50 - 18 = 32 and the second 50 - 20 = 30. In the third, 38
  // - 40 would be negative and is held at 0. On a tie, combined goes before upload and upload
  // before download.
  const Case cases[] = {
      {"baseline wins over idle", 20, 18, 50, 30, std::nullopt, 32, 50, LoadedPhase::down},
      {"no baseline uses idle", 20, 0, 50, 30, std::nullopt, 30, 50, LoadedPhase::down},
      {"all below reference", 40, 0, 30, 35, 38.0, 0, 38, LoadedPhase::both},
      {"upload worst", 20, 0, 30, 90, 60.0, 70, 90, LoadedPhase::up},
      {"tie combined over upload", 20, 0, 30, 90, 90.0, 70, 90, LoadedPhase::both},
      {"tie upload over download", 20, 0, 90, 90, std::nullopt, 70, 90, LoadedPhase::up},
  };
  for (const auto& c : cases) {
    ConnectionTestResult r;
    r.idleLatencyMs = c.idle;
    r.idleBaselineMs = c.baseline;
    r.loadedLatencyDownMs = c.down;
    r.loadedLatencyUpMs = c.up;
    r.loadedLatencyCombinedMs = c.combined;
    EXPECT_EQ(r.latencyIncreaseMs(), c.increase) << c.name;
    EXPECT_EQ(r.worstLoadedLatencyMs(), c.worst) << c.name;
    EXPECT_EQ(r.worstLoadedPhase(), c.phase) << c.name;
  }
}

TEST(ConnectionTestResultDerived, LoadedP95JoinsAllLoadedLists) {
  ConnectionTestResult r;
  EXPECT_EQ(r.loadedLatencyP95Ms(), 0.0);
  // The joined list has the download samples at positions 0 to 9, upload at 10 to 14 and combined
  // at 15 to 19. Averaging a percentile for each phase would give another figure.
  r.loadedDownSamplesMs = counting(10);
  r.loadedUpSamplesMs = {100, 101, 102, 103, 104};
  r.loadedCombinedSamplesMs = {200, 201, 202, 203, 204};
  // 20 samples: index 18 of the sorted list.
  EXPECT_EQ(r.loadedLatencyP95Ms(), 203.0);
}

TEST(ConnectionTestResultDerived, ResultWithoutCombinedPhaseWritesNoCombinedLatency) {
  ConnectionTestResult r = fullResult();
  r.loadedLatencyCombinedMs.reset();
  r.loadedCombinedSamplesMs.clear();
  const auto json = r.toJson();
  // An absent latency leaves its key out, whereas an empty sample list is still written as an
  // empty array.
  EXPECT_FALSE(json.contains("loadedLatencyCombinedMs"));
  EXPECT_EQ(json["loadedCombinedSamplesMs"], Json::array());
}

// One key of the golden result replaced (or removed, for a null `value`) and what reading it
// must give.
struct ReadCase {
  const char* name;
  const char* key;
  Json value;
  // Tells a removed key from one that is present with null, since both are given a null value in
  // the table.
  bool remove;
  bool fails;
  // Left empty in the failing cases, which never call it. A case that should succeed needs one, as
  // calling an empty std::function throws.
  std::function<void(const ConnectionTestResult&)> check;
};

TEST(ConnectionTestResultJson, ReaderTakesMissingKeysAsDefaultsAndRejectsWrongKinds) {
  // Text and number fields take missing or null as a default but reject another kind, and the
  // timestamp is required. Sample lists and byteLimited are lenient: a wrong kind reads as empty
  // or false. Counts drop their fraction toward zero, so -2.7 becomes -2, and 1e300 is held at the
  // largest 64-bit value because converting it directly would be undefined.
  const std::vector<ReadCase> cases = {
      {"missing timestamp", "timestamp", nullptr, true, true, {}},
      {"timestamp number", "timestamp", 12, false, true, {}},
      {"timestamp not a date", "timestamp", "yesterday", false, true, {}},
      {"download as text", "downloadMbps", "12", false, true, {}},
      {"platform as number", "platform", 3, false, true, {}},
      {"samples count as text", "latencySamples", "3", false, true, {}},
      {"context as list", "context", Json::array(), false, true, {}},
      {"context as number", "context", 1, false, true, {}},
      {"context text key as number", "context", Json::parse(R"({"city": 5})"), false, true, {}},
      {"context number key as text",
       "context",
       Json::parse(R"({"asn": "64500"})"),
       false,
       true,
       {}},
      {"localization as text", "localization", "none", false, true, {}},
      {"localization evidence as object",
       "localization",
       Json::parse(R"({"timestamp": "2026-05-04T18:30:20.001", "evidence": {}})"),
       false,
       true,
       {}},
      {"missing download reads 0", "downloadMbps", nullptr, true, false,
       [](const auto& r) { EXPECT_EQ(r.downloadMbps, 0.0); }},
      {"null download reads 0", "downloadMbps", nullptr, false, false,
       [](const auto& r) { EXPECT_EQ(r.downloadMbps, 0.0); }},
      {"missing platform reads unknown", "platform", nullptr, true, false,
       [](const auto& r) { EXPECT_EQ(r.toJson()["platform"], "unknown"); }},
      {"byteLimited false is dropped", "byteLimited", false, false, false,
       [](const auto& r) { EXPECT_FALSE(r.toJson().contains("byteLimited")); }},
      {"byteLimited yes reads false", "byteLimited", "yes", false, false,
       [](const auto& r) { EXPECT_FALSE(r.byteLimited); }},
      {"mixed sample list keeps numbers", "idleSamplesMs", Json::parse(R"([12.5, "x", null, 14])"),
       false, false,
       [](const auto& r) {
         EXPECT_EQ(r.idleSamplesMs, (std::vector{12.5, 14.0}));
       }},
      {"sample list as object", "idleSamplesMs", Json::object(), false, false,
       [](const auto& r) { EXPECT_TRUE(r.idleSamplesMs.empty()); }},
      {"sample list as number", "loadedUpSamplesMs", 7, false, false,
       [](const auto& r) { EXPECT_TRUE(r.loadedUpSamplesMs.empty()); }},
      {"counts are truncated", "latencySamples", 3.9, false, false,
       [](const auto& r) { EXPECT_EQ(r.latencySamples, 3); }},
      {"negative count truncates toward zero", "bytesTransferred", -2.7, false, false,
       [](const auto& r) { EXPECT_EQ(r.bytesTransferred, -2); }},
      {"huge count saturates", "bytesTransferred", 1e300, false, false,
       [](const auto& r) { EXPECT_EQ(r.bytesTransferred, INT64_MAX); }},
      {"missing bytes stays absent", "bytesTransferred", nullptr, true, false,
       [](const auto& r) { EXPECT_FALSE(r.bytesTransferred); }},
      {"null context is empty", "context", nullptr, false, false,
       [](const auto& r) { EXPECT_EQ(r.context, ConnectionContext{}); }},
      {"context numbers truncate", "context",
       Json::parse(R"({"asn": 64500.9, "wifiSignalDbm": -55.5})"), false, false,
       [](const auto& r) {
         // Rounding would give 64501 here, and rounding down would give -56 below.
         EXPECT_EQ(r.context.asn, 64500);
         EXPECT_EQ(r.context.wifiSignalDbm, -55);
         EXPECT_FALSE(r.context.city);
       }},
      {"localization without timestamp is dropped", "localization",
       Json::parse(R"({"verdict": "upstream"})"), false, false,
       [](const auto& r) { EXPECT_FALSE(r.localization); }},
      {"localization with unknown names", "localization",
       Json::parse(R"({"timestamp": "2026-05-04T18:30:20.001", "verdict": "router",
                       "confidence": "sure", "evidence": ["a", 3, "b"]})"),
       false, false,
       [](const auto& r) {
         // ASSERT_TRUE returns from this lambda only, which keeps the lines below from
         // dereferencing an empty optional; the loop goes on with the next case.
         ASSERT_TRUE(r.localization);
         // Unknown names do not fail the record: the verdict becomes indeterminate and the
         // confidence low, the cautious end. Evidence that is not text is skipped.
         EXPECT_EQ(r.localization->verdict, LocalizationVerdict::indeterminate);
         EXPECT_EQ(r.localization->confidence, LocalizationConfidence::low);
         EXPECT_EQ(r.localization->evidence, (std::vector<std::string>{"a", "b"}));
         EXPECT_FALSE(r.localization->gatewayAddress);
       }},
      {"null localization", "localization", nullptr, false, false,
       [](const auto& r) { EXPECT_FALSE(r.localization); }},
  };
  for (const auto& c : cases) {
    // A new copy for each case, so one altered key does not carry over into the next.
    Json json = fullResult().toJson();
    if (c.remove) {
      json.erase(c.key);
    } else {
      json[c.key] = c.value;
    }
    if (c.fails) {
      EXPECT_THROW(ConnectionTestResult::fromJson(json), RecordFormatError) << c.name;
    } else {
      // Catching here ties an unexpected exception to the name of its case and lets the remaining
      // cases run.
      try {
        c.check(ConnectionTestResult::fromJson(json));
      } catch (const std::exception& e) {
        ADD_FAILURE() << c.name << ": " << e.what();
      }
    }
  }
  EXPECT_THROW(ConnectionTestResult::fromJson(Json::array()), RecordFormatError);
}

TEST(ConnectionTestResult, WithLocalizationReplacesOnlyTheLocalization) {
  const auto full = fullResult();
  const auto without = full.withLocalization(std::nullopt);
  EXPECT_FALSE(without.localization);
  EXPECT_FALSE(without.toJson().contains("localization"));
  // Putting the old localization back gives an equal result, which shows that removing it changed
  // nothing else.
  EXPECT_EQ(without.withLocalization(full.localization), full);
  EXPECT_EQ(without.withLocalization(std::nullopt), without);
}

TEST(ConnectionContext, WithNetworkSetsOrClearsBothAndWithLinkKeepsWhatIsNotGiven) {
  const ConnectionContext context = fullResult().context;

  // Without arguments both network fields are cleared, so a fingerprint cannot stay behind with
  // the interface type of another network.
  const auto cleared = context.withNetwork();
  EXPECT_FALSE(cleared.networkFingerprint);
  EXPECT_FALSE(cleared.interfaceType);
  EXPECT_EQ(cleared.city, context.city);
  EXPECT_EQ(cleared.wifiBand, context.wifiBand);

  const auto set = context.withNetwork("fedcba9876543210", "ethernet");
  EXPECT_EQ(set.networkFingerprint, "fedcba9876543210");
  EXPECT_EQ(set.interfaceType, "ethernet");

  // Only the band and the noise are set in the link. Its empty fields mean "keep", so the rate of
  // 867 and the interface type still come from the original context.
  const auto linked = context.withLink({.wifiBand = "2.4 GHz", .wifiNoiseDbm = -90});
  EXPECT_EQ(linked.wifiBand, "2.4 GHz");
  EXPECT_EQ(linked.wifiNoiseDbm, -90);
  EXPECT_EQ(linked.interfaceType, "wifi");
  EXPECT_EQ(linked.wifiTxRateMbps, 867);
  EXPECT_EQ(linked.networkFingerprint, context.networkFingerprint);
  EXPECT_EQ(linked.asn, context.asn);
}

TEST(ConnectionContext, GeoReplyIsReadWithTheContextReader) {
  // The latitude is a text and still does no harm, because keys the context does not know are
  // ignored. The same kind of value under asn would be rejected.
  const auto context = ConnectionContext::fromJson(Json::parse(
      R"({"city": "Austin", "region": "Texas", "country": "US", "isp": "Example",
          "asn": 7018, "colo": "DFW", "latitude": "30.2"})"));
  EXPECT_EQ(context.city, "Austin");
  EXPECT_EQ(context.asn, 7018);
  EXPECT_EQ(context.colo, "DFW");
  EXPECT_FALSE(context.networkFingerprint);
}

}  // namespace
}  // namespace lanternwick
