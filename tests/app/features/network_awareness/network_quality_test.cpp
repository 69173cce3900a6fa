/*
 * Checks the second-opinion speed measurement on a platform that cannot run it, and the text made
 * from a result. The reader answers "unsupported" with the clock's local time and runs no command.
 * The other tests fill in a `NetworkQualityResult` by hand and check its JSON and the evidence
 * line, which exists only for a successful result and is limited in length.
 */
#include "app/features/network_awareness/network_quality.h"

#include "fake_command_runner.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

constexpr const char* kPrefix =
    "Apple's built-in networkQuality test, run by the user on this Mac as a second opinion "
    "(parallel download and upload against Apple servers, not Lanternwick's): ";

// The starting point for tests that need a successful result: the failure is `none` and the
// measurements are left to the caller.
NetworkQualityResult measured() {
  NetworkQualityResult r;
  r.failure = NetworkQualityFailure::none;
  return r;
}

TEST(NetworkQualityReader, OnWindowsAnswersUnsupportedAtOnceWithoutACommand) {
  test::FakeCommandRunner runner;
  const auto start = std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + std::chrono::hours{9};
  ManualClock clock(start);
  NetworkQualityReader reader(runner, clock);
  const NetworkQualityResult result = test::runTask(reader.run());
  EXPECT_EQ(result.failure, NetworkQualityFailure::unsupported);
  EXPECT_EQ(result.at, DateTime::local(start));
  EXPECT_FALSE(result.at.isUtc);
  EXPECT_FALSE(result.responsivenessRpm || result.baseRttMs || result.downloadMbps ||
               result.uploadMbps || result.interfaceType || result.l4s || result.ecn ||
               result.osVersion);
  // The fake runner records a call before it throws for an unscripted tool, so even an attempt
  // that failed and was swallowed would show here.
  EXPECT_TRUE(runner.calls().empty());

  const Json json = result.toJson();
  // Absent measurements are left out of the JSON, not written as null, so just the time and the
  // failure remain.
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json.at("at"), formatLocalIso8601(start));
  EXPECT_EQ(json.at("failure"), "unsupported");
}

TEST(NetworkQualityResult, JsonWritesPresentMeasurementsInTheirOrder) {
  NetworkQualityResult r = measured();
  const auto at = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2};
  r.at = DateTime::local(at);
  // The fields are set in a different order from the one expected below, so the order of the keys
  // must come from `toJson`.
  r.osVersion = "15.4";
  r.l4s = "enabled";
  r.uploadMbps = 40;
  r.responsivenessRpm = 1200;
  const Json json = r.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "failure", "responsivenessRpm", "uploadMbps",
                                            "l4s", "osVersion"}));
  EXPECT_EQ(json.at("failure"), "none");
  EXPECT_EQ(json.at("at"), formatLocalIso8601(at));  // local, no zone designator
}

TEST(NetworkQualityEvidence, OnlyASuccessfulResultGivesALine) {
  EXPECT_TRUE(networkQualityAiEvidenceLines(std::nullopt).empty());
  for (auto failure : {NetworkQualityFailure::unsupported, NetworkQualityFailure::failed}) {
    NetworkQualityResult r = measured();
    r.failure = failure;
    r.responsivenessRpm = 900;
    EXPECT_TRUE(networkQualityAiEvidenceLines(r).empty());
  }
  // A success without a single figure still gives one line: the introduction followed directly by
  // the full stop.
  EXPECT_EQ(networkQualityAiEvidenceLines(measured()),
            (std::vector<std::string>{std::string(kPrefix) + "."}));
}

TEST(NetworkQualityEvidence, ListsEachPresentFigureRoundedHalfAwayFromZero) {
  NetworkQualityResult r = measured();
  r.responsivenessRpm = 1234.5;  // 1235 RPM, 60000 / 1234.5 = 48.6 ms
  r.baseRttMs = 23.5;
  r.downloadMbps = 512.25;
  r.uploadMbps = 40;
  r.interfaceType = "wifi";
  r.l4s = "enabled";
  r.ecn = "ignored";  // not part of the line
  // Two of the values lie exactly halfway and tell the rounding rules apart: 1234.5 becomes 1235
  // and 512.25 becomes 512.3, where rounding half to even would give 1234 and 512.2. The time
  // under load is worked out from the figure and rounded as well: 48.6 becomes 49.
  EXPECT_EQ(networkQualityAiEvidenceLines(r),
            (std::vector<std::string>{
                std::string(kPrefix) +
                "responsiveness 1235 RPM (about 49 ms per round trip under load), idle round trip "
                "24 ms, download 512.3 Mbps, upload 40.0 Mbps, over wifi, L4S enabled."}));

  NetworkQualityResult zero = measured();
  zero.responsivenessRpm = 0;  // no division by zero, no responsiveness part
  EXPECT_EQ(networkQualityAiEvidenceLines(zero)[0], std::string(kPrefix) + ".");
}

TEST(NetworkQualityEvidence, ALongLineIsCutTo360Characters) {
  NetworkQualityResult r = measured();
  const std::size_t prefixLength = std::string(kPrefix).size();
  // "over " + name + "." brings the line to exactly 400 characters.
  r.interfaceType = std::string(400 - prefixLength - 6, 'x');
  const auto lines = networkQualityAiEvidenceLines(r);
  ASSERT_EQ(lines.size(), 1u);
  // The three dots count towards the limit: 357 characters of the line are kept and "..." fills it
  // up to 360.
  EXPECT_EQ(lines[0].size(), 360u);
  EXPECT_EQ(lines[0].substr(357), "...");
  EXPECT_EQ(lines[0].substr(0, prefixLength), kPrefix);

  NetworkQualityResult exact = measured();
  // The 6 is again "over " plus the full stop, so this line comes to exactly 360 characters, the
  // longest that fits.
  exact.interfaceType = std::string(360 - prefixLength - 6, 'y');
  EXPECT_EQ(networkQualityAiEvidenceLines(exact)[0].size(), 360u);
  EXPECT_EQ(networkQualityAiEvidenceLines(exact)[0].back(), '.');
}

}  // namespace
}  // namespace lanternwick
