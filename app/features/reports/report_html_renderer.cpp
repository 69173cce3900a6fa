/*
 * Builds the evidence report and the weekly report as complete HTML pages held in a string. Each
 * of the two report functions collects its body line by line in an HtmlLines, in reading order,
 * and passes it with the title to htmlPage, which adds the head, the style sheet and the content
 * policy. Helpers that take plain text escape it themselves, while add() takes finished markup, so
 * a caller of add() must escape outside text first.
 */
#include "app/features/reports/report_html_renderer.h"

#include <vector>

namespace lanternwick {
namespace {

// Goes into the page unescaped, so it must not hold a closing style tag. Class names here must
// match those set by the code below: meta, brand-logo, facts and footer.
constexpr const char* htmlStyleSheet = R"(:root { color-scheme: light; }
*, *::before, *::after { box-sizing: border-box; }
body { font-family: "Segoe UI", system-ui, -apple-system, "Helvetica Neue", Arial, sans-serif; color: #1a1a1a; background: #ffffff; max-width: 860px; margin: 0 auto; padding: 2rem 1.5rem 4rem; line-height: 1.5; }
h1 { font-size: 1.6rem; margin-bottom: 0.25rem; }
h2 { font-size: 1.15rem; margin-top: 2rem; border-bottom: 1px solid #d0d0d0; }
.meta { color: #555555; }
.brand-logo { max-height: 48px; max-width: 260px; }
ul.facts { list-style: none; padding-left: 0; }
ul.facts strong { display: inline-block; min-width: 9rem; }
table { border-collapse: collapse; width: 100%; font-size: 0.92rem; }
th, td { border: 1px solid #d0d0d0; padding: 0.4rem 0.6rem; text-align: right; }
th:first-child, td:first-child { text-align: left; }
th { background: #f2f2f2; }
tbody tr:nth-child(even) { background: #fafafa; }
.footer { font-size: 0.8rem; color: #777777; margin-top: 2.5rem; }
@media print { body { padding: 0; max-width: none; } h2 { break-after: avoid; } tr { break-inside: avoid; } })";

// Collects the page body, one line per add() in call order. Text passed to the methods other than
// add() must arrive unescaped, or an ampersand would be escaped twice.
class HtmlLines {
 public:
  void add(const std::string& line) { text_ += line + "\n"; }
  void heading2(const std::string& text) {
    add("<h2>" + ReportHtmlRenderer::escape(text) + "</h2>");
  }
  // cssClass goes into the attribute as it stands, so pass only fixed names; empty means no class
  // attribute.
  void paragraph(const std::string& text, const std::string& cssClass = {}) {
    add((cssClass.empty() ? "<p>" : "<p class=\"" + cssClass + "\">") +
        ReportHtmlRenderer::escape(text) + "</p>");
  }
  void facts(const std::vector<std::pair<std::string, std::string>>& items) {
    add("<ul class=\"facts\">");
    for (const auto& [label, value] : items) {
      add("<li><strong>" + ReportHtmlRenderer::escape(label) + "</strong> " +
          ReportHtmlRenderer::escape(value) + "</li>");
    }
    add("</ul>");
  }
  // The tag is used for both ends of each cell and is not escaped: "td" for data, "th" for
  // headings.
  void row(const std::vector<std::string>& cells, const char* tag = "td") {
    std::string line = "<tr>";
    for (const auto& cell : cells) {
      line += std::string("<") + tag + ">" + ReportHtmlRenderer::escape(cell) + "</" + tag + ">";
    }
    add(line + "</tr>");
  }
  // Gives five cells in the order of the Results heading row: label, median, p95, best, worst.
  // Change both together.
  void statRow(const std::string& label, const EvidenceStat& stat, int decimals = 1) {
    row({label, reportNumber(stat.median, decimals), reportNumber(stat.p95, decimals),
         reportNumber(stat.best, decimals), reportNumber(stat.worst, decimals)});
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The body is inserted as markup, the title as plain text that is escaped here. The policy blocks
// everything by default; 'unsafe-inline' is needed for the style block and data: for the embedded
// logo, so an external image, font or script would not load.
std::string htmlPage(const std::string& body, const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "img-src data:; style-src 'unsafe-inline'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" +
         ReportHtmlRenderer::escape(title) + "</title>\n<style>\n" + htmlStyleSheet +
         "\n</style>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
}

}  // namespace

// Fits element text and quoted attribute values, since both quote marks are replaced. Each input
// character is read once, so the '&' of an inserted entity is not escaped again: "R&D" becomes
// "R&amp;D". The bytes of non-ASCII UTF-8 characters match no case and pass unchanged.
std::string ReportHtmlRenderer::escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ReportHtmlRenderer::evidenceReportToHtml(const EvidenceReport& report,
                                                     const std::optional<ReportBrand>& brand,
                                                     const std::optional<ReportLogo>& logo) {
  // Kept unescaped because it is used twice, in the heading and by htmlPage, and each escapes its
  // own copy.
  const std::string title = brand ? brand->name() + " connection performance report"
                                  : std::string("Connection performance report");
  HtmlLines html;
  html.add("<h1>" + escape(title) + "</h1>");
  html.paragraph("Generated " + reportDateTime(report.generatedAt) + " by Lanternwick.", "meta");
  // The logo needs a brand too, as its alt text comes from the brand name; a logo given alone is
  // left out. The brand's logoUrl is not read.
  if (brand && logo) {
    html.add("<img class=\"brand-logo\" src=\"" + escape(logo->dataAddress()) + "\" alt=\"" +
             escape(brand->name() + " logo") + "\">");
  }

  html.heading2("Connection under test");
  std::vector<std::pair<std::string, std::string>> facts;
  // Provider, network and location are optional and lose their whole line when unset; the other
  // facts are always listed.
  if (report.isp) facts.emplace_back("Provider", *report.isp);
  if (report.asn) facts.emplace_back("Network (ASN)", "AS" + std::to_string(*report.asn));
  if (report.location) facts.emplace_back("Location", *report.location);
  facts.emplace_back("Period", reportDateTime(report.from) + " to " + reportDateTime(report.to));
  facts.emplace_back("Duration", std::to_string(report.periodWholeDays()) + " days");
  facts.emplace_back("Measurements", std::to_string(report.samples));
  html.facts(facts);

  html.heading2("Results");
  if (report.preliminary()) {
    html.paragraph("* Preliminary summary; more measurements can change these values.");
  }
  html.add("<table>");
  html.add("<thead>");
  html.row({"Measurement", "Typical (median)", "Worst 5% (p95)", "Best", "Worst"}, "th");
  html.add("</thead>");
  html.add("<tbody>");
  html.statRow("Download (Mbps)", report.download);
  html.statRow("Upload (Mbps)", report.upload);
  html.statRow("Idle latency (ms)", report.idleLatency);
  html.statRow("Added latency under load (ms)", report.latencyIncrease);
  // Loss is shown with two decimals, as in the measurements table, while the other figures use
  // one.
  html.statRow("Packet loss (%)", report.packetLoss, 2);
  html.add("</tbody>");
  html.add("</table>");

  html.heading2("Responsiveness under load");
  html.paragraph(
      "Grade reflects how much latency rose while the connection was saturated — the "
      "effect that causes calls and games to stutter while something else is "
      "downloading.");
  html.facts(evidenceGradeLines(report));

  html.heading2("Observations");
  html.add("<ul class=\"facts\">");
  for (const auto& observation : evidenceObservations(report))
    html.add("<li>" + escape(observation) + "</li>");
  html.add("</ul>");

  // The section and its heading are left out when ecnReportSection returns nothing. Column titles
  // and rows both come from it, and row() does not check that their lengths agree.
  if (const auto ecn = ecnReportSection(report.ecnChecks)) {
    html.heading2("ECN marking");
    html.paragraph(ecn->intro);
    html.add("<ul>");
    for (const auto& summary : ecn->summaries) html.add("<li>" + escape(summary) + "</li>");
    html.add("</ul>");
    html.add("<table>");
    html.row(ecn->columns, "th");
    for (const auto& row : ecn->rows) html.row(row);
    html.add("</table>");
    html.paragraph(ecn->note);
  }

  html.heading2("Method");
  html.paragraph(
      "Each measurement runs a throughput test in both directions and samples "
      "round-trip latency while idle and while the connection is saturated. Figures "
      "describe the path between this device and Lanternwick’s test server at the "
      "times listed; they do not isolate which segment of that path is responsible, "
      "and local Wi-Fi conditions may contribute. Individual measurements are listed "
      "below so they can be checked independently.");

  html.heading2("Measurements");
  html.add("<table>");
  html.add("<thead>");
  // Seven headings, matched by position with the seven cells built for each result below, so a new
  // column needs both.
  html.row(
      {"Time", "Down (Mbps)", "Up (Mbps)", "Idle (ms)", "Under load (+ms)", "Loss (%)", "Grade"},
      "th");
  html.add("</thead>");
  html.add("<tbody>");
  // One row per result in the order the report holds them, without sorting or filtering.
  for (const auto& r : report.results) {
    html.row({reportDateTime(r.timestamp), reportNumber(r.downloadMbps, 1),
              reportNumber(r.uploadMbps, 1), reportNumber(r.idleLatencyMs, 1),
              reportNumber(r.latencyIncreaseMs(), 1), reportNumber(r.packetLossPercent, 2),
              std::string(bufferbloatGradeLabel(r.bufferbloatGrade()))});
  }
  html.add("</tbody>");
  html.add("</table>");
  html.paragraph(
      "Produced by Lanternwick. Numbers describe the device this report was generated "
      "on and do not, by themselves, prove the cause of any slowdown.",
      "footer");
  return htmlPage(html.text(), title);
}

// Takes no brand or logo, so the title is fixed. Typical values go through weeklyOneDecimal, and
// their units are added here.
std::string ReportHtmlRenderer::weeklyReportToHtml(const WeeklyReport& report) {
  const std::string title = "Lanternwick weekly network report";
  HtmlLines html;
  html.add("<h1>" + escape(title) + "</h1>");
  if (report.preliminary()) {
    html.paragraph("* Preliminary: more comparable measurements increase confidence.");
  }
  html.paragraph(
      "Period: " + localDateText(report.periodStart) + " to " + localDateText(report.periodEnd),
      "meta");
  html.facts({
      {"Tests completed", std::to_string(report.tests)},
      {"Typical download", weeklyOneDecimal(report.typicalDownloadMbps) + " Mbps"},
      {"Typical upload", weeklyOneDecimal(report.typicalUploadMbps) + " Mbps"},
      {"Typical idle latency", weeklyOneDecimal(report.typicalIdleLatencyMs) + " ms"},
      {"Most common bufferbloat grade", report.mostCommonGradeLabel()},
      {"Tests with packet loss", std::to_string(report.testsWithPacketLoss)},
      {"Recorded incidents", std::to_string(report.incidents)},
      {"Network changes", std::to_string(report.networkChanges)},
  });
  return htmlPage(html.text(), title);
}

}  // namespace lanternwick
