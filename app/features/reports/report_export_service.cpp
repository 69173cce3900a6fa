/*
 * Writes an evidence report to disk in the requested formats and tells the caller where the files
 * went. exportReport creates the folder, builds one base name from provider and period, then
 * renders and writes each format in turn. Failures to create the folder or write a file surface as
 * ReportExportException, and files written before a failure stay in place.
 */
#include "app/features/reports/report_export_service.h"

#include <cctype>
#include <system_error>

#include "app/core/atomic_file_writer.h"
#include "app/core/path_text.h"
#include "app/features/reports/report_html_renderer.h"

namespace lanternwick {
namespace {

// Lower-cases ASCII letters and digits and turns each run of other bytes between them into one
// '-': "Example Net (UK)" gives "example-net-uk". Leading and trailing runs leave nothing, and a
// provider without any letter or digit yields no slug.
std::optional<std::string> exportSlug(const std::optional<std::string>& isp) {
  if (!isp) return std::nullopt;
  std::string slug;
  bool gap = false;
  for (const char raw : *isp) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !slug.empty()) slug += '-';
      gap = false;
      slug += c;
    } else {
      gap = true;
    }
  }
  if (slug.empty()) return std::nullopt;
  // Only ASCII is left here, so a cut at 40 bytes cannot split a character.
  if (slug.size() > 40) slug.resize(40);
  return slug;
}

std::string exportReason(const std::error_code& error) {
  const std::string message = error.message();
  return message.empty() ? "unknown error" : message;
}

// Replaced whole through a temporary of this write alone, never written through a link at the
// file's name or at a temporary's.
void exportWriteFile(const std::filesystem::path& path, const std::string& content) {
  const auto outcome = AtomicFileWriter().write(path, content);
  if (!outcome) {
    throw ReportExportException("Could not write " + pathToUtf8(path) + ": " + outcome.error);
  }
}

}  // namespace

// An empty path counts as not reported and falls through to the next choice.
std::optional<std::filesystem::path> reportExportFolder(const ReportUserFolders& folders) {
  if (folders.downloads && !folders.downloads->empty()) return folders.downloads;
  if (folders.documents && !folders.documents->empty()) return folders.documents;
  return std::nullopt;
}

// Depends only on the provider and the two dates, so a repeated export of the same period into the
// same folder replaces the earlier files.
std::string ReportExportService::fileNameFor(const EvidenceReport& report) {
  std::string name = "lanternwick-report_";
  if (const auto slug = exportSlug(report.isp)) name += *slug + "_";
  return name + reportDate(report.from) + "_to_" + reportDate(report.to);
}

ExportedReport ReportExportService::exportReport(const EvidenceReport& report,
                                                 const std::filesystem::path& directory,
                                                 const std::optional<ReportBrand>& brand,
                                                 const std::optional<ReportLogo>& logo,
                                                 const std::vector<ReportFormat>& formats) const {
  if (formats.empty()) throw ReportExportException("No formats were requested.");
  // The error_code overload reports failure without throwing, which lets the user get a
  // ReportExportException instead; an existing folder is no error.
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    throw ReportExportException("Could not create " + pathToUtf8(directory) + ": " +
                                exportReason(error));
  }
  ExportedReport exported;
  exported.directory = pathToUtf8(directory);
  const std::string base = fileNameFor(report);
  for (const auto format : formats) {
    std::string extension;
    std::string content;
    // The brand reaches Markdown and HTML, the logo only HTML, and CSV gets neither. A new
    // ReportFormat needs its own case, or extension and content stay empty.
    switch (format) {
      case ReportFormat::markdown:
        extension = "md";
        content = report.toMarkdown(brand);
        break;
      case ReportFormat::csv:
        extension = "csv";
        content = report.toCsv();
        break;
      case ReportFormat::html:
        extension = "html";
        content = ReportHtmlRenderer::evidenceReportToHtml(report, brand, logo);
        break;
    }
    const std::filesystem::path path = directory / pathFromUtf8(base + "." + extension);
    exportWriteFile(path, content);
    exported.files.push_back(pathToUtf8(path));
  }
  return exported;
}

}  // namespace lanternwick
