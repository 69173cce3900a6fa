#include "app/features/reports/evidence_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace lanternwick {
namespace {

using reports_test::at;
using reports_test::result;
using ::testing::HasSubstr;
using ::testing::Not;

// The "(p95)" column holds the 95th percentile in every row, speeds included.
TEST(EvidenceStat, TheP95ColumnIsTheNinetyFifthPercentileForSpeedsAndLatency) {
  std::vector<double> values;
  for (int i = 21; i >= 1; --i) values.push_back(i);
  const EvidenceStat speed = EvidenceStat::from(values, true);
  EXPECT_EQ(speed.median, 11);
  EXPECT_EQ(speed.p95, 20);  // index round(20 x 0.95) = 19
  EXPECT_EQ(speed.best, 21);
  EXPECT_EQ(speed.worst, 1);
  const EvidenceStat latency = EvidenceStat::from(values);
  EXPECT_EQ(latency.p95, 20);
  EXPECT_EQ(latency.best, 1);
  EXPECT_EQ(latency.worst, 21);
  const EvidenceStat none = EvidenceStat::from({}, true);
  EXPECT_EQ(none.median + none.p95 + none.best + none.worst, 0);
  EXPECT_EQ(EvidenceStat::from({4, 1, 3, 2}).median, 2.5);
}

TEST(EvidenceReport, FromHistoryFiltersSortsAndPicksTheNewestContext) {
  auto older = result("2026-05-01T10:00:00Z", 100);
  older.context.isp = "Older ISP";
  older.context.asn = 3320;
  older.context.city = "Berlin";
  older.context.country = "DE";
  auto newest = result("2026-05-03T10:00:00Z", 90);
  newest.context.isp = "";
  newest.context.region = "";
  const auto early = result("2026-04-01T10:00:00Z", 10);

  EXPECT_FALSE(
      EvidenceReport::fromHistory({early}, at("2026-05-05T00:00:00Z"), at("2026-05-01T00:00:00Z")));
  const auto report = EvidenceReport::fromHistory(
      {newest, early, older}, at("2026-05-05T00:00:00Z"), at("2026-05-01T00:00:00Z"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->samples, 2);
  EXPECT_EQ(report->results.front().downloadMbps, 100);
  EXPECT_EQ(report->isp, "");  // the newest test's empty name is reported as it is
  EXPECT_EQ(report->asn, 3320);
  EXPECT_EQ(report->location, "Berlin, DE");
  EXPECT_EQ(report->from, at("2026-05-01T10:00:00Z"));
  EXPECT_EQ(report->gradeCounts.size(), 1u);
}

TEST(EvidenceReport, DurationPreliminaryNoteAndObservations) {
  struct Case {
    std::vector<ConnectionTestResult> results;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {{result("2026-05-01T00:00:00Z", 100), result("2026-05-02T12:00:00Z", 100)},
       {"- Duration: 1 days\n", "* Preliminary summary", "- No sustained degradation"},
       {"worst 5% of tests"}},
      {{result("2026-05-01T00:00:00Z", 100), result("2026-05-01T20:00:00Z", 100),
        result("2026-05-01T21:00:00Z", 100, 99.9)},
       {"- Duration: 0 days\n", "- No sustained degradation was recorded during this period.\n"},
       {"Preliminary", "worst 5% of tests"}},
      {{result("2026-05-01T00:00:00Z", 100, 100), result("2026-05-01T01:00:00Z", 100, 100),
        result("2026-05-01T02:00:00Z", 40, 100, 0.5)},
       {"- 33% of tests returned less than half the typical download speed.\n",
        "- 1 of 3 tests recorded packet loss.\n",
        "- In the worst 5% of tests, latency rose by 100ms under load.\n",
        "- Grade C: 3 of 3 tests (100%)\n"},
       {"No sustained degradation", "Grade A"}},
  };
  for (const auto& c : cases) {
    const std::string markdown =
        EvidenceReport::fromHistory(c.results, at("2026-05-05T00:00:00Z"))->toMarkdown();
    for (const auto& text : c.present) EXPECT_THAT(markdown, HasSubstr(text));
    for (const auto& text : c.absent) EXPECT_THAT(markdown, Not(HasSubstr(text)));
  }
}

TEST(EvidenceReport, MarkdownResultsRowAndBrandTitle) {
  std::vector<ConnectionTestResult> results;
  for (int i = 0; i < 21; ++i) {
    results.push_back(result("2026-05-01T00:00:00Z", 10.0 * (i + 1)));
    results.back().timestamp.instant += std::chrono::minutes(i);
  }
  const auto report = EvidenceReport::fromHistory(results, at("2026-05-05T09:07:00Z"));
  const std::string plain = report->toMarkdown();
  EXPECT_TRUE(plain.starts_with(
      "# Connection performance report\n\nGenerated 2026-05-05 09:07 by Lanternwick.\n"));
  EXPECT_THAT(plain, HasSubstr("| Download (Mbps) | 110.0 | 200.0 | 210.0 | 10.0 |\n"));
  EXPECT_THAT(plain, HasSubstr("| 2026-05-01 00:20 | 210.0 | 20.0 | 15.0 | 20.0 | 0.00 | A |\n"));
  const std::string branded =
      report->toMarkdown(ReportBrand::create("Acme  Support", std::nullopt));
  EXPECT_TRUE(branded.starts_with("# Acme Support connection performance report\n"));
  EXPECT_THAT(branded, Not(HasSubstr("![")));
}

TEST(EvidenceReport, CsvQuotesProvidersAndNeutralisesFormulas) {
  const struct {
    std::optional<std::string> isp;
    std::optional<std::int64_t> asn;
    std::string tail;
  } cases[] = {
      {"Say \"Hi\" Net", 64500, ",\"Say \"\"Hi\"\" Net\",64500\n"},
      {std::nullopt, 64500, ",A+,,64500\n"},
      {"", std::nullopt, ",A+,,\n"},
      {"=HYPERLINK(\"x\")", std::nullopt, ",\"'=HYPERLINK(\"\"x\"\")\",\n"},
      {"+1", std::nullopt, ",\"'+1\",\n"},
      {"-2", std::nullopt, ",\"'-2\",\n"},
      {"@SUM(A1)", std::nullopt, ",\"'@SUM(A1)\",\n"},
      {"A=B", std::nullopt, ",\"A=B\",\n"},
  };
  for (const auto& c : cases) {
    auto test = result("2026-05-01T10:00:00.5Z", 12.5, 0);
    test.context.isp = c.isp;
    test.context.asn = c.asn;
    const std::string csv =
        EvidenceReport::fromHistory({test}, at("2026-05-05T00:00:00Z"))->toCsv();
    EXPECT_TRUE(
        csv.starts_with("timestamp,download_mbps,upload_mbps,idle_latency_ms,loaded_increase_ms,"
                        "jitter_ms,packet_loss_percent,bufferbloat_grade,isp,asn\n"
                        "2026-05-01T10:00:00.500Z,12.50,20.00,15.00,0.00,1.50,0.000,A+,"))
        << csv;
    EXPECT_TRUE(csv.ends_with(c.tail)) << csv;
  }
}

}  // namespace
}  // namespace lanternwick
