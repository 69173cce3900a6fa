#pragma once

#include <optional>
#include <string>

#include "app/features/reports/evidence_report.h"
#include "app/features/reports/report_brand.h"
#include "app/features/reports/report_logo.h"
#include "app/features/reports/weekly_report.h"

namespace lanternwick {

// The evidence report (and the weekly report) as one self-contained HTML page: inline style, every
// outside text escaped, and a content policy that lets the page load nothing but its embedded logo.
// A brand logo appears only when its image is given embedded; the brand's address is never fetched.
class ReportHtmlRenderer {
 public:
  static std::string evidenceReportToHtml(const EvidenceReport& report,
                                          const std::optional<ReportBrand>& brand = std::nullopt,
                                          const std::optional<ReportLogo>& logo = std::nullopt);
  // The weekly report in the same page shell: title, a preliminary note under three tests, the
  // period and the facts.
  static std::string weeklyReportToHtml(const WeeklyReport& report);
  static std::string escape(const std::string& text);
};

}  // namespace lanternwick
