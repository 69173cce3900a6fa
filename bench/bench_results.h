/*
 * Builds one ConnectionTestResult from fixed values, a few of them varied by an index, so that
 * benchmarks get repeatable entries that are not all identical.
 */
#pragma once

// The test result the benchmarks fill their stores with.

#include "app/core/date_time.h"
#include "app/records/connection_test_models.h"

#include <chrono>

namespace lanternwick::bench {

// A result as the history keeps it: thinned sample lists, a context and a localization.
inline ConnectionTestResult typicalResult(std::chrono::system_clock::time_point at, int i) {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(at);
  r.measurementMethod = "load:10:16:true";
  r.bytesTransferred = 734003200 + i;
  r.byteLimited = true;
  r.platform = "windows";
  // The two speeds cycle with periods 17 and 7, so a pair returns only after 119 entries. For i =
  // 20 they are 81.5 and 21.5.
  r.downloadMbps = 80 + (i % 17) * 0.5;
  r.uploadMbps = 20 + (i % 7) * 0.25;
  r.downloadPeakMbps = 95.25;
  r.uploadPeakMbps = 24.0;
  r.idleLatencyMs = 12;
  r.loadedLatencyDownMs = 48.5;
  r.loadedLatencyUpMs = 91;
  r.loadedLatencyCombinedMs = 75.5;
  r.jitterMs = 1.5;
  r.latencySamples = 40;
  r.idleBaselineMs = 11.5;
  for (int k = 0; k < 20; ++k) {
    // Idle samples wander between 10 and 14.5, while the loaded lists climb steadily, the download
    // one from 40 to 68.5.
    r.idleSamplesMs.push_back(10 + k % 5 + 0.25 * (k % 3));
    r.loadedDownSamplesMs.push_back(40 + k * 1.5);
    r.loadedUpSamplesMs.push_back(80 + k * 2.25);
    r.loadedCombinedSamplesMs.push_back(60 + k * 1.75);
  }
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
  return r;
}

}  // namespace lanternwick::bench
