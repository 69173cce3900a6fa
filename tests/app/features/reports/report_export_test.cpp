/*
 * Checks the report export from naming through to written files: brand text, file names, the
 * Markdown, CSV and HTML output, the target folder, the HTML page and the embedded logo. Most
 * tests build a small report with exportSample, pass it to the export service or the HTML
 * renderer, and compare the returned paths, file contents or page text with fixed expectations.
 * Tests that touch the disk each work inside their own temporary folder, so they share no state.
 * Expected dates and figures follow from the fixture values, so a change to those fixtures changes
 * the strings expected here.
 */
#include "app/features/reports/report_export_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "app/core/path_text.h"
#include "app/features/reports/report_html_renderer.h"
#include "report_fixtures.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QString>

namespace lanternwick {
namespace {

using reports_test::at;
using reports_test::result;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds one test per day from 2026-05-01, so the default of three gives the range 2026-05-01 to
// 2026-05-03 that the file names below expect. The day is a single digit after a fixed 0, so
// `tests` must stay at 9 or below. It must also be at least 1 wherever a last date matters.
EvidenceReport exportSample(std::optional<std::string> isp = std::nullopt, int tests = 3) {
  std::vector<ConnectionTestResult> results;
  for (int i = 0; i < tests; ++i) {
    results.push_back(result("2026-05-0" + std::to_string(i + 1) + "T10:00:00Z", 100));
    results.back().context.isp = isp;
  }
  return *EvidenceReport::fromHistory(results, at("2026-05-05T00:00:00Z"));
}

// Reads in binary so that line endings and UTF-8 bytes arrive unchanged. A file that cannot be
// opened gives an empty string, which then fails the caller's comparison.
std::string exportReadFile(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each row pairs raw input with the normalised brand, or with no name where the whole brand must
// be refused. The 80 and 81 character names pin the length limit from both sides. A blank logo
// counts as no logo, but a logo that is present and unacceptable refuses the brand even when its
// name is fine.
TEST(ReportBrand, NormalisesAndRefuses) {
  const struct {
    std::string name;
    std::optional<std::string> logo;
    std::optional<std::string> expectedName;
    std::optional<std::string> expectedLogo;
  } cases[] = {
      {"  Acme \t Support ", std::nullopt, "Acme Support", std::nullopt},
      {std::string(80, 'a'), " ", std::string(80, 'a'), std::nullopt},
      {std::string(81, 'a'), std::nullopt, std::nullopt, std::nullopt},
      {"Acme [x]", std::nullopt, std::nullopt, std::nullopt},
      {"Acme\x01", std::nullopt, std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt, std::nullopt},
      {"Acme", " https://acme.example/logo.png ", "Acme", "https://acme.example/logo.png"},
      {"Acme", "http://acme.example/logo.png", std::nullopt, std::nullopt},
      {"Acme", "https://acme.example/a logo.png", std::nullopt, std::nullopt},
      {"Acme", "https://acme.example/logo(1).png", std::nullopt, std::nullopt},
      {"Acme", "https:///logo.png", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto brand = ReportBrand::create(c.name, c.logo);
    // This has to stop the test on a mismatch: the name check below dereferences the expected
    // name, which is empty in the refused rows.
    ASSERT_EQ(brand.has_value(), c.expectedName.has_value()) << c.name;
    if (!brand) continue;
    EXPECT_EQ(brand->name(), *c.expectedName);
    EXPECT_EQ(brand->logoUrl(), c.expectedLogo);
  }
}

// The provider becomes lower case, runs of other characters become one hyphen, and hyphens at the
// ends go. A provider with nothing left, such as "?!...", drops its whole segment. In the last row
// the slug is cut at 40 characters: 39 letters and the hyphen fill it, the "b" is lost, and the
// hyphen stays because the cut comes after the trimming.
TEST(ReportExportService, FileNameCarriesTheProviderSlug) {
  const struct {
    std::optional<std::string> isp;
    std::string name;
  } cases[] = {
      {std::nullopt, "lanternwick-report_2026-05-01_to_2026-05-03"},
      {"  Deutsche Telekom AG (DTAG)!! ",
       "lanternwick-report_deutsche-telekom-ag-dtag_2026-05-01_to_2026-05-03"},
      {"?!...", "lanternwick-report_2026-05-01_to_2026-05-03"},
      {std::string(39, 'a') + " b",
       "lanternwick-report_" + std::string(39, 'a') + "-_2026-05-01_to_2026-05-03"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReportExportService::fileNameFor(exportSample(c.isp)), c.name);
}

TEST(ReportExportService, WritesTheRequestedFormatsInOrder) {
  test::TempDir dir;
  // Neither level exists yet, so the export has to create the whole chain of folders itself.
  const std::filesystem::path folder = dir.path() / "Downloads" / "nested";
  const ReportExportService service;
  // With no format list given, all three formats are expected, and the order of `files` is part of
  // the contract: Markdown, CSV, HTML.
  const auto all = service.exportReport(exportSample("Acme"), folder);
  ASSERT_EQ(all.files.size(), 3u);
  EXPECT_EQ(all.directory, pathToUtf8(folder));
  EXPECT_TRUE(all.files[0].ends_with("lanternwick-report_acme_2026-05-01_to_2026-05-03.md"));
  EXPECT_TRUE(all.files[1].ends_with(".csv"));
  EXPECT_TRUE(all.files[2].ends_with(".html"));
  EXPECT_TRUE(exportReadFile(all.files[0]).starts_with("# Connection performance report"));
  EXPECT_TRUE(exportReadFile(all.files[1]).starts_with("timestamp,"));
  EXPECT_TRUE(exportReadFile(all.files[2]).starts_with("<!DOCTYPE html>"));

  // This export goes to the parent folder, so the recursive walk below covers the leftovers of
  // both exports.
  const auto htmlOnly = service.exportReport(exportSample(), dir.path(), std::nullopt, std::nullopt,
                                             {ReportFormat::html});
  ASSERT_EQ(htmlOnly.files.size(), 1u);
  EXPECT_TRUE(htmlOnly.files[0].ends_with(".html"));
  // A finished export must leave no temporary file behind at any depth.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp");
  }
}

// A user's Downloads folder carries the user's name: the report lands in that folder (Qt's own
// listing finds it under its real name), and the paths handed back open the files written.
TEST(ReportExportService, ExportsIntoFoldersNamedOutsideAscii) {
  const char* const users[] = {"Jörg Ünal", "Дмитрий"};
  for (const char* user : users) {
    SCOPED_TRACE(user);
    test::TempDir dir;
    const std::filesystem::path folder = dir.path() / pathFromUtf8(user) / "Downloads";
    const auto exported = ReportExportService().exportReport(exportSample("Acme"), folder);
    EXPECT_EQ(exported.directory, pathToUtf8(folder));
    // Qt reads the folder name independently of std::filesystem. A name garbled the same way when
    // written and when read back would pass the comparison of paths above, but not this one.
    EXPECT_TRUE(QDir(pathToQString(dir.path()))
                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                    .contains(QString::fromUtf8(user)));
    ASSERT_EQ(exported.files.size(), 3u);
    for (const auto& file : exported.files) {
      EXPECT_EQ(pathFromUtf8(file).parent_path(), folder);
      // Opening the returned text through pathFromUtf8 proves that it is UTF-8 and leads to the
      // real file, not just that it looks right.
      std::ifstream in(pathFromUtf8(file), std::ios::binary);
      EXPECT_TRUE(in.good()) << file;
    }
  }
}

TEST(ReportExportService, FailuresNameThePath) {
  test::TempDir dir;
  const ReportExportService service;
  // Turns the outcome into text so each case is one comparison. Only ReportExportException is
  // caught: an exception of another type escapes and fails the test, and a missing failure shows
  // up as "no failure".
  const auto messageOf = [&](const std::filesystem::path& folder,
                             std::vector<ReportFormat> formats) {
    try {
      service.exportReport(exportSample(), folder, std::nullopt, std::nullopt, formats);
    } catch (const ReportExportException& e) {
      return e.message();
    }
    return std::string("no failure");
  };
  EXPECT_EQ(messageOf(dir.path(), {}), "No formats were requested.");

  // The temporary stream closes at the end of this statement, so a regular file is in place before
  // the next line asks for a folder beneath it, which no file system can create.
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_THAT(messageOf(dir.path() / "file" / "sub", {ReportFormat::csv}),
              HasSubstr("Could not create " + pathToUtf8(dir.path() / "file" / "sub") + ": "));

  // A folder standing where the CSV should go: the Markdown stays written, the CSV fails.
  const std::string base = ReportExportService::fileNameFor(exportSample());
  // The inner folder keeps the blocking folder from being empty, so a plain remove cannot clear it
  // out of the way.
  std::filesystem::create_directories(dir.path() / (base + ".csv") / "inside");
  // Markdown is requested first, so it is already on disk when the CSV fails; the check below
  // depends on that order.
  EXPECT_THAT(messageOf(dir.path(), {ReportFormat::markdown, ReportFormat::csv}),
              HasSubstr("Could not write " + pathToUtf8(dir.path() / (base + ".csv")) + ": "));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / (base + ".md")));
}

// Whatever stands beside the report's name, nothing is written through it: a link planted at the
// temporary name a write might use leaves the file it points to as it was.
TEST(ReportExportService, NeverWritesThroughALinkBesideTheReport) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.path() / "Downloads";
  std::filesystem::create_directories(folder);
  const std::string base = ReportExportService::fileNameFor(exportSample());
  const auto outside = dir.path() / "outside.txt";
  std::ofstream(outside, std::ios::binary) << "mine";
  std::error_code linked;
  // The error code overload keeps a system that refuses links, for example for want of a
  // privilege, from throwing, so the test can be skipped instead of failed.
  std::filesystem::create_symlink(outside, folder / (base + ".md.tmp"), linked);
  if (linked) GTEST_SKIP() << "This system cannot make a symbolic link here";
  const auto exported = ReportExportService().exportReport(exportSample(), folder, std::nullopt,
                                                           std::nullopt, {ReportFormat::markdown});
  ASSERT_EQ(exported.files.size(), 1u);
  EXPECT_TRUE(exportReadFile(exported.files[0]).starts_with("# Connection performance report"));
  // Had the export opened the link's name for writing, the report text would have replaced this
  // content.
  EXPECT_EQ(exportReadFile(pathToUtf8(outside)), "mine");
}

// An empty path counts as a missing folder just as an absent one does, so both fall through to
// Documents. With neither folder there is no answer, and the caller has to deal with that.
TEST(ReportExportService, FolderIsDownloadsElseDocuments) {
  EXPECT_EQ(reportExportFolder({"/home/u/Downloads", "/home/u/Documents"}), "/home/u/Downloads");
  EXPECT_EQ(reportExportFolder({std::filesystem::path(), "/home/u/Documents"}),
            "/home/u/Documents");
  EXPECT_EQ(reportExportFolder({std::nullopt, "/home/u/Documents"}), "/home/u/Documents");
  EXPECT_EQ(reportExportFolder({}), std::nullopt);
}

TEST(ReportHtmlRenderer, EscapesOutsideTextAndLoadsNothing) {
  // Two tests rather than three, because the preliminary note checked below appears for this
  // report and is absent from the three-test report in the next test.
  auto report = exportSample("<script>alert('x')</script> & \"Co\"", 2);
  report.location = "Köln <b>";
  const auto brand = ReportBrand::create("Ac\"me <i>", "https://acme.example/logo.png");
  // The leading signature is enough for the logo to be accepted; no complete picture is needed.
  // These 10 bytes encode to the 16 base64 characters, two of them padding, that the page must
  // contain.
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
  const auto logo = ReportLogo::fromImageBytes(png);
  ASSERT_TRUE(brand && logo);
  const std::string html = ReportHtmlRenderer::evidenceReportToHtml(report, brand, logo);

  EXPECT_THAT(html, HasSubstr("<title>Ac&quot;me &lt;i&gt; connection performance report</title>"));
  EXPECT_THAT(html, HasSubstr("<h1>Ac&quot;me &lt;i&gt; connection performance report</h1>"));
  EXPECT_THAT(html, HasSubstr("alt=\"Ac&quot;me &lt;i&gt; logo\""));
  EXPECT_THAT(
      html, HasSubstr("<li><strong>Provider</strong> "
                      "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;Co&quot;</li>"));
  EXPECT_THAT(html, HasSubstr("<strong>Location</strong> Köln &lt;b&gt;"));
  EXPECT_THAT(html, Not(HasSubstr("<script>")));
  EXPECT_THAT(
      html, HasSubstr("<p>* Preliminary summary; more measurements can change these values.</p>"));
  // Nothing on the page points outside it: the logo is a data address and the policy forbids
  // every other load.
  EXPECT_THAT(html, HasSubstr("src=\"data:image/png;base64,iVBORw0KGgoAAA==\""));
  EXPECT_THAT(html, HasSubstr("default-src 'none'; img-src data:"));
  // The negative lookahead matches a src or href whose value starts with anything but "data:", so
  // a single outside address anywhere in the page fails the test.
  EXPECT_FALSE(std::regex_search(html, std::regex("(src|href)=\"(?!data:)")));
  // The brand was created with a logo address on this host, and even that text must not reach the
  // page.
  EXPECT_THAT(html, Not(HasSubstr("acme.example")));

  // Without an embedded image the brand shows no logo at all.
  EXPECT_THAT(ReportHtmlRenderer::evidenceReportToHtml(report, brand), Not(HasSubstr("<img")));
}

TEST(ReportHtmlRenderer, TablesAndLists) {
  auto low = result("2026-05-01T10:00:00Z", 100);
  // 5 ms under load against 15 ms idle would be a rise of -10 ms. The row below must show 0.0
  // instead, with grade A+.
  low.loadedLatencyDownMs = 5;  // below idle: no added latency
  const auto report = *EvidenceReport::fromHistory(
      {low, result("2026-05-02T10:00:00Z", 50, 300), result("2026-05-03T10:00:00Z", 80)},
      at("2026-05-05T00:00:00Z"));
  const std::string html = ReportHtmlRenderer::evidenceReportToHtml(report);
  EXPECT_THAT(html, Not(HasSubstr("Preliminary")));
  EXPECT_THAT(html, HasSubstr("<tr><td>2026-05-01 "
                              "10:00</td><td>100.0</td><td>20.0</td><td>15.0</td><td>0.0</"
                              "td><td>0.00</td><td>A+</td></tr>"));
  // The first figure is the median: 80 is the middle of 50, 80 and 100, while their mean would be
  // 76.7.
  EXPECT_THAT(html,
              HasSubstr("<tr><td>Download "
                        "(Mbps)</td><td>80.0</td><td>100.0</td><td>100.0</td><td>50.0</td></tr>"));
  EXPECT_THAT(html, HasSubstr("<li><strong>Grade A+</strong> 1 of 3 tests (33%)</li>"));
  EXPECT_THAT(html, HasSubstr("<li><strong>Grade A</strong> 1 of 3 tests (33%)</li>"));
  // The rises are 0, 300 and 20 ms, and none of them earns a B. A grade without tests gets no line
  // at all.
  EXPECT_THAT(html, Not(HasSubstr("Grade B")));
  EXPECT_THAT(html,
              HasSubstr("<li>In the worst 5% of tests, latency rose by 300ms under load.</li>"));
}

TEST(ReportLogo, TakesOnlyBoundedRasterImages) {
  const std::vector<std::uint8_t> svg = {'<', 's', 'v', 'g', '>'};
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  // One byte over the limit but with an accepted signature in front, so only the size can be the
  // reason for the refusal.
  std::vector<std::uint8_t> huge(ReportLogo::maxBytes + 1, 0);
  huge[0] = 'G';
  huge[1] = 'I';
  huge[2] = 'F';
  huge[3] = '8';
  EXPECT_FALSE(ReportLogo::fromImageBytes(svg));
  EXPECT_FALSE(ReportLogo::fromImageBytes(huge));
  EXPECT_FALSE(ReportLogo::fromImageBytes({}));
  EXPECT_EQ(ReportLogo::fromImageBytes(jpeg)->dataAddress(), "data:image/jpeg;base64,/9j/4A==");
}

}  // namespace
}  // namespace lanternwick
