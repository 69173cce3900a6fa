/*
 * Builds connection test results with fixed values for tests and reads fixture files as text. One
 * builder fills in a whole record that has to agree with a stored fixture; the other sets little
 * more than the headline figures, for tests that need results at chosen times.
 */
#pragma once

#include "app/core/date_time.h"
#include "app/records/connection_test_models.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace lanternwick::test {

// The text must parse, as the result is dereferenced without a check.
inline DateTime localTime(const char* iso) {
  return *parseIso8601(iso);
}

// The result the golden fixture "full_result.json" holds.
inline ConnectionTestResult fullResult() {
  ConnectionTestResult r;
  r.timestamp = localTime("2026-05-04T18:30:12.345");
  r.measurementMethod = "load:10:16:true";
  r.bytesTransferred = 734003200;
  r.byteLimited = true;
  r.platform = "windows";
  r.downloadMbps = 87.4;
  r.uploadMbps = 21.5;
  r.downloadPeakMbps = 95.25;
  r.uploadPeakMbps = 24.0;
  // The latency figures agree with the sample lists below: (40 + 57) / 2 = 48.5 down, (88 + 94) /
  // 2 = 91 up, (70 + 81) / 2 = 75.5 combined, and 12 is the middle of 10, 12 and 14.
  r.idleLatencyMs = 12;
  r.loadedLatencyDownMs = 48.5;
  r.loadedLatencyUpMs = 91;
  r.loadedLatencyCombinedMs = 75.5;
  r.loadedCombinedSamplesMs = {70, 81};
  r.jitterMs = 1.5;
  r.packetLossPercent = 0;
  r.latencySamples = 3;
  r.idleBaselineMs = 11.5;
  r.idleSamplesMs = {10, 12, 14};
  r.loadedDownSamplesMs = {40, 57};
  r.loadedUpSamplesMs = {88, 94};
  r.context.city = "Berlin";
  r.context.region = "Berlin";
  r.context.country = "DE";
  r.context.isp = "Example Net";
  r.context.asn = 64500;
  r.context.colo = "FRA";
  r.context.networkFingerprint = "0123456789abcdef";
  r.context.interfaceType = "wifi";
  r.context.wifiTxRateMbps = 867;
  r.context.wifiSignalDbm = -55;
  r.context.wifiBand = "5 GHz";
  LatencyLocalizationResult loc;
  loc.timestamp = localTime("2026-05-04T18:30:20.001");
  loc.verdict = LocalizationVerdict::upstream;
  loc.confidence = LocalizationConfidence::high;
  loc.gatewayAddress = "192.168.1.1";
  // The evidence texts quote these four figures and their differences, 5 - 2 = 3 and 80 - 12 = 68,
  // so a change here needs one there.
  loc.gatewayIdleMs = 2;
  loc.gatewayLoadedMs = 5;
  loc.internetIdleMs = 12;
  loc.internetLoadedMs = 80;
  loc.evidence = {"Gateway RTT: 2 ms idle \u2192 5 ms under load (+3 ms).",
                  "Internet RTT (1.1.1.1): 12 ms idle \u2192 80 ms under load (+68 ms)."};
  r.localization = loc;
  return r;
}

// A result with the given headline figures at the given time.
struct Figures {
  double download = 100;
  double upload = 20;
  double idle = 20;
  double jitter = 2;
  double loss = 0;
  double increase = 12;  // loaded latency above the idle latency
};

inline ConnectionTestResult resultAt(std::chrono::system_clock::time_point at, Figures f = {}) {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(at);
  r.platform = "windows";
  r.downloadMbps = f.download;
  r.uploadMbps = f.upload;
  r.idleLatencyMs = f.idle;
  r.jitterMs = f.jitter;
  r.packetLossPercent = f.loss;
  // Only the download side carries the increase: the defaults give 20 + 12 = 32 ms down and 20 ms
  // up.
  r.loadedLatencyDownMs = f.idle + f.increase;
  r.loadedLatencyUpMs = f.idle;
  return r;
}

inline std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(CONNECTION_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened leaves the text empty and raises no error here. Line ends inside
  // the text stay as stored; just those at its end are dropped.
  text << in.rdbuf();
  std::string out = text.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace lanternwick::test
