/*
 * Builds connection test results with fixed, round figures, so that the tests using them can state
 * expected report values exactly.
 */
#pragma once

#include <string>

#include "app/core/date_time.h"
#include "app/records/connection_test_models.h"

namespace lanternwick::reports_test {

// The text must be valid ISO 8601, because the parsed value is dereferenced unchecked.
inline DateTime at(const std::string& iso) {
  return *parseIso8601(iso);
}

// One test: idle 15 ms, loaded latency idle + `increase`, upload 20 Mbps, jitter 1.5 ms.
inline ConnectionTestResult result(const std::string& when, double downloadMbps,
                                   double increaseMs = 20, double lossPercent = 0) {
  ConnectionTestResult r;
  r.timestamp = at(when);
  r.downloadMbps = downloadMbps;
  r.uploadMbps = 20;
  r.idleLatencyMs = 15;
  r.loadedLatencyDownMs = 15 + increaseMs;
  // Upload stays at the idle value, so only the download phase adds latency.
  r.loadedLatencyUpMs = 15;
  r.jitterMs = 1.5;
  r.packetLossPercent = lossPercent;
  return r;
}

}  // namespace lanternwick::reports_test
