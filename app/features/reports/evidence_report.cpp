/*
 * Condenses a list of connection tests into summary statistics and writes them out as Markdown or
 * CSV. `fromHistory` does the gathering: it filters and sorts the tests, then fills the figures
 * that the other members read. ECN checks are not part of the history, so they are attached to a
 * copy with `withEcnChecks` before `toMarkdown` is called. Observations and grade lines are worked
 * out from the finished report when asked for, and measured values pass through `reportNumber` so
 * they are rounded alike.
 */
#include "app/features/reports/evidence_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/core/rounding.h"

namespace lanternwick {
namespace {

// Best grade first. `evidenceGradeLines` walks this array rather than the map, so a grade missing
// here would be missing from the report as well.
constexpr BufferbloatGrade evidenceGradeOrder[] = {BufferbloatGrade::aPlus, BufferbloatGrade::a,
                                                   BufferbloatGrade::b,     BufferbloatGrade::c,
                                                   BufferbloatGrade::d,     BufferbloatGrade::f};

// The value at the index nearest (n - 1) x q of the sorted values.
double evidencePercentile(const std::vector<double>& sorted, double q) {
  // Picks an existing value and does not interpolate. With 20 values and q = 0.95, 19 x 0.95 =
  // 18.05 gives index 18, the second largest; with 3 values, 1.9 gives index 2, the largest. The
  // list must not be empty, because `size() - 1` would wrap around; `EvidenceStat::from` returns
  // before that can happen.
  const auto index =
      static_cast<std::size_t>(roundHalfAwayFromZero(static_cast<double>(sorted.size() - 1) * q));
  return sorted[std::min(index, sorted.size() - 1)];
}

std::tm evidenceFields(const DateTime& time) {
  // `floor` goes to the earlier second for instants before 1970 too, where a plain cast would
  // round towards zero: -0.5 s becomes -1, not 0.
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(time.instant).time_since_epoch().count();
  const auto t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  // The `_r` forms fill the local `fields` instead of a static buffer shared by the whole process.
  if (time.isUtc) {
    gmtime_r(&t, &fields);
  } else {
    localtime_r(&t, &fields);
  }
  return fields;
}

// Spreadsheets run a cell that starts with one of these as a formula; a leading apostrophe
// makes it plain text.
std::string evidenceCsvText(const std::string& text) {
  std::string cell = text;
  if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@')) {
    cell.insert(cell.begin(), '\'');
  }
  // Each cell is quoted and inner quotes are doubled, so commas and line breaks in the text stay
  // within one cell. The text =a"b first gains its apostrophe and ends up as "'=a""b".
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The order median, p95, best, worst must match the header of the results table in `toMarkdown`.
std::string evidenceStatRow(const std::string& label, const EvidenceStat& stat, int decimals) {
  return "| " + label + " | " + reportNumber(stat.median, decimals) + " | " +
         reportNumber(stat.p95, decimals) + " | " + reportNumber(stat.best, decimals) + " | " +
         reportNumber(stat.worst, decimals) + " |";
}

}  // namespace

std::string reportDate(const DateTime& time) {
  const std::tm f = evidenceFields(time);
  char buffer[64];
  // `tm_year` counts from 1900 and `tm_mon` from 0, hence the two corrections.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
  return buffer;
}

std::string reportDateTime(const DateTime& time) {
  const std::tm f = evidenceFields(time);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " %02d:%02d", f.tm_hour, f.tm_min);
  return reportDate(time) + buffer;
}

std::string reportNumber(double value, int decimals) {
  // The C library may spell this "nan" or "-nan", so the text is fixed here.
  if (std::isnan(value)) return "NaN";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  // Tests the rounded text, not the value: with one decimal, -0.04 prints as "-0.0" and becomes
  // "0.0", while -0.06 prints as "-0.1" and keeps its sign.
  if (text == "-0" || text.find_first_not_of("-0.") == std::string::npos) {
    if (text.front() == '-') text.erase(text.begin());  // no "-0.0" for a tiny negative
  }
  return text;
}

EvidenceStat EvidenceStat::from(std::vector<double> values, bool higherIsBetter) {
  // An empty list gives zeros throughout, and the code below may rely on at least one value.
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  EvidenceStat stat;
  // An even count averages the two middle values: 10, 20, 30, 40 gives 25.
  stat.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  stat.p95 = evidencePercentile(values, 0.95);
  // The sort is ascending in both cases; the flag only swaps the ends. For 10, 20, 30 a speed has
  // best 30 and worst 10, a latency best 10 and worst 30.
  stat.best = higherIsBetter ? values.back() : values.front();
  stat.worst = higherIsBetter ? values.front() : values.back();
  return stat;
}

std::optional<EvidenceReport> EvidenceReport::fromHistory(
    const std::vector<ConnectionTestResult>& results, const DateTime& now,
    std::optional<DateTime> since) {
  std::vector<ConnectionTestResult> kept;
  for (const auto& result : results) {
    if (!since || !(result.timestamp < *since)) kept.push_back(result);
  }
  if (kept.empty()) return std::nullopt;
  // `from`, `to` and the "newest first" walk below depend on this order. The sort is stable, so
  // tests with equal timestamps keep their order from the history.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });

  EvidenceReport report;
  for (const auto& result : kept) ++report.gradeCounts[result.bufferbloatGrade()];
  bool locationFound = false;
  // Walks from the newest test back, so provider, ASN and location each come from the latest test
  // that has them, which may be three different tests.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!report.isp && it->context.isp) report.isp = it->context.isp;
    if (!report.asn && it->context.asn) report.asn = it->context.asn;
    // The location is taken whole from a single test, so a city is never paired with another
    // test's country. Missing or empty parts are skipped without a stray comma: city "Oslo", no
    // region and country "Norway" give "Oslo, Norway".
    if (!locationFound) {
      std::string joined;
      for (const auto* part : {&it->context.city, &it->context.region, &it->context.country}) {
        if (!*part || (*part)->empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += **part;
      }
      if (!joined.empty()) {
        report.location = joined;
        locationFound = true;
      }
    }
    if (report.isp && report.asn && locationFound) break;
  }
  report.generatedAt = now;
  report.from = kept.front().timestamp;
  report.to = kept.back().timestamp;
  report.samples = static_cast<int>(kept.size());
  std::vector<double> down, up, idle, increase, loss;
  for (const auto& result : kept) {
    down.push_back(result.downloadMbps);
    up.push_back(result.uploadMbps);
    idle.push_back(result.idleLatencyMs);
    increase.push_back(result.latencyIncreaseMs());
    loss.push_back(result.packetLossPercent);
  }
  // Only the two speeds count higher as better; the latencies and the loss use the default.
  report.download = EvidenceStat::from(down, true);
  report.upload = EvidenceStat::from(up, true);
  report.idleLatency = EvidenceStat::from(idle);
  report.latencyIncrease = EvidenceStat::from(increase);
  report.packetLoss = EvidenceStat::from(loss);
  // Moved last, because `kept` is read by everything above and holds nothing usable afterwards.
  report.results = std::move(kept);
  return report;
}

int EvidenceReport::periodWholeDays() const {
  // The cast drops the part day: 47 hours count as 1 day, 23 hours as 0.
  return static_cast<int>(std::chrono::duration_cast<std::chrono::days>(period()).count());
}

int EvidenceReport::testsWithPacketLoss() const {
  return static_cast<int>(std::count_if(results.begin(), results.end(),
                                        [](const auto& r) { return r.packetLossPercent > 0; }));
}

double EvidenceReport::shareBelow() const {
  // Without tests the division at the end would be 0 / 0.
  if (results.empty()) return 0;
  // The limit is half the median and itself does not count as below. For downloads of 10, 100, 100
  // and 100 the median is 100, the limit 50 and the share 0.25.
  const double half = download.median / 2;
  const auto below = std::count_if(results.begin(), results.end(),
                                   [half](const auto& r) { return r.downloadMbps < half; });
  return static_cast<double>(below) / static_cast<double>(results.size());
}

std::vector<std::string> evidenceObservations(const EvidenceReport& report) {
  std::vector<std::string> lines;
  if (report.shareBelow() > 0) {
    lines.push_back(reportNumber(report.shareBelow() * 100, 0) +
                    "% of tests returned less than half the typical download speed.");
  }
  if (report.testsWithPacketLoss() > 0) {
    lines.push_back(std::to_string(report.testsWithPacketLoss()) + " of " +
                    std::to_string(report.samples) + " tests recorded packet loss.");
  }
  if (report.latencyIncrease.p95 >= 100) {
    lines.push_back("In the worst 5% of tests, latency rose by " +
                    reportNumber(report.latencyIncrease.p95, 0) + "ms under load.");
  }
  // The fallback appears only when none of the three checks added a line, so callers get at least
  // one line.
  if (lines.empty())
    lines.emplace_back("No sustained degradation was recorded during this period.");
  return lines;
}

std::vector<std::pair<std::string, std::string>> evidenceGradeLines(const EvidenceReport& report) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto grade : evidenceGradeOrder) {
    const auto found = report.gradeCounts.find(grade);
    if (found == report.gradeCounts.end() || found->second == 0) continue;
    // The factor 100.0 makes the division floating-point, so 3 of 4 gives 75 and not 0. A count
    // above zero implies `samples` is above zero in a report built by `fromHistory`.
    lines.emplace_back("Grade " + std::string(bufferbloatGradeLabel(grade)),
                       std::to_string(found->second) + " of " + std::to_string(report.samples) +
                           " tests (" + reportNumber(found->second * 100.0 / report.samples, 0) +
                           "%)");
  }
  return lines;
}

EvidenceReport EvidenceReport::withEcnChecks(
    const std::vector<std::optional<EcnPathResult>>& checks) const {
  EvidenceReport copy = *this;
  // Checks already attached are replaced, not added to.
  copy.ecnChecks.clear();
  for (const auto& check : checks) {
    if (check) copy.ecnChecks.push_back(*check);
  }
  return copy;
}

std::string EvidenceReport::toMarkdown(const std::optional<ReportBrand>& brand) const {
  std::string text;
  // Adds the line break itself, so `line("")` writes the blank line that Markdown needs to set
  // headings, lists and tables apart.
  const auto line = [&text](const std::string& value) { text += value + "\n"; };
  line("# " + (brand ? brand->name() + " connection performance report"
                     : std::string("Connection performance report")));
  line("");
  line("Generated " + reportDateTime(generatedAt) + " by Lanternwick.");
  if (brand && brand->logoUrl()) {
    line("");
    line("![" + brand->name() + " logo](" + *brand->logoUrl() + ")");
  }
  line("");
  line("## Connection under test");
  line("");
  if (isp) line("- Provider: " + *isp);
  if (asn) line("- Network (ASN): AS" + std::to_string(*asn));
  if (location) line("- Location: " + *location);
  line("- Period: " + reportDateTime(from) + " to " + reportDateTime(to));
  line("- Duration: " + std::to_string(periodWholeDays()) + " days");
  line("- Measurements: " + std::to_string(samples));
  if (preliminary()) line("* Preliminary summary; more measurements can change these values.");
  line("");
  line("## Results");
  line("");
  line("| Measurement | Typical (median) | Worst 5% (p95) | Best | Worst |");
  line("|---|---:|---:|---:|---:|");
  line(evidenceStatRow("Download (Mbps)", download, 1));
  line(evidenceStatRow("Upload (Mbps)", upload, 1));
  line(evidenceStatRow("Idle latency (ms)", idleLatency, 1));
  line(evidenceStatRow("Added latency under load (ms)", latencyIncrease, 1));
  line(evidenceStatRow("Packet loss (%)", packetLoss, 2));
  line("");
  line("## Responsiveness under load");
  line("");
  line(
      "Grade reflects how much latency rose while the connection was saturated — the effect that "
      "causes calls and games to stutter while something else is downloading.");
  line("");
  for (const auto& [label, value] : evidenceGradeLines(*this)) line("- " + label + ": " + value);
  line("");
  line("## Observations");
  line("");
  for (const auto& observation : evidenceObservations(*this)) line("- " + observation);
  line("");
  // The ECN block arrives as finished text and is appended unchanged; when there is none, its
  // trailing blank line is left out too.
  if (const auto ecn = ecnPathMarkdown(ecnChecks)) {
    text += *ecn;
    line("");
  }
  line("## Method");
  line("");
  line(
      "Each measurement runs a throughput test in both directions and samples round-trip latency "
      "while idle and while the connection is saturated. Figures describe the path between this "
      "device and the test server at the times listed; they do not isolate which segment of that "
      "path is responsible, and local Wi-Fi conditions may contribute. Individual measurements "
      "are listed below so they can be checked independently.");
  line("");
  line("## Measurements");
  line("");
  line("| Time | Down (Mbps) | Up (Mbps) | Idle (ms) | Under load (+ms) | Loss (%) | Grade |");
  line("|---|---:|---:|---:|---:|---:|:--:|");
  // The cells must follow the header above; the rows run oldest first, as `results` does.
  for (const auto& r : results) {
    line("| " + reportDateTime(r.timestamp) + " | " + reportNumber(r.downloadMbps, 1) + " | " +
         reportNumber(r.uploadMbps, 1) + " | " + reportNumber(r.idleLatencyMs, 1) + " | " +
         reportNumber(r.latencyIncreaseMs(), 1) + " | " + reportNumber(r.packetLossPercent, 2) +
         " | " + std::string(bufferbloatGradeLabel(r.bufferbloatGrade())) + " |");
  }
  return text;
}

std::string EvidenceReport::toCsv() const {
  std::string text =
      "timestamp,download_mbps,upload_mbps,idle_latency_ms,loaded_increase_ms,jitter_ms,"
      "packet_loss_percent,bufferbloat_grade,isp,asn\n";
  for (const auto& r : results) {
    // The ten values must stay in the order of the header. Only the provider is free text, so only
    // it needs `evidenceCsvText`. An absent provider or ASN leaves an empty cell but keeps its
    // comma, so the columns do not shift.
    text += formatIso8601(r.timestamp) + "," + reportNumber(r.downloadMbps, 2) + "," +
            reportNumber(r.uploadMbps, 2) + "," + reportNumber(r.idleLatencyMs, 2) + "," +
            reportNumber(r.latencyIncreaseMs(), 2) + "," + reportNumber(r.jitterMs, 2) + "," +
            reportNumber(r.packetLossPercent, 3) + "," +
            std::string(bufferbloatGradeLabel(r.bufferbloatGrade())) + "," +
            (r.context.isp && !r.context.isp->empty() ? evidenceCsvText(*r.context.isp) : "") +
            "," + (r.context.asn ? std::to_string(*r.context.asn) : "") + "\n";
  }
  return text;
}

}  // namespace lanternwick
