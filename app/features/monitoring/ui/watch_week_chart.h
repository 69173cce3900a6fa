#pragma once

#include "app/features/monitoring/incident_models.h"
#include "app/features/monitoring/weekly_report_service.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace lanternwick {

class AppLocalizations;

// The figures the reports rows add to a weekly report, over the report's own period (both ends
// included).
struct WatchReportStats {
  std::optional<double> medianRiseMs;
  std::int64_t degradedMinutes = 0;
  std::int64_t samples = 0;  // idle, loaded-download and loaded-upload samples
  int gapDays = 0;           // calendar days of the period without a test
  std::vector<ConnectionTestResult> results;
  std::vector<std::shared_ptr<const Incident>> incidents;
};

WatchReportStats computeWatchReportStats(
    const std::vector<ConnectionTestResult>& history,
    const std::vector<std::shared_ptr<const Incident>>& incidents, const WeeklyReport& report,
    const DateTime& now);

// "The week it's built from": the period's idle latency with its incidents shaded, then the
// test, sample and gap counts; a dashed placeholder without a report or without tests.
QWidget* watchWeekChartBlock(const AppLocalizations& strings,
                             const std::optional<WeeklyReport>& report,
                             const WatchReportStats* stats, const DateTime& now);

}  // namespace lanternwick
