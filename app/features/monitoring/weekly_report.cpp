/*
 * Sums up seven days of connection tests, incidents and network changes, writes the sum as
 * Markdown and HTML, and remembers in a small text file how far the last delivered report reached.
 * WeeklyReport::from fills the fields that the two writers and baseName later read. The service
 * holds a report back until its period starts after the stored time. Exporting does not touch that
 * time, so the caller has to call markDelivered itself once a report is out.
 */
#include "app/features/monitoring/weekly_report.h"

#include "app/core/atomic_file_writer.h"
#include "app/core/private_folder.h"
#include "app/core/tolerant_json_reader.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>

namespace lanternwick {

namespace {

// Rounds to one decimal, so 93.46 reads "93.5"; text longer than the buffer is cut by snprintf,
// never written past its end.
std::string weeklyOneDecimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace

// Works from the instant alone, so a UTC time near midnight can read as the neighbouring day in
// the local zone.
std::string localDateText(const DateTime& time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           time.instant.time_since_epoch())
                           .count();
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  // Large enough for three ints of any size: 11 characters each, two dashes and the end mark make
  // 36.
  char buffer[48];
  // std::tm counts years from 1900 and months from 0: March 2024 is held as 124 and 2 and reads
  // "2024-03".
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buffer;
}

// Goes over the text once, so the "&" of an added entity is not escaped again: "<b>" becomes
// "&lt;b&gt;". Both quote marks are covered, which lets the result stand inside an attribute value
// too. Other bytes pass through unchanged, UTF-8 sequences included.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string WeeklyReport::mostCommonGradeLabel() const {
  return std::string(bufferbloatGradeLabel(mostCommonGrade));
}

std::optional<WeeklyReport> WeeklyReport::from(
    const std::vector<ConnectionTestResult>& history,
    const std::vector<std::shared_ptr<const Incident>>& incidents,
    const std::vector<NetworkChangeNotice>& networkChanges, const DateTime& now) {
  WeeklyReport report;
  report.periodEnd = now.toLocal();
  // 604800 seconds are 7 x 24 hours, not seven calendar days: across a clock change the start
  // falls an hour earlier or later on the local clock.
  report.periodStart = DateTime{now.instant - std::chrono::seconds(604800), false};
  // Both ends belong to the period: a test at exactly `now` or exactly 604800 seconds before it
  // counts. The lambda reads the report's fields by reference, so both ends must be set before its
  // first call.
  auto inPeriod = [&report](const DateTime& t) {
    return !(t < report.periodStart) && !(report.periodEnd < t);
  };
  std::vector<double> download, upload, idle;
  std::map<int, int> grades;
  for (const auto& result : history) {
    if (!inPeriod(result.timestamp)) continue;
    ++report.tests;
    download.push_back(result.downloadMbps);
    upload.push_back(result.uploadMbps);
    idle.push_back(result.idleLatencyMs);
    ++grades[static_cast<int>(result.bufferbloatGrade())];
    if (result.packetLossPercent > 0) ++report.testsWithPacketLoss;
  }
  // Incidents and network changes alone make no report. Past this point `grades` holds at least
  // one entry, so `best` cannot stay -1 and the cast below gets a real grade.
  if (report.tests == 0) return std::nullopt;
  int best = -1;
  for (const auto& [grade, count] : grades) {  // ascending: a tie keeps the better grade
    // With counts {0: 2, 1: 3, 2: 3}, `best` goes from 0 to 1 because 3 > 2, and stays there
    // because 3 > 3 is false. The lookup finds a key already visited, so it adds nothing to the
    // map during the loop.
    if (best < 0 || count > grades[best]) best = grade;
  }
  report.mostCommonGrade = static_cast<BufferbloatGrade>(best);
  report.typicalDownloadMbps = medianOrZero(download);
  report.typicalUploadMbps = medianOrZero(upload);
  report.typicalIdleLatencyMs = medianOrZero(idle);
  // An incident counts by its start: one that began before the period and lasted into it is left
  // out. The pointers are followed unchecked, so the list must hold no null.
  for (const auto& incident : incidents) report.incidents += inPeriod(incident->startedAt) ? 1 : 0;
  for (const auto& notice : networkChanges) report.networkChanges += inPeriod(notice.at) ? 1 : 0;
  return report;
}

std::string WeeklyReport::toMarkdown() const {
  std::string text;
  auto line = [&text](const std::string& s) { text += s + "\n"; };
  line("# Lanternwick weekly network report");
  line("");
  line("Period: " + localDateText(periodStart) + " to " + localDateText(periodEnd));
  line("");
  line("- Tests completed: " + std::to_string(tests));
  line(preliminary() ? "* Preliminary summary; more measurements can change these values." : "");
  line("- Typical download: " + weeklyOneDecimal(typicalDownloadMbps) + " Mbps");
  line("- Typical upload: " + weeklyOneDecimal(typicalUploadMbps) + " Mbps");
  line("- Typical idle latency: " + weeklyOneDecimal(typicalIdleLatencyMs) + " ms");
  line("- Most common bufferbloat grade: " + mostCommonGradeLabel());
  line("- Tests with packet loss: " + std::to_string(testsWithPacketLoss));
  line("- Recorded incidents: " + std::to_string(incidents));
  line("- Network changes: " + std::to_string(networkChanges));
  return text;
}

std::string WeeklyReport::toHtml() const {
  const std::string period = localDateText(periodStart) + " to " + localDateText(periodEnd);
  // The size must match the rows. A row too many does not compile, but a row too few leaves a null
  // name, from which escapeHtml's std::string argument cannot be built.
  const std::array<std::pair<const char*, std::string>, 8> facts{{
      {"Tests completed", std::to_string(tests)},
      {"Typical download", weeklyOneDecimal(typicalDownloadMbps) + " Mbps"},
      {"Typical upload", weeklyOneDecimal(typicalUploadMbps) + " Mbps"},
      {"Typical idle latency", weeklyOneDecimal(typicalIdleLatencyMs) + " ms"},
      {"Most common bufferbloat grade", mostCommonGradeLabel()},
      {"Tests with packet loss", std::to_string(testsWithPacketLoss)},
      {"Recorded incidents", std::to_string(incidents)},
      {"Network changes", std::to_string(networkChanges)},
  }};
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Lanternwick weekly network report</title>\n"
      "<style>body{font-family:sans-serif;max-width:40em;margin:2em auto;color:#1b1b1b}"
      "dt{font-weight:600}dd{margin:0 0 .6em 0}.note{color:#8a5a00}</style>\n"
      "</head>\n<body>\n<h1>Lanternwick weekly network report</h1>\n<p>Period: " +
      escapeHtml(period) + "</p>\n";
  if (preliminary()) {
    html += "<p class=\"note\">Preliminary summary; more measurements can change these "
            "values.</p>\n";
  }
  html += "<dl>\n";
  for (const auto& [name, value] : facts) {
    html += "<dt>" + escapeHtml(name) + "</dt><dd>" + escapeHtml(value) + "</dd>\n";
  }
  html += "</dl>\n</body>\n</html>\n";
  return html;
}

// Holds dates only, so two reports made on the same local day share one name.
std::string WeeklyReport::baseName() const {
  return "lanternwick-weekly_" + localDateText(periodStart) + "_to_" + localDateText(periodEnd);
}

FileWeeklyReportDeliveryStore::FileWeeklyReportDeliveryStore(std::filesystem::path folder)
    : path_(folder / "weekly-report-delivery.txt") {}

// Gives none for a file that could not be read, for one with only blanks and for text that is not
// a time. shouldDeliver takes each of these as "never delivered".
std::optional<DateTime> FileWeeklyReportDeliveryStore::lastDeliveredAt() {
  const auto text = readFileCapped(path_, 4096);
  if (!text) return std::nullopt;
  const auto first = text->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  // The length runs from the first to the last non-blank character: for " abc\n" these are 1 and
  // 3, which gives 3.
  return parseIso8601(text->substr(first, text->find_last_not_of(" \t\r\n") - first + 1));
}

void FileWeeklyReportDeliveryStore::markDelivered(const DateTime& at) {
  // The constructor only builds the path, so the folder has to be made ready here before the
  // write. An empty text means that this worked.
  const std::string problem = ensurePrivateFolder(path_.parent_path());
  if (!problem.empty()) throw std::runtime_error(problem);
  const auto outcome = writeFileAtomically(path_, formatIso8601(at.toUtc()));
  if (!outcome) throw std::runtime_error(outcome.error);
}

bool WeeklyReportService::shouldDeliver(const WeeklyReport& report) {
  const auto last = store_->lastDeliveredAt();
  // A report is due once its period starts after the end of the last delivered one. After a
  // delivery up to 8 March 09:00 UTC, a report made on 15 March at 09:00 starts exactly there and
  // still waits; one made a second later is due.
  return !last || *last < report.periodStart;
}

void WeeklyReportService::markDelivered(const WeeklyReport& report) {
  // Stores the end of the reported period, not the time of this call, because shouldDeliver
  // compares it with the start of a later period.
  store_->markDelivered(report.periodEnd);
}

std::filesystem::path WeeklyReportService::exportReport(const WeeklyReport& report,
                                                        const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("Could not create " + folder.string() + ": " + error.message());
  }
  const std::filesystem::path markdown = folder / (report.baseName() + ".md");
  const std::filesystem::path html = folder / (report.baseName() + ".html");
  // Both texts are built before the first write. The files are then written one by one, so when
  // the HTML fails, the Markdown file is already in the folder.
  for (const auto& [path, text] : {std::pair{markdown, report.toMarkdown()},
                                   std::pair{html, report.toHtml()}}) {
    const auto outcome = writeFileAtomically(path, text);
    if (!outcome) throw std::runtime_error("Could not write " + path.string() + ": " + outcome.error);
  }
  return markdown;
}

}  // namespace lanternwick
