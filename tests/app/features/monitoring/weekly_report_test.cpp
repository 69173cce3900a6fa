/*
 * Checks the weekly network report and the trend analysis client against made-up connection
 * results. The report tests turn a list of results and an end time into a report, then look at its
 * Markdown, its HTML page, the exported files and the stamp that stops a second delivery within
 * the same week. The stamp tests work on real files in a temporary directory. The trend tests
 * build a request from history and send it to a loopback HTTP server that plays back canned
 * replies, so status handling and headers run over a real connection. Both halves share one result
 * builder, whose latency rise sets the bufferbloat grade.
 */
#include "app/features/monitoring/trend_analysis_api_client.h"
#include "app/features/monitoring/weekly_report_service.h"
#include "app/features/reports/report_html_renderer.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// The rise is added to a fixed idle latency of 15 ms in both directions, so it alone moves the
// bufferbloat grade: a rise of 5 gives 20 ms loaded and A+, 7 gives A, 70 gives C. Changing the
// idle value or the grade thresholds affects the grade checks below.
ConnectionTestResult weeklyResult(const DateTime& at, double rise, double loss = 0,
                                  double download = 100) {
  ConnectionTestResult r;
  r.timestamp = at;
  r.downloadMbps = download;
  r.uploadMbps = 20;
  r.idleLatencyMs = 15;
  r.loadedLatencyDownMs = r.loadedLatencyUpMs = 15 + rise;
  r.packetLossPercent = loss;
  return r;
}

TEST(WeeklyReport, PeriodMediansGradesAndPreliminaryLine) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  // The period is seven times 24 hours and includes its first instant. A result exactly on the
  // boundary counts, while one a microsecond earlier is left out, and with nothing left in the
  // period there is no report at all.
  const DateTime weekAgo{now.instant - 7 * 24h, false};
  const DateTime justBefore{weekAgo.instant - 1us, false};
  EXPECT_FALSE(weeklyReportFrom({weeklyResult(justBefore, 5)}, {}, {}, now));
  auto one = weeklyReportFrom({weeklyResult(weekAgo, 5, 0, 42)}, {}, {}, now);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->tests, 1);
  EXPECT_DOUBLE_EQ(one->typicalDownloadMbps, 42);
  const std::string md = one->toMarkdown();
  EXPECT_NE(md.find("- Tests completed: 1\n* Preliminary summary; more measurements can change "
                    "these values.\n"),
            std::string::npos);
  EXPECT_NE(md.find("- Typical download: 42.0 Mbps\n"), std::string::npos);

  // Grades A, A, C, C: the tie goes to A; loss 0.0 and 0.1: one test with loss.
  const auto four = *weeklyReportFrom({weeklyResult(now, 7, 0), weeklyResult(now, 8, 0.1),
                                       weeklyResult(now, 70), weeklyResult(now, 75)},
                                      {}, {}, now);
  EXPECT_EQ(four.mostCommonGradeLabel(), "A");
  EXPECT_EQ(four.testsWithPacketLoss, 1);
  // From three tests on, the preliminary line gives way to an empty line, so the list goes
  // straight on to the typical download.
  EXPECT_NE(four.toMarkdown().find("- Tests completed: 4\n\n- Typical download"),
            std::string::npos);
  // No tie here: two C tests outnumber one with a smaller rise, so frequency decides first and the
  // better grade wins only when counts are equal.
  const auto bcc = *weeklyReportFrom(
      {weeklyResult(now, 40), weeklyResult(now, 70), weeklyResult(now, 75)}, {}, {}, now);
  EXPECT_EQ(bcc.mostCommonGradeLabel(), "C");
}

TEST(WeeklyReport, HtmlPageInTheReportShell) {
  // A fixed end time makes the printed dates predictable. Noon keeps both ends of the period well
  // inside their days, so an hour's clock change in between does not alter either date.
  const auto end = *parseIso8601("2026-03-09T12:00:00");
  // The median of two values is their mean: (41.26 + 60) / 2 = 50.63, printed as 50.6. Rises of 5
  // and 9 give two different grades, once each, and the tie goes to A+.
  const auto two = *weeklyReportFrom(
      {weeklyResult(end, 5, 0.5, 41.26), weeklyResult(end, 9, 0, 60)}, {}, {}, end);
  const std::string page = ReportHtmlRenderer::weeklyReportToHtml(two);
  for (const char* expected : {
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
           "<title>Lanternwick weekly network report</title>",
           "<h1>Lanternwick weekly network report</h1>\n"
           "<p>* Preliminary: more comparable measurements increase confidence.</p>\n"
           "<p class=\"meta\">Period: 2026-03-02 to 2026-03-09</p>\n<ul class=\"facts\">\n",
           "<li><strong>Tests completed</strong> 2</li>\n",
           "<li><strong>Typical download</strong> 50.6 Mbps</li>\n",
           "<li><strong>Typical idle latency</strong> 15.0 ms</li>\n",
           "<li><strong>Most common bufferbloat grade</strong> A+</li>\n",
           "<li><strong>Tests with packet loss</strong> 1</li>\n",
           "<li><strong>Recorded incidents</strong> 0</li>\n<li><strong>Network changes</strong> "
           "0</li>\n</ul>\n",
       }) {
    EXPECT_NE(page.find(expected), std::string::npos) << expected;
  }
  // Three tests are the smallest number that drops the preliminary note.
  const auto three = *weeklyReportFrom(
      {weeklyResult(end, 5), weeklyResult(end, 5), weeklyResult(end, 5)}, {}, {}, end);
  EXPECT_EQ(ReportHtmlRenderer::weeklyReportToHtml(three).find("Preliminary"), std::string::npos);
}

TEST(WeeklyReport, DeliveryOncePerPeriod) {
  test::TempDir dir;
  WeeklyReportService service(std::make_unique<FileWeeklyReportDeliveryStore>(dir.path()));
  const auto now = DateTime::local(std::chrono::system_clock::now());
  auto reportAt = [](const DateTime& at) {
    return *weeklyReportFrom({weeklyResult(at, 5)}, {}, {}, at);
  };
  const auto first = reportAt(now);
  EXPECT_TRUE(service.shouldDeliver(first));
  service.markDelivered(first);
  // The stamp is stored in UTC, hence the Z, so it does not depend on the local time zone when
  // read back.
  EXPECT_NE(readFileCapped(dir.file("weekly-report-delivery.txt"))->find('Z'), std::string::npos);
  // Six days later the new period still overlaps the delivered one, so nothing is due. The next
  // check lies a millisecond past seven days, clear of the exact boundary.
  EXPECT_FALSE(service.shouldDeliver(reportAt(DateTime{now.instant + 6 * 24h, false})));
  EXPECT_TRUE(service.shouldDeliver(reportAt(DateTime{now.instant + 7 * 24h + 1ms, false})));
  // A stamp that cannot be parsed counts as no delivery, so a damaged file leads to another report
  // rather than to silence.
  std::ofstream(dir.file("weekly-report-delivery.txt")) << "not a time";
  EXPECT_TRUE(service.shouldDeliver(first));
}

// The stamp says why it holds no time, a stamp that holds none is kept aside before the next
// one replaces it, and a link at its name is never written through.
TEST(WeeklyReport, TheDeliveryStampKeepsADamagedFileAsideAndNeverFollowsALink) {
  const auto at = *parseIso8601("2026-03-09T12:00:00Z");
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> place;
    std::optional<ReadFailure> failure;  // none: reads as `at`
    // Whether markDelivered is expected to succeed; when false it must throw and leave the file
    // system as it was.
    bool written;
  } cases[] = {
      {"an earlier version's stamp",
       [](const auto& f) { std::ofstream(f) << " 2026-03-09T12:00:00Z\n"; }, std::nullopt, true},
      {"never delivered", [](const auto&) {}, ReadFailure::missing, true},
      {"not a time", [](const auto& f) { std::ofstream(f) << "not a time"; }, ReadFailure::damaged,
       true},
      {"a link to a stamp",
       [](const auto& f) {
         // The target holds a perfectly valid time, so the unreadable result can come only from
         // the link itself, not from the content.
         std::ofstream(f.string() + ".real") << "2026-03-09T12:00:00Z";
         std::filesystem::create_symlink(f.string() + ".real", f);
       },
       ReadFailure::unreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    FileWeeklyReportDeliveryStore store(dir.path());
    c.place(store.path());
    // Taken before the store touches the file, so the copy kept aside can be compared with the
    // original bytes.
    const auto before = readFileCapped(store.path());
    const auto read = store.lastDeliveredAt();
    EXPECT_EQ(read.ok(), !c.failure);
    if (c.failure) {
      EXPECT_EQ(read.failure(), *c.failure);
    } else {
      EXPECT_EQ(read->instant, at.instant);
    }
    // Copies kept aside are numbered, and the first one in a fresh directory ends in 1.
    const auto copy = dir.file(keptAsidePrefix(store.path()) + "1");
    if (!c.written) {
      // The refused write must leave both the link and its target unchanged; replacing the link or
      // writing through it would fail one of the next two checks.
      EXPECT_THROW(store.markDelivered(DateTime{at.instant + 7 * 24h, true}), std::runtime_error);
      EXPECT_TRUE(std::filesystem::is_symlink(store.path()));
      EXPECT_EQ(readFileCapped(store.path().string() + ".real"), "2026-03-09T12:00:00Z");
      continue;
    }
    store.markDelivered(DateTime{at.instant + 7 * 24h, true});
    EXPECT_EQ(store.lastDeliveredAt()->instant, at.instant + 7 * 24h);
    // Only a stamp that held no time is kept aside.
    EXPECT_EQ(std::filesystem::exists(copy), c.failure == ReadFailure::damaged);
    if (c.failure == ReadFailure::damaged) {
      EXPECT_EQ(readFileCapped(copy), before);
    }
  }
}

TEST(WeeklyReport, ExportsMarkdownAndEscapedHtml) {
  test::TempDir dir;
  WeeklyReportService service(std::make_unique<FileWeeklyReportDeliveryStore>(dir.path()));
  const auto end = *parseIso8601("2026-03-09T12:00:00");
  const auto report = *weeklyReportFrom({weeklyResult(end, 5)}, {}, {}, end);
  // The Downloads folder does not exist yet, so the export has to create it. The returned path is
  // the Markdown file; the HTML page shares its base name.
  const auto path = service.exportReport(report, dir.path() / "Downloads");
  EXPECT_EQ(path, dir.path() / "Downloads" / "lanternwick-weekly_2026-03-02_to_2026-03-09.md");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Downloads" /
                                      "lanternwick-weekly_2026-03-02_to_2026-03-09.html"));
  // The page written beside the Markdown is the renderer's weekly page.
  EXPECT_EQ(
      readFileCapped(dir.path() / "Downloads" / "lanternwick-weekly_2026-03-02_to_2026-03-09.html"),
      ReportHtmlRenderer::weeklyReportToHtml(report));
  // A regular file where a parent directory is needed makes the folder impossible to create, and
  // the export must report that by throwing.
  std::ofstream(dir.file("blocker")) << "a file";
  EXPECT_THROW(service.exportReport(report, dir.file("blocker") / "sub"), std::runtime_error);
}

TEST(TrendAnalysis, BuildsTheRequestFromTheNewest400) {
  const auto now = std::chrono::system_clock::now();
  std::vector<ConnectionTestResult> history;
  for (int i = 500; i >= 1; --i)
    history.push_back(weeklyResult(DateTime::local(now - std::chrono::minutes(i)), 5));
  // Outside the 30 day window, yet placed last in the list. Picking the newest by position would
  // let it take one of the 400 places and push the front away from 400 minutes ago.
  history.push_back(weeklyResult(DateTime::local(now - 31 * 24h), 5));
  const auto request = TrendAnalysisApiClient::buildRequest(history, 30, now);
  ASSERT_EQ(request.points.size(), 400u);
  // Points run from oldest to newest: of the 500 recent results, those from 400 minutes to 1
  // minute ago remain.
  EXPECT_EQ(request.points.front()["at"], formatIso8601(DateTime::utc(now - 400min)));
  EXPECT_EQ(request.points.front()["grade"], "A+");
  EXPECT_EQ(request.toJson()["windowDays"], 30);
}

TEST(TrendAnalysis, RepliesAndFailures) {
  struct Case {
    int status;
    const char* body;
    std::optional<TrendAnalysisFailure> failure;
    const char* text;
  };
  // An unknown direction becomes unclear, and a finding that is not a string is dropped. A 400 is
  // told apart by its code, a 429 shows the server's own message, and a 503 needs no JSON body.
  const std::vector<Case> cases{
      {200,
       R"({"direction":"sideways","summary":"ok","findings":[1,"slower evenings"],"confidence":"high"})",
       std::nullopt, ""},
      {400, R"({"code":"insufficient_history"})", TrendAnalysisFailure::insufficientHistory,
       "Not enough history yet to read a trend."},
      {400, R"({"code":"other"})", TrendAnalysisFailure::unknown,
       "Trend analysis failed. Please try again."},
      {429, R"({"error":"Come back tomorrow."})", TrendAnalysisFailure::rateLimited,
       "Come back tomorrow."},
      {503, "down", TrendAnalysisFailure::temporarilyUnavailable,
       "Trend analysis is temporarily unavailable."},
  };
  // Replies are handed out in request order, so each case below must send exactly one request. A
  // retry inside the client would shift every later case onto the wrong reply.
  std::size_t next = 0;
  test::LoopbackHttpServer server([&](const test::RecordedRequest&) {
    const auto& c = cases[next++];
    return test::answer(c.status, c.body);
  });
  HttpClient http;
  TrendAnalysisApiClient client(server.url(QString()), "key-1", http);
  const auto now = std::chrono::system_clock::now();
  std::vector<ConnectionTestResult> history;
  // Five points are the minimum the client accepts, which lets one removal further down cross the
  // limit.
  for (int i = 0; i < 5; ++i)
    history.push_back(weeklyResult(DateTime::local(now - std::chrono::hours(i)), 5));
  for (const auto& c : cases) {
    auto request = TrendAnalysisApiClient::buildRequest(history, 7);
    if (!c.failure) {
      const auto result = test::runTask(client.analyze(request, std::string("install-1")));
      EXPECT_EQ(result.direction, TrendAnalysisDirection::unclear);
      EXPECT_EQ(result.findings, (std::vector<std::string>{"slower evenings"}));
      continue;
    }
    try {
      test::runTask(client.analyze(request, std::nullopt));
      ADD_FAILURE() << c.status;
    } catch (const TrendAnalysisException& e) {
      EXPECT_EQ(e.failure(), *c.failure) << c.status;
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  const auto& first = server.requests().front();
  EXPECT_EQ(first.path(), "/api/trend-analysis");
  EXPECT_EQ(first.header("x-lanternwick-app-key"), "key-1");
  EXPECT_EQ(first.header("x-lanternwick-subscriber-id"), "install-1");
  // Without a subscriber id the header is left out entirely, not sent empty.
  EXPECT_FALSE(server.requests()[1].hasHeader("x-lanternwick-subscriber-id"));
  // With four points the client fails before any request, with the same failure kind as the
  // server's insufficient_history reply but its own wording.
  history.pop_back();
  try {
    test::runTask(client.analyze(TrendAnalysisApiClient::buildRequest(history, 7), std::nullopt));
    ADD_FAILURE();
  } catch (const TrendAnalysisException& e) {
    EXPECT_EQ(e.failure(), TrendAnalysisFailure::insufficientHistory);
    EXPECT_STREQ(e.what(), "At least 5 tests are needed before a trend means anything.");
  }
  EXPECT_EQ(server.requests().size(), cases.size());  // nothing sent for four points
}

}  // namespace
}  // namespace lanternwick
