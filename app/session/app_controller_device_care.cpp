/*
 * Runs the health scan for the controller: it picks a recent connection test the scan may reuse,
 * waits for the scan, keeps and saves the result, and sends an event for the start and for either
 * outcome. The running flag and the last scan live in deviceCare_. The monitoring host also reads
 * that flag to tell whether a measurement is under way, so it is set before the first wait and
 * cleared after success and failure alike.
 */
#include "app/features/device_care/smart_care_service.h"
#include "app/session/app_controller.h"
#include "app/session/app_controller_support.h"

#include <algorithm>
#include <chrono>

namespace lanternwick {

QCoro::Task<void> AppController::runSmartCare() {
  if (deviceCare_.runningSmartCare || isTesting()) co_return;
  const auto started = std::chrono::steady_clock::now();
  deviceCare_.runningSmartCare = true;
  lastError_.reset();
  sendEvent("smart_care.started");
  _safeNotify();
  try {
    // The newest of the last test and the last scan's test, unless the network path changed
    // after it.
    std::optional<ConnectionTestResult> candidate;
    if (const auto newest = lastResult()) candidate = *newest;
    // Only a strictly newer test from the last scan replaces the last result; on equal timestamps
    // the last result stays.
    if (deviceCare_.lastSmartCareScan && deviceCare_.lastSmartCareScan->connectionTest &&
        (!candidate ||
         deviceCare_.lastSmartCareScan->connectionTest->timestamp > candidate->timestamp)) {
      candidate = deviceCare_.lastSmartCareScan->connectionTest;
    }
    // A test from 10:00 is dropped after a path change at 10:05, and the scan then starts without
    // a candidate.
    if (candidate && lastNetworkPathChangeAt() &&
        candidate->timestamp < *lastNetworkPathChangeAt()) {
      candidate.reset();
    }
    auto scanning = smartCare_->scan(std::move(candidate));
    SmartCareScanResult scan = co_await std::move(scanning);
    // Assigned only once the scan has returned, so a scan that throws leaves the previous one in
    // place.
    deviceCare_.lastSmartCareScan = std::move(scan);
    co_await _saveState();
    const auto durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
    Json properties = Json::object();
    properties["durationMs"] = durationMs;
    properties["overallConfidence"] = deviceCare_.lastSmartCareScan->overallConfidence;
    properties["checkCount"] = deviceCare_.lastSmartCareScan->checks.size();
    properties["findingCount"] = deviceCare_.lastSmartCareScan->findings.size();
    properties["hasFailedChecks"] = deviceCare_.lastSmartCareScan->hasFailedChecks();
    properties["hasUnavailableChecks"] = deviceCare_.lastSmartCareScan->hasUnavailableChecks();
    sendEvent("smart_care.completed", std::move(properties));
  } catch (...) {
    const auto failure = std::current_exception();
    lastError_ =
        UserFailure(failure_code::healthScan, "Verur Udoz scan failed: " + errorText(failure));
    const auto durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
    sendEvent("smart_care.failed", Json{{"durationMs", durationMs}}, "error");
    reportError(failure, Json{{"operation", "smart_care"}});
  }
  // Reached after failure too, because the handler swallows the exception; a flag left set would
  // make the guard above refuse later scans.
  deviceCare_.runningSmartCare = false;
  _safeNotify();
}

}  // namespace lanternwick
