#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/date_time.h"
#include "app/features/diagnostics/ecn_path_result.h"
#include "app/features/reports/report_brand.h"
#include "app/records/bufferbloat_grade.h"
#include "app/records/connection_test_models.h"

namespace lanternwick {

// Typical, worst-5 %, best and worst of one measurement over a report's tests.
struct EvidenceStat {
  double median = 0;
  // The 95th percentile, for speeds too: the one column the tables head "(p95)" holds the same
  // statistic in every row, so a reader can compare the rows.
  double p95 = 0;
  double best = 0;
  double worst = 0;

  static EvidenceStat from(std::vector<double> values, bool higherIsBetter = false);
};

// A period of connection tests summed up for a provider or a support desk.
struct EvidenceReport {
  DateTime generatedAt;
  DateTime from;
  DateTime to;
  int samples = 0;
  std::optional<std::string> isp;
  std::optional<std::int64_t> asn;
  std::optional<std::string> location;
  EvidenceStat download;
  EvidenceStat upload;
  EvidenceStat idleLatency;
  EvidenceStat latencyIncrease;
  EvidenceStat packetLoss;
  std::map<BufferbloatGrade, int> gradeCounts;
  std::vector<ConnectionTestResult> results;  // oldest first
  // The ECN path checks shown in the report's "ECN marking" section; empty unless attached.
  std::vector<EcnPathResult> ecnChecks;

  // None when no test lies at or after `since`. `now` becomes `generatedAt`.
  static std::optional<EvidenceReport> fromHistory(const std::vector<ConnectionTestResult>& results,
                                                   const DateTime& now,
                                                   std::optional<DateTime> since = std::nullopt);

  // A copy carrying the given checks (absent ones dropped).
  EvidenceReport withEcnChecks(const std::vector<std::optional<EcnPathResult>>& checks) const;

  std::chrono::microseconds period() const { return to.instant - from.instant; }
  int periodWholeDays() const;
  int testsWithPacketLoss() const;
  // The fraction of tests below half the typical download speed.
  double shareBelow() const;
  bool preliminary() const { return samples < 3; }

  std::string toMarkdown(const std::optional<ReportBrand>& brand = std::nullopt) const;
  std::string toCsv() const;
};

// "YYYY-MM-DD" and "YYYY-MM-DD HH:MM" from the time's own fields (UTC times in UTC, local times
// in local time).
std::string reportDate(const DateTime& time);
std::string reportDateTime(const DateTime& time);
// Fixed-point with exactly `decimals` digits; NaN is written "NaN".
std::string reportNumber(double value, int decimals);
// The observation lines shared by the Markdown and HTML forms, without list markers.
std::vector<std::string> evidenceObservations(const EvidenceReport& report);
// "Grade A+: 3 of 4 tests (75%)" for each grade that occurred, best first.
std::vector<std::pair<std::string, std::string>> evidenceGradeLines(const EvidenceReport& report);

}  // namespace lanternwick
