/*
 * Writes a weekly report as Markdown and builds its base file name. toMarkdown collects the text
 * line by line, passing dates through localDateText and measured figures through weeklyOneDecimal.
 * baseName uses the same date helper, so the period in the text and the dates in the name agree.
 */
#include "app/features/reports/weekly_report.h"

#include <cstdio>
#include <ctime>

namespace lanternwick {

std::string localDateText(const DateTime& time) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.instant.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The date follows the computer's time zone: 23:30 UTC is already the next day at UTC+1.
  // localtime_r fills the caller's own struct, so no static buffer is shared between calls.
  localtime_r(&t, &local);
  char buffer[48];
  // tm_year counts from 1900 and tm_mon from 0, so 9 March 2025 is held as 125, 2 and 9 and comes
  // out as 2025-03-09.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buffer;
}

std::string weeklyOneDecimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

std::string WeeklyReport::mostCommonGradeLabel() const {
  return std::string(bufferbloatGradeLabel(mostCommonGrade));
}

std::string WeeklyReport::toMarkdown() const {
  std::string text;
  // Each call ends its text with a newline, so an empty string makes the blank line that sets
  // Markdown blocks apart.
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

std::string WeeklyReport::baseName() const {
  return "lanternwick-weekly_" + localDateText(periodStart) + "_to_" + localDateText(periodEnd);
}

}  // namespace lanternwick
