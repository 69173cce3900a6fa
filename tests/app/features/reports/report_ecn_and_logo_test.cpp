#include "app/features/reports/report_html_renderer.h"
#include "app/features/reports/report_logo_fetcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_fixtures.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

namespace lanternwick {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

EcnHopObservation ecnReportHop(int ttl, std::vector<int> tos, std::optional<std::string> address) {
  return {ttl, std::move(address), std::move(tos)};
}

EvidenceReport ecnReportSample() {
  using reports_test::result;
  return *EvidenceReport::fromHistory(
      {result("2026-05-01T10:00:00Z", 100), result("2026-05-02T10:00:00Z", 90),
       result("2026-05-03T10:00:00Z", 95)},
      reports_test::at("2026-05-05T00:00:00Z"));
}

// The L4S pass loses its mark at hop 2; the target text came from outside and holds markup.
EcnPathResult ecnReportPass(EcnCodepoint sent, int tosAtHop2) {
  const int sentTos = sent == EcnCodepoint::ect1 ? 1 : 2;
  return analyzeEcnPath(
      {ecnReportHop(1, {sentTos}, "192.168.1.1"), ecnReportHop(2, {tosAtHop2}, "203.0.113.9")},
      reports_test::at("2026-05-03T10:05:00Z"), false, sent, "<img src=x onerror=alert(1)>");
}

TEST(EvidenceReportEcn, SectionInMarkdownAndHtmlOnlyWithDescribedChecks) {
  const auto l4s = ecnReportPass(EcnCodepoint::ect1, 0);
  const auto classic = ecnReportPass(EcnCodepoint::ect0, 2);
  EcnPathResult unsupported;
  unsupported.verdict = EcnPathVerdict::unsupported;
  const auto report = ecnReportSample().withEcnChecks({l4s, std::nullopt, classic});
  ASSERT_EQ(report.ecnChecks.size(), 2u);

  const std::string md = report.toMarkdown();
  const auto ecnAt = md.find("## ECN marking\n\nChecked ");
  ASSERT_NE(ecnAt, std::string::npos);
  EXPECT_LT(md.find("## Observations"), ecnAt);
  // The section is followed by a blank line, then the method.
  EXPECT_NE(md.find("last router and the target.\n\n## Method\n"), std::string::npos);

  const std::string html = ReportHtmlRenderer::evidenceReportToHtml(report);
  EXPECT_THAT(html, HasSubstr("<h2>ECN marking</h2>\n<p>Checked "));
  EXPECT_THAT(html, HasSubstr("towards &lt;img src=x onerror=alert(1)&gt;. ICMP probes"));
  EXPECT_THAT(html, Not(HasSubstr("<img src=x")));
  EXPECT_THAT(html, HasSubstr("<ul>\n<li>ECT(1), the mark used by low-latency (L4S) traffic: "));
  EXPECT_THAT(html,
              HasSubstr("<table>\n<tr><th>Hop</th><th>Router</th><th>Sent ECT(1), received</th>"
                        "<th>Sent ECT(0), received</th></tr>\n"
                        "<tr><td>1</td><td>192.168.1.1</td><td>ECT(1)</td><td>ECT(0)</td></tr>\n"
                        "<tr><td>2</td><td>203.0.113.9</td><td>Not-ECT</td><td>ECT(0)</td></tr>\n"
                        "</table>\n<p>This records where the mark stopped arriving"));
  EXPECT_LT(html.find("<h2>Observations</h2>"), html.find("<h2>ECN marking</h2>"));
  EXPECT_LT(html.find("<h2>ECN marking</h2>"), html.find("<h2>Method</h2>"));

  // Nothing described (none attached, or only checks without a verdict): no section at all.
  for (const auto& without : {ecnReportSample(), ecnReportSample().withEcnChecks({unsupported})}) {
    EXPECT_THAT(without.toMarkdown(), Not(HasSubstr("ECN marking")));
    EXPECT_THAT(ReportHtmlRenderer::evidenceReportToHtml(without), Not(HasSubstr("ECN marking")));
  }
}

TEST(ReportLogoFetcher, EmbedsOnlyABoundedRasterImageFromTheBrandAddress) {
  const QByteArray png("\x89PNG\r\n\x1a\n\0\0", 10);
  test::LoopbackHttpServer server([&](const test::RecordedRequest& request) {
    const QByteArray path = request.path();
    if (path == "/logo.png") return test::answer(200, png, {{"Content-Type", "image/png"}});
    if (path == "/logo.svg") {
      return test::answer(200, "<svg onload=\"alert(1)\"/>", {{"Content-Type", "image/png"}});
    }
    if (path == "/huge.png") {
      return test::answer(200, png + QByteArray(static_cast<qsizetype>(ReportLogo::maxBytes), 'x'));
    }
    if (path == "/moved.png") return test::answer(302, {}, {{"Location", "/logo.png"}});
    return test::answer(404);
  });
  ReportLogoFetcher::Options loopback;
  loopback.allowLoopbackHttp = true;
  ReportLogoFetcher fetcher(loopback);
  const auto address = [&](const char* path) {
    return server.url(QString::fromLatin1(path)).toString().toStdString();
  };

  const auto logo = test::runTask(fetcher.fetch(address("/logo.png")));
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->dataAddress(), "data:image/png;base64,iVBORw0KGgoAAA==");

  const struct {
    std::string url;
    const char* why;
  } refused[] = {
      {address("/logo.svg"), "not a raster image by its header, whatever its type says"},
      {address("/huge.png"), "over 512 KiB"},
      {address("/missing.png"), "not found"},
      {address("/moved.png"), "a redirect is not followed"},
      {"http://192.0.2.1/logo.png", "plain http off loopback"},
      {"ftp://127.0.0.1/logo.png", "another scheme"},
      {"https://user:secret@127.0.0.1/logo.png", "credentials in the address"},
      {"not an address", "unreadable"},
  };
  for (const auto& c : refused) EXPECT_FALSE(test::runTask(fetcher.fetch(c.url))) << c.why;

  // By default only https is asked for, even on loopback.
  ReportLogoFetcher strict;
  EXPECT_FALSE(test::runTask(strict.fetch(address("/logo.png"))));
  const auto asked = server.requests().size();
  EXPECT_EQ(asked, 5u);  // the refused addresses above were never requested
}

}  // namespace
}  // namespace lanternwick
