#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/features/reports/evidence_report.h"
#include "app/features/reports/report_brand.h"
#include "app/features/reports/report_logo.h"

namespace lanternwick {

enum class ReportFormat { markdown, csv, html };

struct ExportedReport {
  std::vector<std::string> files;  // in the order of the requested formats
  std::string directory;
};

// A failed export, with the sentence shown to the user.
class ReportExportException : public std::runtime_error {
 public:
  explicit ReportExportException(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// The user's folders an export may go to; the caller fills in what the system reports.
struct ReportUserFolders {
  std::optional<std::filesystem::path> downloads;
  std::optional<std::filesystem::path> documents;
};

// Downloads, else Documents; none when the system reports neither.
std::optional<std::filesystem::path> reportExportFolder(const ReportUserFolders& folders);

// Writes one evidence report into a folder as Markdown, CSV and/or HTML, each file through a
// ".tmp" sibling and a rename so a reader never sees half a file.
class ReportExportService {
 public:
  ExportedReport exportReport(const EvidenceReport& report, const std::filesystem::path& directory,
                              const std::optional<ReportBrand>& brand = std::nullopt,
                              const std::optional<ReportLogo>& logo = std::nullopt,
                              const std::vector<ReportFormat>& formats = {
                                  ReportFormat::markdown, ReportFormat::csv,
                                  ReportFormat::html}) const;

  // "lanternwick-report_[<provider slug>_]<first day>_to_<last day>", without extension.
  static std::string fileNameFor(const EvidenceReport& report);
};

}  // namespace lanternwick
