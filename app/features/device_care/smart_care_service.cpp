/*
 * Runs one health scan as a single pass: get a connection result, get diagnostics, record both as
 * checks, derive findings, then compute the confidence and recommendation. Failures of either
 * runner are captured as exception pointers and turned into check messages, so later steps work
 * with whatever data is there. The order matters, since the confidence counts the finished check
 * list and the recommendation comes from the first finding. The facade stores the runners and
 * starts the same scan with the connection test switched off.
 */
#include "app/features/device_care/smart_care_service.h"

#include "app/core/rounding.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lanternwick {

namespace {

std::string careDecimals(double value, int decimals) {
  char buffer[64];
  // snprintf cuts off text that exceeds the buffer, so an extreme value cannot write past it.
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, roundToDecimals(value, decimals));
  return buffer;
}

// "2026-05-04 18:30:12.345" in local time (six digits of fraction when microseconds are set).
std::string careLocalTime(const DateTime& time) {
  std::string text = formatIso8601(time.toLocal());
  if (const auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  return text;
}

// An exception_ptr cannot be inspected directly; rethrowing it is how the message is reached. The
// pointer must not be null.
std::string careFailureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// A connection result gives 40 points, or 60 from 8 latency samples up, and diagnostics add up to
// 40 by the share of completed checks. With 10 samples and 5 of 6 checks completed, 5 / 6 * 40 is
// 33.3, which rounds to 33, and the total is 93. With neither source the answer is 0, whatever the
// counts.
int smartCareConfidence(int completedChecks, int totalChecks, const ConnectionTestResult* result,
                        bool hasDiagnostics) {
  if (!result && !hasDiagnostics) return 0;
  int connectionPart = 0;
  if (result) connectionPart = result->latencySamples < 8 ? 40 : 60;
  int diagnosticsPart = 0;
  if (hasDiagnostics) {
    // The lower bound prevents a division by zero when there are no checks.
    const int total = std::clamp(totalChecks, 1, 100);
    // Halves round up.
    diagnosticsPart =
        static_cast<int>(std::floor(static_cast<double>(completedChecks) / total * 40.0 + 0.5));
  }
  return std::clamp(connectionPart + diagnosticsPart, 0, 100);
}

// Only a reference to the clock is kept, so the clock must outlive the service.
SmartCareService::SmartCareService(StringsSource strings, const Clock& clock)
    : strings_(std::move(strings)), clock_(clock) {}

QCoro::Task<SmartCareScanResult> SmartCareService::run(
    TestRunner testRunner, DiagnosticsRunner diagnosticsRunner,
    std::optional<ConnectionTestResult> recentConnection, bool runConnectionTest) const {
  SmartCareScanResult scan;
  const auto now = clock_.now();
  scan.timestamp = DateTime::local(now);

  std::optional<ConnectionTestResult> result;
  bool reused = false;
  if (recentConnection) {
    const auto age = std::chrono::time_point_cast<std::chrono::microseconds>(now) -
                     recentConnection->timestamp.instant;
    // Both ends count: a result exactly 30 minutes old is reused, one a microsecond older is not.
    // A negative age, from a timestamp ahead of the clock, is refused as well.
    if (age >= std::chrono::microseconds(0) && age <= kFreshFor) {
      result = recentConnection;
      reused = true;
    }
  }
  std::exception_ptr testFailure;
  // A reusable result always wins over a new test. An empty runner is skipped without an
  // exception, and the check below then reports that no test ran.
  if (!result && runConnectionTest && testRunner) {
    try {
      auto running = testRunner();
      result = co_await std::move(running);
    } catch (...) {
      testFailure = std::current_exception();
    }
  }
  std::optional<NetworkDiagnostics> diagnostics;
  std::exception_ptr diagnosticsFailure;
  try {
    // Thrown inside the try so that an empty runner ends like a failing one, as an unavailable
    // check. It also ensures that diagnosticsFailure is set whenever diagnostics is empty, which
    // careFailureText relies on.
    if (!diagnosticsRunner) throw std::runtime_error("no diagnostics runner");
    auto running = diagnosticsRunner();
    diagnostics = co_await std::move(running);
  } catch (...) {
    diagnosticsFailure = std::current_exception();
  }

  // Fetched after both waits, so the texts come from what the source supplies once the
  // measurements are done.
  const auto strings = strings_();
  SmartCareCheck connection{
      "connection", strings->careScanCheckConnection(), SmartCareCheckStatus::completed, {}};
  if (result && reused) {
    connection.message =
        strings->careScanConnectionReused() + " " + careLocalTime(result->timestamp);
  } else if (result) {
    connection.message = strings->careScanCheckConnectionOk();
  } else if (!runConnectionTest) {
    // A test that was not allowed to run is unavailable; failed is kept for one that was wanted
    // but gave no result.
    connection.status = SmartCareCheckStatus::unavailable;
    connection.message = strings->careScanConnectionNeeded();
  } else {
    connection.status = SmartCareCheckStatus::failed;
    connection.message = strings->careScanCheckConnectionFailed(
        testFailure ? careFailureText(testFailure) : std::string("no connection test ran"));
  }
  scan.checks.push_back(std::move(connection));
  if (!diagnostics) {
    scan.checks.push_back(
        {"diagnostics", strings->careScanCheckDiagnostics(), SmartCareCheckStatus::unavailable,
         strings->careScanCheckDiagnosticsUnavailable(careFailureText(diagnosticsFailure))});
  } else {
    for (const auto& check : diagnostics->checks) {
      // Converts by number, so the diagnostics' status enum must list its values in the same order
      // as SmartCareCheckStatus.
      scan.checks.push_back({check.id, check.label,
                             static_cast<SmartCareCheckStatus>(static_cast<int>(check.status)),
                             check.message});
    }
  }

  // Findings are added in a fixed order: bufferbloat, packet loss, DNS, MTU. The first one present
  // supplies the scan's recommendation, so moving a block changes the advice shown.
  if (result) {
    const double increase = result->latencyIncreaseMs();
    const BufferbloatGrade grade = gradeBufferbloat(increase);
    const std::string gradeText(bufferbloatGradeLabel(grade));
    if (grade == BufferbloatGrade::d || grade == BufferbloatGrade::f) {
      scan.findings.push_back(
          {"bufferbloat",
           strings->careScanBloatSevereTitle(),
           strings->careScanBloatSevereSummary(careDecimals(increase, 0), gradeText),
           strings->careScanBloatSevereRec(),
           SmartCareFindingSeverity::critical,
           95,
           {strings->careScanEvidenceIdleBaseline(careDecimals(result->idleBaselineMs, 1)),
            strings->careScanEvidenceLoadedP95(careDecimals(result->loadedLatencyP95Ms(), 1))}});
    } else if (grade == BufferbloatGrade::c) {
      scan.findings.push_back(
          {"bufferbloat",
           strings->careScanBloatModerateTitle(),
           strings->careScanBloatModerateSummary(),
           strings->careScanBloatModerateRec(),
           SmartCareFindingSeverity::advisory,
           90,
           {strings->careScanEvidenceGrade(gradeText),
            strings->careScanEvidenceLatencyIncrease(careDecimals(increase, 0))}});
    }
    // Compares the unrounded value: 2.0 raises the finding, while 1.96 does not, though it would
    // print as 2.0.
    if (result->packetLossPercent >= 2.0) {
      const std::string loss = careDecimals(result->packetLossPercent, 1);
      scan.findings.push_back({"packet-loss",
                               strings->careScanPacketLossTitle(),
                               strings->careScanPacketLossSummary(loss),
                               strings->careScanPacketLossRec(),
                               SmartCareFindingSeverity::critical,
                               90,
                               {strings->careScanEvidencePacketLoss(loss)}});
    }
  }
  if (diagnostics) {
    // A measurement that is absent raises nothing; 150 ms itself already counts as slow.
    if (diagnostics->dnsResolutionMs && *diagnostics->dnsResolutionMs >= 150.0) {
      const double ms = *diagnostics->dnsResolutionMs;
      scan.findings.push_back({"dns-latency",
                               strings->careScanDnsSlowTitle(),
                               strings->careScanDnsSlowSummary(careDecimals(ms, 0)),
                               strings->careScanDnsSlowRec(),
                               SmartCareFindingSeverity::advisory,
                               80,
                               {strings->careScanEvidenceSystemDns(careDecimals(ms, 1))}});
    }
    // An MTU of exactly 1280 passes, 1279 is reported.
    if (diagnostics->mtuBytes && *diagnostics->mtuBytes < 1280) {
      const std::int64_t bytes = *diagnostics->mtuBytes;
      scan.findings.push_back({"path-mtu",
                               strings->careScanMtuTitle(),
                               strings->careScanMtuSummary(bytes),
                               strings->careScanMtuRec(),
                               SmartCareFindingSeverity::advisory,
                               85,
                               {strings->careScanEvidenceMtu(bytes)}});
    }
  }

  const int completed = static_cast<int>(std::count_if(
      scan.checks.begin(), scan.checks.end(),
      [](const SmartCareCheck& c) { return c.status == SmartCareCheckStatus::completed; }));
  scan.overallConfidence =
      smartCareConfidence(completed, static_cast<int>(scan.checks.size()),
                          result ? &*result : nullptr, diagnostics.has_value());
  if (!scan.findings.empty()) {
    scan.recommendation = scan.findings.front().recommendation;
  } else if (completed != static_cast<int>(scan.checks.size())) {
    scan.recommendation = strings->careScanRecEnableChecks();
  } else {
    scan.recommendation = strings->careScanRecNoIssue();
  }
  scan.verificationStatus = SmartCareVerificationStatus::notRun;
  scan.verificationMessage = strings->careScanVerificationNotRun();
  // Moved only now, because the findings and the confidence above still read both values.
  scan.connectionTest = std::move(result);
  scan.diagnostics = std::move(diagnostics);
  co_return scan;
}

SmartCareFacade::SmartCareFacade(SmartCareService::TestRunner testRunner,
                                 SmartCareService::DiagnosticsRunner diagnosticsRunner,
                                 std::shared_ptr<const SmartCareService> service)
    : testRunner_(std::move(testRunner)),
      diagnosticsRunner_(std::move(diagnosticsRunner)),
      service_(std::move(service)) {}

QCoro::Task<SmartCareScanResult> SmartCareFacade::scan(
    std::optional<ConnectionTestResult> recentConnection) {
  // The false means testRunner_ is not started. Without a fresh recentConnection, the connection
  // check comes out unavailable.
  auto running = service_->run(testRunner_, diagnosticsRunner_, std::move(recentConnection), false);
  co_return co_await std::move(running);
}

}  // namespace lanternwick
