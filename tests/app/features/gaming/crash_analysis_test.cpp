/*
 * Runs the crash analysis client and controller against a loopback HTTP server, so both the bytes
 * sent and the handling of each reply are checked. A session report is joined with an exit type,
 * event entries, a game log and a system context; the client redacts and posts them, then returns
 * a result or throws. In the controller tests those inputs come from a crash log service on top of
 * a scripted command runner. The controller reports back through three callbacks that write to the
 * test's AnalysisBed, so the bed has to outlive it.
 */
#include "app/features/gaming/crash_analysis_api_client.h"
#include "app/features/gaming/crash_analysis_controller.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lanternwick {
namespace {

using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::ScriptedCommandRunner;
using test::ScriptedReply;
using test::ScriptedStep;

// The same day the manual clocks are set to. It is handed to fromJson as the current time for JSON
// that carries no timestamp of its own.
DateTime analysisNow() {
  return DateTime::local(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2));
}

GamingSessionReport analysisReport() {
  GamingSessionReport report;
  report.gameId = "brawlhalla";  // no log file is known for it
  report.gameName = "Brawlhalla";
  report.startedAt = *parseIso8601("2026-03-02T20:00:00Z");
  // The session lasts 45 minutes and 30.9 seconds. The request gives 2730 seconds (45 * 60 + 30),
  // so the fraction is dropped and not rounded up to 2731.
  report.endedAt = *parseIso8601("2026-03-02T20:45:30.900Z");
  report.avgLatencyMs = 31.5;
  report.p95LatencyMs = 70;
  report.avgJitterMs = 4.25;
  report.totalPacketLossPercent = 0.5;
  report.latencySpikeCount = 3;
  report.connectionGrade = "B";
  report.profileUsed = "gaming";
  report.processesSuspended = 2;
  // Each sample holds seconds from the start, latency, jitter and packet loss, in that order: {60,
  // 95.5, 12, 1.5} is sent as latency 95.5, jitter 12.0 and loss 1.5.
  report.pingTimeline = {{0, 30, 2, 0}, {60, 95.5, 12, 1.5}};
  return report;
}

std::string analysisBaseUrl(const LoopbackHttpServer& server) {
  return server.url(QString()).toString().toStdString();
}

// Compares the whole body as text, so key order, number format and every redaction mark are part
// of what is fixed here.
TEST(CrashAnalysisApiClient, SendsTheRedactedRequestAndReadsTheReply) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    return test::answer(200, R"({"category":"gameBug","evidence":["Exception code 0xc0000005"]})");
  });
  // The reply has no timestamp, so the result must take its time from this clock; a fixed one
  // makes that comparable.
  const ManualClock clock(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2));
  // The base URL ends in a slash here, yet the path received must be exactly /api/crash-analysis,
  // so joining the two may not double the slash. The two names given to the redactor are replaced
  // wherever they stand outside a path.
  CrashAnalysisApiClient client(analysisBaseUrl(server) + "/", "test-key",
                                TelemetryRedactor({"Annabelle", "GAMING-PC"}), clock);
  // One message with three things to hide: the path goes as a whole, user name included, the
  // machine name becomes [redacted-local] and the address [redacted-ip].
  EventLogEntry event{
      "Application Error", 1000, "Error", *parseIso8601("2026-03-02T20:45:00Z"),
      "Faulting application path: C:\\Users\\Annabelle\\Games\\game.exe on GAMING-PC "
      "from 192.168.1.20"};
  // The port after the address survives redaction (":7000"), as does the game id. That id differs
  // from the report's, which shows that each log carries its own.
  GameCrashLog log{"valorant", "C:\\Users\\Annabelle\\AppData\\Local\\VALORANT\\Saved\\Logs\\a.log",
                   "Connecting to 203.0.113.7:7000 as player.one@example.com",
                   *parseIso8601("2026-03-02T20:45:01Z")};
  // Only three fields are set. The ones left unset must be missing from systemContext in the body,
  // not written as null or zero.
  SystemContext context;
  context.osVersion = "Microsoft Windows 11 Pro 10.0.22631";
  context.totalRamMb = 32684;
  context.uptimeHours = 26.4;
  const auto request =
      CrashAnalysisRequest::from(analysisReport(), GameExitType::crash, {event}, log, context);
  const CrashAnalysisResult result = test::runTask(client.analyze(request));

  // Stops the test here if nothing arrived, because the next line takes the first request by
  // index.
  ASSERT_EQ(server.requests().size(), 1u);
  const RecordedRequest& sent = server.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path(), "/api/crash-analysis");
  EXPECT_EQ(sent.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(sent.header("x-lanternwick-app-key"), "test-key");
  const std::string expected =
      R"({"gameId":"brawlhalla","gameName":"Brawlhalla","exitType":"crash","sessionDurationSeconds":2730,)"
      R"("networkTimeline":[{"secondsFromStart":0,"latencyMs":30.0,"jitterMs":2.0,"packetLossPercent":0.0},)"
      R"({"secondsFromStart":60,"latencyMs":95.5,"jitterMs":12.0,"packetLossPercent":1.5}],)"
      R"("avgLatencyMs":31.5,"p95LatencyMs":70.0,"avgJitterMs":4.25,"packetLossPercent":0.5,)"
      R"("latencySpikeCount":3,"connectionGrade":"B",)"
      R"("eventLogs":[{"source":"Application Error","eventId":1000,"level":"Error",)"
      R"("timestamp":"2026-03-02T20:45:00.000Z","message":"Faulting application path: [redacted-path] on )"
      R"([redacted-local] from [redacted-ip]"}],)"
      R"("gameCrashLogs":[{"gameId":"valorant","filePath":"[redacted-path]",)"
      R"("content":"Connecting to [redacted-ip]:7000 as [redacted-email]","modifiedAt":"2026-03-02T20:45:01.000Z"}],)"
      R"("systemContext":{"osVersion":"Microsoft Windows 11 Pro 10.0.22631","totalRamMb":32684,"uptimeHours":26.4},)"
      R"("profileUsed":"gaming","processesSuspended":2})";
  // Whole values of floating-point fields keep a decimal (70 is sent as 70.0), counts do not, and
  // times are written in UTC with milliseconds.
  EXPECT_EQ(sent.body.toStdString(), expected);

  // Missing keys take their defaults.
  EXPECT_EQ(result.rootCause, "Unknown");
  EXPECT_EQ(result.category, CrashCategory::gameBug);
  EXPECT_EQ(result.confidence, "low");
  EXPECT_EQ(result.evidence, std::vector<std::string>{"Exception code 0xc0000005"});
  EXPECT_TRUE(result.recommendations.empty());
  EXPECT_FALSE(result.trendNote);
  EXPECT_EQ(result.timestamp, DateTime::local(clock.now()));
}

// Refusals by status must arrive as CrashAnalysisException with a fixed kind and text, while a 200
// reply of the wrong shape must raise some other exception.
TEST(CrashAnalysisApiClient, RepliesAndFailures) {
  struct Case {
    ScriptedReply reply;
    std::optional<CrashAnalysisFailure> kind;  // none: another failure than a refusal
    std::string message;
  };
  // The server's own text is used only when "error" is a string: "{}" and 42 both fall back to the
  // fixed sentence. The HTML body of the 500 stays out of the message, and 599, which has no
  // reason phrase, ends after the number.
  const std::vector<Case> cases{
      {test::answer(429, R"({"error":"Five analyses a day."})"), CrashAnalysisFailure::rateLimited,
       "Five analyses a day."},
      {test::answer(429, "{}"), CrashAnalysisFailure::rateLimited,
       "Crash analysis limit reached. Try again later."},
      {test::answer(503, R"({"error":42})"), CrashAnalysisFailure::temporarilyUnavailable,
       "Crash analysis is temporarily unavailable."},
      {test::answer(500, "<html><body>oops</body></html>"), CrashAnalysisFailure::unknown,
       "Crash analysis failed: 500 Internal Server Error"},
      {test::answer(599, ""), CrashAnalysisFailure::unknown, "Crash analysis failed: 599"},
      {test::answer(200, "[]"), std::nullopt, ""},
      {test::answer(200, "not json"), std::nullopt, ""},
      {test::answer(200, R"({"evidence":"one line"})"), std::nullopt, ""},
      {test::answer(200, R"({"timestamp":12})"), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const RecordedRequest&) { return c.reply; });
    const ManualClock clock(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2));
    CrashAnalysisApiClient client(analysisBaseUrl(server), "k", TelemetryRedactor(), clock);
    const auto request =
        CrashAnalysisRequest::from(analysisReport(), GameExitType::clean, {}, {}, {});
    try {
      test::runTask(client.analyze(request));
      // Reached only when analyze returned normally, which no row allows.
      ADD_FAILURE() << c.reply.status << " " << c.reply.body.toStdString();
    } catch (const CrashAnalysisException& e) {
      // A refusal is right only in rows that name a kind. The assertion also guards the
      // dereference of c.kind below.
      ASSERT_TRUE(c.kind) << e.what();
      EXPECT_EQ(e.kind(), *c.kind);
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::exception& e) {
      // The message is not compared for these rows; it is only printed if a row that expected a
      // refusal lands here.
      EXPECT_FALSE(c.kind) << e.what();
    }
  }
  // A category in other letter case is not a category.
  const auto odd = CrashAnalysisResult::fromJson(
      Json{{"category", "GameBug"}, {"trendNote", "Third this week."}}, analysisNow());
  EXPECT_EQ(odd.category, CrashCategory::unknown);
  EXPECT_EQ(odd.trendNote, "Third this week.");
  // Writing, reading and writing again must give the same JSON, so toJson and fromJson have to
  // agree on names and forms.
  EXPECT_EQ(CrashAnalysisResult::fromJson(odd.toJson(), analysisNow()).toJson(), odd.toJson());
}

// Shared ground of the controller tests. Members are built in the order declared, and the reader
// and the service are given the ones above them, so runner and clock must stay first.
struct AnalysisBed {
  ScriptedCommandRunner runner;
  ManualClock clock{std::chrono::sys_days(std::chrono::year(2026) / 3 / 2)};
  WindowsEventLogReader events{runner, clock};
  CrashLogService crashLogs{runner, events};
  std::optional<std::string> lastError;
  int notified = 0;
};

// A second call during a running analysis must return without sending anything, and the first
// result must stay available afterwards.
TEST(CrashAnalysisController, OneAnalysisAtATimeWithItsResultKept) {
  int received = 0;
  LoopbackHttpServer server([&](const RecordedRequest&) {
    ++received;
    ScriptedReply reply =
        test::answer(200, R"({"rootCause":"The graphics driver reset.","category":"systemDriver",)"
                          R"("confidence":"high","recommendations":["Update the driver."]})");
    // Holds the reply back long enough for the second call below to find the first analysis still
    // running.
    reply.delayMs = 300;
    return reply;
  });
  AnalysisBed bed;
  CrashAnalysisApiClient client(analysisBaseUrl(server), "k", TelemetryRedactor(), bed.clock);
  CrashAnalysisController controller(
      bed.crashLogs, client,
      {[&] { ++bed.notified; }, [&] { bed.lastError.reset(); },
       [&](std::string message) { bed.lastError = std::move(message); }});
  // Planted so that the check below can show that starting an analysis clears it, before any reply
  // is in.
  bed.lastError = "an older error";
  // The runner has no answers scripted: every reading answers its neutral value.
  auto first = controller.analyzeCrash(analysisReport());
  // The task runs up to its first wait as soon as it is called, so the state has already changed
  // although the event loop has not been run yet.
  EXPECT_TRUE(controller.isAnalyzing());
  EXPECT_FALSE(bed.lastError);
  test::runTask(controller.analyzeCrash(analysisReport()));  // while the first runs: nothing
  test::runTask(std::move(first));
  EXPECT_EQ(received, 1);
  EXPECT_FALSE(controller.isAnalyzing());
  EXPECT_FALSE(bed.lastError);
  ASSERT_TRUE(controller.lastAnalysis());
  EXPECT_TRUE(controller.lastAnalysis()->explains(analysisReport()));
  EXPECT_EQ(controller.lastAnalysis()->result.category, CrashCategory::systemDriver);
  // With nothing read from the machine the request is still sent, with a clean exit, two empty
  // lists and an empty context.
  const auto& body = server.requests().at(0).body.toStdString();
  EXPECT_NE(body.find(R"("exitType":"clean")"), std::string::npos);
  EXPECT_NE(body.find(R"("eventLogs":[],"gameCrashLogs":[],"systemContext":{})"),
            std::string::npos);
  // The exit type was looked for by the game's id.
  const bool askedById =
      std::any_of(bed.runner.calls.begin(), bed.runner.calls.end(), [](const auto& call) {
        // The script is the last argument of the command. The search is case-sensitive, so the
        // report's game name "Brawlhalla" would not satisfy it.
        return call.arguments.back().find("'*brawlhalla*'") != std::string::npos;
      });
  EXPECT_TRUE(askedById);
  // A lower bound, so further notifications during one analysis do not break the test.
  EXPECT_GE(bed.notified, 2);
}

// The controller must turn both kinds of exception into error text, end the running state and keep
// no result.
TEST(CrashAnalysisController, FailuresBecomeTheControllersError) {
  struct Case {
    ScriptedReply reply;
    std::string error;
  };
  // A refusal shows its own message unchanged; any other failure gets the prefix "Crash analysis
  // failed: " before its reason.
  const std::vector<Case> cases{
      {test::answer(429, ""), "Crash analysis limit reached. Try again later."},
      {test::answer(200, "[1]"), "Crash analysis failed: the reply is not a JSON object"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const RecordedRequest&) { return c.reply; });
    AnalysisBed bed;
    CrashAnalysisApiClient client(analysisBaseUrl(server), "k", TelemetryRedactor(), bed.clock);
    CrashAnalysisController controller(
        bed.crashLogs, client,
        {[&] { ++bed.notified; }, [&] { bed.lastError.reset(); },
         [&](std::string message) { bed.lastError = std::move(message); }});
    test::runTask(controller.analyzeCrash(analysisReport()));
    EXPECT_FALSE(controller.isAnalyzing());
    EXPECT_EQ(bed.lastError, c.error);
    EXPECT_FALSE(controller.lastAnalysis());
  }
  // The crash check: crash answers true, a failed check false.
  AnalysisBed bed;
  // Exists only to give the client a base URL; the crash check itself needs nothing but the
  // command runner.
  LoopbackHttpServer unused([](const RecordedRequest&) { return test::answer(500); });
  CrashAnalysisApiClient client(analysisBaseUrl(unused), "k", TelemetryRedactor(), bed.clock);
  // Built with empty callbacks, which is enough for endedBadly.
  CrashAnalysisController controller(bed.crashLogs, client, {});
  // "hang" counts as a bad end just like "crash", and the line break after it is ignored.
  bed.runner.then(ScriptedStep::answer(0, "hang\r\n"));
  EXPECT_TRUE(test::runTask(controller.endedBadly("VALORANT-Win64-Shipping.exe")));
  bed.runner.then(ScriptedStep::timedOut());
  EXPECT_FALSE(test::runTask(controller.endedBadly("VALORANT-Win64-Shipping.exe")));
}

}  // namespace
}  // namespace lanternwick
