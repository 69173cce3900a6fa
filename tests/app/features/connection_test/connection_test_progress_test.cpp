/*
 * Checks the settings of a connection test, the progress events it publishes and the errors it
 * ends with, all on plain values without a network. A progress state is fed a sequence of publish
 * calls, and the event each one returns shows what the state has remembered so far, so the order
 * of the calls matters. Reasons for lost streams are counted in tallies inside the phase
 * diagnostics, from which the exceptions build both their message and their JSON.
 */
#include "app/features/connection_test/connection_test_progress.h"
#include "app/features/connection_test/connection_test_exception.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using Phase = ConnectionTestPhase;

TEST(ConnectionTestConfig, ConfigurationsInUse) {
  const ConnectionTestConfig defaults;
  EXPECT_FALSE(defaults.byteLimit);
  EXPECT_EQ(defaults.downloadDuration, 10s);
  EXPECT_EQ(defaults.effectiveCombinedDuration(), 10s);
  EXPECT_EQ(defaults.warmup, 1500ms);
  // 25 * 1024 * 1024 bytes.
  EXPECT_EQ(defaults.downloadRequestBytes, 26214400);
  EXPECT_EQ(defaults.measurementMethod(), "load:10:16:true");

  // The three arguments come back in the same order in the measurement method, as
  // load:15:24:false. The seconds apply to download, upload and combined load alike, and the
  // streams to both directions.
  const auto user = ConnectionTestConfig::forUserTest(15, 24, false);
  EXPECT_EQ(user.downloadDuration, 15s);
  EXPECT_EQ(user.uploadDuration, 15s);
  EXPECT_EQ(user.effectiveCombinedDuration(), 15s);
  EXPECT_EQ(user.downloadStreams, 24);
  EXPECT_EQ(user.uploadStreams, 24);
  EXPECT_EQ(user.warmup, 1500ms);
  EXPECT_FALSE(user.byteLimit);
  EXPECT_EQ(user.measurementMethod(), "load:15:24:false");

  const auto monitor = ConnectionTestConfig::forScheduledMonitor();
  EXPECT_EQ(monitor.byteLimit, 157286400);
  EXPECT_EQ(monitor.downloadDuration, 6s);
  // The monitor has a combined length of its own, 4 s beside a 6 s download, whereas in the two
  // configurations above the two lengths are equal.
  EXPECT_EQ(monitor.effectiveCombinedDuration(), 4s);
  EXPECT_EQ(monitor.warmup, 300ms);
  EXPECT_EQ(monitor.downloadStreams, 8);
  EXPECT_TRUE(monitor.adaptive);
}

TEST(ConnectionTestConfig, StreamCountsAreClampedAndWarmupIsCappedPerPhase) {
  ConnectionTestConfig config;
  config.downloadStreams = 0;
  config.uploadStreams = 100;
  // Counts are held between 1 and 32 when they are read; the configured fields keep 0 and 100.
  EXPECT_EQ(config.effectiveDownloadStreams(), 1);
  EXPECT_EQ(config.effectiveUploadStreams(), 32);
  // The measurement method names the configured figure, not the clamped one.
  EXPECT_EQ(config.measurementMethod(), "load:10:0:true");

  EXPECT_EQ(config.warmupFor(10s), 1500ms);
  // 1200 ms is 30% of the 4 s phase. The same share of 10 s would be 3 s, above the configured
  // 1500 ms, which therefore stands.
  EXPECT_EQ(config.warmupFor(4s), 1200ms);
}

TEST(ConnectionTestPhase, NamesAndProgressRanges) {
  EXPECT_EQ(connectionTestPhaseText(Phase::measuringLatency),
            "ConnectionTestPhase.measuringLatency");
  EXPECT_EQ(connectionTestPhaseName(Phase::failed), "failed");
  // The phases compare in the order they run, so their order in the enum matters.
  EXPECT_LT(Phase::measuringDownload, Phase::measuringUpload);

  struct Case {
    Phase phase;
    double share;
    double expected;
  };
  // The share is the finished part of a phase, mapped onto that phase's stretch of the bar. Half
  // of the upload stretch from 0.5 to 0.82 gives 0.66. A share of 1.4 is held at the end of the
  // download stretch, and a failed test goes back to 0 whatever its share.
  for (const auto& c :
       {Case{Phase::locating, 0.7, 0.02}, Case{Phase::measuringLatency, 10.0 / 20, 0.125},
        Case{Phase::measuringDownload, 1, 0.5}, Case{Phase::measuringDownload, 1.4, 0.5},
        Case{Phase::measuringUpload, 0.5, 0.66}, Case{Phase::measuringCombined, 1, 0.98},
        Case{Phase::complete, 0, 1.0}, Case{Phase::failed, 0.5, 0.0}}) {
    // The positions are computed in floating point and need not equal the decimal literals
    // exactly.
    EXPECT_NEAR(phaseProgress(c.phase, c.share), c.expected, 1e-12)
        << connectionTestPhaseName(c.phase);
  }
}

TEST(ConnectionTestProgressState, SamplesGoToTheListOfTheirPhase) {
  ConnectionTestProgressState state;
  state.publish(Phase::locating, 0.02);
  state.publish(Phase::measuringLatency, 0.05);
  // The optional arguments are the current rate and then the latency sample. Passing the last
  // progress back lets a sample be published without the caller knowing where the bar stands.
  auto event = state.publish(Phase::measuringLatency, state.lastProgress(), std::nullopt, 11.0);
  EXPECT_EQ(event.latencyMs, 11.0);
  EXPECT_EQ(event.progress, 0.05);  // a sample never moves the bar
  state.publish(Phase::measuringDownload, 0.2);
  event = state.publish(Phase::measuringDownload, 0.2, std::nullopt, 40.0);
  state.publish(Phase::measuringUpload, 0.5, std::nullopt, 60.0);
  event = state.publish(Phase::measuringCombined, 0.82, std::nullopt, 70.0);
  // A sample that arrives once the test is complete belongs to no phase list; 99 must not appear
  // below.
  state.publish(Phase::complete, 1.0, std::nullopt, 99.0);
  // Published without a sample: the lists have accumulated over the phases, but latencyMs
  // describes a single event and is empty again.
  event = state.publish(Phase::complete, 1.0);

  EXPECT_EQ(event.idleSamplesMs, std::vector<double>{11.0});
  EXPECT_EQ(event.loadedDownSamplesMs, std::vector<double>{40.0});
  EXPECT_EQ(event.loadedUpSamplesMs, std::vector<double>{60.0});
  EXPECT_EQ(event.loadedCombinedSamplesMs, std::vector<double>{70.0});
  EXPECT_FALSE(event.latencyMs);
}

TEST(ConnectionTestProgressState, CurrentRateIsForgottenAtEveryPhaseChange) {
  ConnectionTestProgressState state;
  state.publish(Phase::locating, 0.02);
  state.publish(Phase::measuringDownload, 0.2);
  auto event = state.publish(Phase::measuringDownload, 0.3, 80.0);
  EXPECT_EQ(event.currentMbps, 80.0);
  // A sample event in the same phase keeps the remembered rate.
  event = state.publish(Phase::measuringDownload, 0.3, std::nullopt, 42.0);
  EXPECT_EQ(event.currentMbps, 80.0);

  // The finished download figure is remembered apart from the current rate, so it survives the
  // change to upload that clears the rate.
  state.rememberDownloadMbps(85.0);
  event = state.publish(Phase::measuringUpload, 0.5);
  EXPECT_FALSE(event.currentMbps);
  EXPECT_EQ(event.downloadMbps, 85.0);
  EXPECT_FALSE(event.uploadMbps);
}

TEST(ConnectionTestProgressState, LocatingStartsFromNothingEvenAfterAnAbortedTest) {
  ConnectionTestProgressState state;
  state.publish(Phase::locating, 0.02);
  state.publish(Phase::measuringLatency, 0.05, std::nullopt, 12.0);
  state.rememberBaselineIfAbsent(11.0);
  state.rememberBaselineIfAbsent(30.0);  // only the first baseline is kept
  state.rememberDownloadMbps(50);
  auto event = state.publish(Phase::measuringDownload, 0.3, 70.0, 40.0);
  EXPECT_EQ(event.idleBaselineMs, 11.0);

  event = state.publish(Phase::locating, 0.02);
  // Comparing the whole struct catches a leftover in any field, including the baseline, the
  // samples and the download figure.
  EXPECT_EQ(event, (ConnectionTestProgress{.phase = Phase::locating, .progress = 0.02}));
}

TEST(StreamDeathTally, SummaryListsReasonsInOrderFirstSeenWithCounts) {
  StreamDeathTally tally;
  EXPECT_EQ(tally.summary(), "");
  tally.add("SocketException");
  tally.add(streamDeathReasonForStatus(503));
  tally.add("SocketException");
  tally.add("SocketException");
  // The count is written only for a reason seen more than once, so the single 503 stands alone.
  EXPECT_EQ(tally.summary(), "SocketException \u00d73, HTTP 503");
}

TEST(ConnectionTestException, DownloadFailureNamesItsCausesAndCarriesDiagnosticsInOrder) {
  PhaseDiagnostics diagnostics;
  diagnostics.directStreamsStarted = 4;
  for (int i = 0; i < 3; ++i) diagnostics.directDeaths.add("SocketException");
  diagnostics.directDeaths.add(streamDeathReasonForStatus(503));
  const auto e = ConnectionTestException::downloadNotMeasured(diagnostics, false, 0);

  EXPECT_EQ(e.message(),
            "Download could not be measured — no data was received from the server "
            "(direct: SocketException \u00d73, HTTP 503).");
  EXPECT_EQ(e.phase(), Phase::measuringDownload);
  // Compared as text, so the order of the keys counts as well. Raw literals leave escapes
  // untouched, which is why the multiplication sign sits in an ordinary literal between them.
  EXPECT_EQ(e.diagnostics().dump(),
            R"({"transport":"direct","poolWorkers":0,"poolStreamsStarted":0,)"
            R"("directStreamsStarted":4,"fellBackToDirect":false,"firstByteSeen":false,)"
            R"("bytesReceived":0,"poolStreamDeaths":"",)"
            R"("directStreamDeaths":"SocketException )"
            "\u00d7"
            R"(3, HTTP 503"})");
}

TEST(ConnectionTestException, UploadFailureWithBothTransportsAndWithoutDeaths) {
  PhaseDiagnostics diagnostics;
  diagnostics.hadPool = true;
  diagnostics.poolWorkers = 4;
  diagnostics.poolStreamsStarted = 2;
  diagnostics.fellBackToDirect = true;
  diagnostics.poolDeaths.add("HTTP 403");
  diagnostics.poolDeaths.add("HTTP 403");
  diagnostics.directDeaths.add("TimeoutException");
  auto e = ConnectionTestException::uploadNotMeasured(diagnostics, false, 0);
  EXPECT_EQ(e.message(),
            "Upload could not be measured — no data was accepted by the server "
            "(pool: HTTP 403 \u00d72; direct: TimeoutException).");
  // The transport stays "pool" even after the fallback to direct streams, and the message lists
  // the losses of both.
  EXPECT_EQ(e.diagnostics()["transport"], "pool");
  EXPECT_EQ(e.diagnostics()["poolWorkers"], 4);

  // Without any recorded deaths the bracketed part is left out entirely, not written empty.
  e = ConnectionTestException::uploadNotMeasured(PhaseDiagnostics{}, false, 0);
  EXPECT_EQ(e.message(), "Upload could not be measured — no data was accepted by the server.");
}

TEST(ConnectionTestException, FixedFailures) {
  struct Case {
    ConnectionTestException e;
    std::string message;
    std::optional<Phase> phase;
  };
  // Failures that do not belong to one phase carry none. The diagnostics are an empty object and
  // not null, so callers can treat them like those of the measured failures.
  const Case cases[] = {
      {ConnectionTestException::serverUnreachable(),
       "Could not reach the Lanternwick test server. Check your connection and try again.",
       Phase::measuringLatency},
      {ConnectionTestException::loadedLatencyNotMeasured(),
       "Loaded latency could not be measured. Please run the test again.", std::nullopt},
      {ConnectionTestException::combinedNotMeasured(),
       "Combined load could not be measured in both directions. Please try again.",
       Phase::measuringCombined},
      {ConnectionTestException::otherFailure("Connection reset"), "Test failed: Connection reset",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.phase(), c.phase);
    EXPECT_TRUE(c.e.diagnostics().is_object());
    EXPECT_TRUE(c.e.diagnostics().empty());
    EXPECT_EQ(std::string(c.e.what()), "ConnectionTestException: " + c.message);
  }
}

}  // namespace
}  // namespace lanternwick
