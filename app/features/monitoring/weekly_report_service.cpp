/*
 * Builds the weekly report from the test history, decides from one stored time whether it is due,
 * and exports it as Markdown and as an HTML page. The store reads and writes that time through a
 * StoreFile and reports why a read gave nothing, while the service only asks whether there is a
 * time at all. The calls belong in the order shouldDeliver, exportReport, markDelivered, since
 * none of them calls another.
 */
#include "app/features/monitoring/weekly_report_service.h"

#include "app/core/atomic_file_writer.h"
#include "app/core/path_text.h"
#include "app/core/text.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/reports/report_html_renderer.h"

#include <map>
#include <stdexcept>

namespace lanternwick {

std::optional<WeeklyReport> weeklyReportFrom(
    const std::vector<ConnectionTestResult>& history,
    const std::vector<std::shared_ptr<const Incident>>& incidents,
    const std::vector<NetworkChangeNotice>& networkChanges, const DateTime& now) {
  WeeklyReport report;
  report.periodEnd = now.toLocal();
  report.periodStart = DateTime{now.instant - std::chrono::seconds(604800), false};
  auto inPeriod = [&report](const DateTime& t) {
    return !(t < report.periodStart) && !(report.periodEnd < t);
  };
  std::vector<double> download, upload, idle;
  std::map<int, int> grades;
  // The history may come in any order: each test is checked against the period on its own, and
  // nothing here stops at the first one outside it.
  for (const auto& result : history) {
    if (!inPeriod(result.timestamp)) continue;
    ++report.tests;
    download.push_back(result.downloadMbps);
    upload.push_back(result.uploadMbps);
    idle.push_back(result.idleLatencyMs);
    ++grades[static_cast<int>(result.bufferbloatGrade())];
    if (result.packetLossPercent > 0) ++report.testsWithPacketLoss;
  }
  // Must come before the grade is chosen: without a counted test the map is empty and -1 would be
  // cast to a grade.
  if (report.tests == 0) return std::nullopt;
  int best = -1;
  for (const auto& [grade, count] : grades) {  // ascending: a tie keeps the better grade
    // Only a strictly higher count replaces the choice, so five tests with grades 0, 0, 3, 3 and 4
    // give 0.
    if (best < 0 || count > grades[best]) best = grade;
  }
  report.mostCommonGrade = static_cast<BufferbloatGrade>(best);
  report.typicalDownloadMbps = medianOrZero(download);
  report.typicalUploadMbps = medianOrZero(upload);
  report.typicalIdleLatencyMs = medianOrZero(idle);
  for (const auto& incident : incidents) report.incidents += inPeriod(incident->startedAt) ? 1 : 0;
  for (const auto& notice : networkChanges) report.networkChanges += inPeriod(notice.at) ? 1 : 0;
  return report;
}

namespace {

// The time the stamp's text holds, blanks around it allowed (older versions wrote none).
std::optional<DateTime> deliveryTime(const std::string& text) {
  return parseIso8601(text::trimmed(text, text::kBlanksAndLineEnds));
}

}  // namespace

// The check handed to the file is the same deliveryTime that lastDeliveredAt uses, so both agree
// on which text counts as a stored time. Changing the format in one place changes it for both.
FileWeeklyReportDeliveryStore::FileWeeklyReportDeliveryStore(std::filesystem::path folder)
    : file_(
          std::move(folder) / "weekly-report-delivery.txt",
          [](const std::string& text) { return deliveryTime(text).has_value(); }, kMaxBytes) {}

// Has three outcomes: a failed read keeps its own reason, text that is no time becomes `damaged`,
// and otherwise the time is returned. An empty file falls under `damaged`, not under "never
// delivered".
ReadResult<DateTime> FileWeeklyReportDeliveryStore::lastDeliveredAt() {
  const auto text = file_.readBytes();
  if (!text) return text.as<DateTime>();
  const auto at = deliveryTime(*text);
  if (!at) return ReadResult<DateTime>::failed(ReadFailure::damaged, "not a time");
  return *at;
}

void FileWeeklyReportDeliveryStore::markDelivered(const DateTime& at) {
  // One writer, on the controller's thread: the stamp has landed when the call returns.
  const auto outcome = file_.writeBlocking(formatIso8601(at.toUtc()));
  // The caller learns of a failed write only through this exception; the report then still counts
  // as undelivered at the next check.
  if (!outcome) throw std::runtime_error(outcome.error);
}

bool WeeklyReportService::shouldDeliver(const WeeklyReport& report) {
  const auto last = store_->lastDeliveredAt();
  // The reason for a missing time plays no part: a damaged file makes the report due just as a
  // missing one does. The comparison is strict, so a period starting exactly at the stored time is
  // not yet due.
  return !last || *last < report.periodStart;
}

void WeeklyReportService::markDelivered(const WeeklyReport& report) {
  store_->markDelivered(report.periodEnd);
}

std::filesystem::path WeeklyReportService::exportReport(const WeeklyReport& report,
                                                        const std::filesystem::path& folder) {
  std::error_code error;
  // An existing folder sets no error, so exporting again into the same folder is fine.
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("Could not create " + pathToUtf8(folder) + ": " + error.message());
  }
  const std::filesystem::path markdown = folder / (report.baseName() + ".md");
  const std::filesystem::path html = folder / (report.baseName() + ".html");
  for (const auto& [path, text] :
       {std::pair{markdown, report.toMarkdown()},
        std::pair{html, ReportHtmlRenderer::weeklyReportToHtml(report)}}) {
    // The first failure ends the export; files written before it stay in place.
    const auto outcome = writeFileAtomically(path, text);
    if (!outcome)
      throw std::runtime_error("Could not write " + pathToUtf8(path) + ": " + outcome.error);
  }
  return markdown;
}

}  // namespace lanternwick
