/*
 * Runs the controller against a real chat service and a loopback backend, with the host callbacks
 * recording what the controller reports. A test fills the history, starts a request, lets the
 * returned task finish and then reads the controller's state, the recorded events and the request
 * the server received. Server handlers capture test locals by reference, so changing a status or
 * reply between two calls changes the next answer. A task that is held instead of run at once
 * gives the tests a look at the state while a request is open.
 */
#include "app/features/ai_doctor/ai_doctor_controller.h"
#include "tests/app/features/ai_doctor/ai_doctor_fixtures.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::RecordedRequest;

// The controller part over the real client against a loopback backend.
struct DoctorControllerBed {
  explicit DoctorControllerBed(test::LoopbackHttpServer::Handler handler)
      : backend(std::move(handler)) {
    AiDoctorHost host;
    host.notify = [this] { ++notifications; };
    // Name and properties are joined into one string, so a single comparison covers the event, its
    // values and the order of its keys.
    host.event = [this](std::string name, Json properties) {
      events.push_back(name + " " + properties.dump());
    };
    host.reportError = [this](std::exception_ptr, Json context) {
      errors.push_back(context.dump());
    };
    // Hands out the bed's own vector, so a result a test appends later is there the next time the
    // controller asks.
    host.history = [this]() -> const std::vector<ConnectionTestResult>& { return history; };
    host.pathEvidence = [] { return std::vector<std::string>{"Queue locator: hop 3"}; };
    host.hostSettings = [] { return Json::array(); };
    host.setLastError = [this](std::optional<std::string> text) { lastError = std::move(text); };
    // The deleter does nothing because the service is a member of `backend`; the shared pointer
    // must not free it.
    controller = std::make_unique<AiDoctorController>(
        std::shared_ptr<DiagnosticChatService>(&backend.service, [](DiagnosticChatService*) {}),
        std::move(host));
  }
  test::DoctorBackend backend;
  std::vector<ConnectionTestResult> history;
  std::vector<std::string> events;
  std::vector<std::string> errors;
  std::optional<std::string> lastError;
  int notifications = 0;
  std::unique_ptr<AiDoctorController> controller;
};

// Three requests in a row: an answer, a refusal for the same result, and a failure from a second
// controller whose service points at another address.
TEST(AiDoctorController, AnalysisKeepsItsResultUntilANewTestAndReportsEachOutcome) {
  std::string reply =
      R"({"summary":"Upload bufferbloat.","confidence":"medium","nextActions":["Limit upload"]})";
  int status = 200;
  DoctorControllerBed bed([&](const RecordedRequest&) {
    return test::answer(status, QByteArray::fromStdString(reply));
  });
  bed.history = {test::doctorResult(0)};

  // No source is passed here, and the events below show that it then counts as "ai_doctor".
  test::runTask(bed.controller->requestCopilotAnalysis());
  ASSERT_TRUE(bed.controller->copilotAnalysis());
  EXPECT_EQ(bed.controller->copilotAnalysis()->summary, "Upload bufferbloat.");
  EXPECT_FALSE(bed.controller->isAnalyzing());
  // The request is announced before its outcome. The grade B comes from the fixture's latencies,
  // 60.4 ms under load against a baseline of 11.0.
  EXPECT_EQ(
      bed.events,
      (std::vector<std::string>{
          R"(ai.explain_requested {"source":"ai_doctor","grade":"B"})",
          R"(ai.analysis_completed {"source":"ai_doctor","hostFixes":0,"confidence":"medium"})"}));
  const Json sent = Json::parse(bed.backend.server.requests().back().body.toStdString());
  EXPECT_EQ(sent["report"]["pathEvidence"][0], "Queue locator: hop 3");

  // A refusal for the same result keeps the analysis and shows the backend's sentence.
  status = 429;
  reply = R"({"error":"Try again in an hour.","code":"quota"})";
  // Leaves just the events of the refused request for the check on the last one.
  bed.events.clear();
  test::runTask(bed.controller->requestCopilotAnalysis(std::nullopt, "bad_grade"));
  EXPECT_TRUE(bed.controller->copilotAnalysis());
  EXPECT_EQ(bed.controller->analysisError(), "Try again in an hour.");
  EXPECT_EQ(bed.controller->analysisErrorCode(), "quota");
  EXPECT_EQ(bed.events.back(), R"(ai.explain_failed {"source":"bad_grade","code":"quota"})");

  // A new test forgets the old analysis at once; an unreachable backend is reported as such.
  bed.history.push_back(test::doctorResult(5));
  // Port 1 on the loopback address, where normally no server listens. The service is a local
  // declared before the controller that uses it, so it outlives it.
  DiagnosticChatService offline("http://127.0.0.1:1", bed.backend.identity, "k");
  AiDoctorHost host;
  bed.controller.reset();
  std::vector<std::string> errors;
  host.notify = [] {};
  host.event = [](std::string, Json) {};
  host.reportError = [&](std::exception_ptr, Json context) { errors.push_back(context.dump()); };
  host.history = [&]() -> const std::vector<ConnectionTestResult>& { return bed.history; };
  AiDoctorController unreachable(
      std::shared_ptr<DiagnosticChatService>(&offline, [](DiagnosticChatService*) {}), host);
  test::runTask(unreachable.requestCopilotAnalysis());
  EXPECT_FALSE(unreachable.copilotAnalysis());
  // No backend sentence is at hand, so the controller's own general one is shown, and the error
  // goes to `reportError` with the name of the operation.
  EXPECT_EQ(unreachable.analysisError(), "AI Doctor could not analyze these results.");
  EXPECT_EQ(errors, std::vector<std::string>{R"({"operation":"copilot_analysis"})"});
}

// The failure is stored with the source given to the request. `analysisErrorFrom` yields it for
// that source alone, and `dismissAnalysisError` acts only when the source matches, clearing text
// and code together.
TEST(AiDoctorController, AFailureBelongsToTheScreenThatAskedAndGoesWithIt) {
  DoctorControllerBed bed([&](const RecordedRequest&) {
    return test::answer(429, R"({"error":"Try again in an hour.","code":"quota"})");
  });
  bed.history = {test::doctorResult(0)};
  test::runTask(bed.controller->requestCopilotAnalysis(std::nullopt, "bad_grade"));
  EXPECT_EQ(bed.controller->analysisErrorFrom("bad_grade"), "Try again in an hour.");
  EXPECT_FALSE(bed.controller->analysisErrorFrom("ai_doctor"))
      << "Home's failure is not the page's";
  // Another screen leaving takes nothing; the asking screen leaving takes its failure along.
  bed.controller->dismissAnalysisError("ai_doctor");
  EXPECT_EQ(bed.controller->analysisErrorFrom("bad_grade"), "Try again in an hour.");
  bed.controller->dismissAnalysisError("bad_grade");
  EXPECT_FALSE(bed.controller->analysisError());
  EXPECT_FALSE(bed.controller->analysisErrorCode());
}

// The delayed answer keeps the first request open while the second is made. The second task ends
// without sending anything, and the first still delivers its analysis.
TEST(AiDoctorController, ASecondRequestWhileOneRunsChangesNothing) {
  DoctorControllerBed bed(
      [](const RecordedRequest&) { return test::delayedAnswer(200, R"({"summary":"ok"})"); });
  bed.history = {test::doctorResult(0)};
  // Calling the method already runs it up to its first wait, which is why `isAnalyzing` is true
  // before the task is handed to `runTask`.
  auto first = bed.controller->requestCopilotAnalysis();
  EXPECT_TRUE(bed.controller->isAnalyzing());
  test::runTask(bed.controller->requestCopilotAnalysis());
  test::runTask(std::move(first));
  EXPECT_EQ(bed.backend.server.requests().size(), 1u);
  EXPECT_EQ(bed.controller->copilotAnalysis()->summary, "ok");
}

// While an analysis runs the screens show what belongs to the newest result: an analysis of an
// older result is gone at once, one of the same result stays until the answer replaces it, and a
// refusal leaves it in place.
TEST(AiDoctorController, TheNewestResultDecidesWhetherTheLastAnalysisStays) {
  struct Case {
    const char* what;
    bool newResult;
    int status;
    bool shownWhileRunning;
    // Empty when no analysis may be left, which happens when a newer result was refused.
    std::optional<std::string> shownAfter;
  };
  const std::vector<Case> cases = {
      {"same result, answered", false, 200, true, "second"},
      {"same result, refused", false, 503, true, "first"},
      {"new result, answered", true, 200, false, "second"},
      {"new result, refused", true, 503, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both locals start afresh for each case, so the opening request is always answered with 200
    // and "first".
    int status = 200;
    std::string summary = "first";
    DoctorControllerBed bed([&](const RecordedRequest&) {
      auto reply =
          status == 200
              ? test::answer(200, QByteArray::fromStdString(R"({"summary":")" + summary + R"("})"))
              : test::answer(status, R"({"error":"AI Doctor is busy.","code":"busy"})");
      reply.delayMs = 50;
      return reply;
    });
    bed.history = {test::doctorResult(0)};
    test::runTask(bed.controller->requestCopilotAnalysis());
    ASSERT_TRUE(bed.controller->copilotAnalysis()) << c.what;

    if (c.newResult) bed.history.push_back(test::doctorResult(5));
    // Set before the second request starts, since the handler reads both values when that request
    // arrives.
    status = c.status;
    summary = "second";
    // Counted after the first analysis, whose own notifications would otherwise be included. The
    // second one adds one at its start and one at its end, whether it is answered or refused.
    const int notifiedBefore = bed.notifications;
    auto running = bed.controller->requestCopilotAnalysis();
    EXPECT_TRUE(bed.controller->isAnalyzing()) << c.what;
    EXPECT_EQ(bed.notifications, notifiedBefore + 1) << c.what;
    EXPECT_EQ(bed.controller->copilotAnalysis().has_value(), c.shownWhileRunning) << c.what;
    // An open request shows no error, even in the cases that end in a refusal.
    EXPECT_FALSE(bed.controller->analysisError()) << c.what;
    test::runTask(std::move(running));
    EXPECT_FALSE(bed.controller->isAnalyzing()) << c.what;
    EXPECT_EQ(bed.notifications, notifiedBefore + 2) << c.what;
    const auto& shown = bed.controller->copilotAnalysis();
    EXPECT_EQ(shown ? std::optional<std::string>(shown->summary) : std::nullopt, c.shownAfter)
        << c.what;
    EXPECT_EQ(bed.controller->analysisError().has_value(), c.status != 200) << c.what;
  }
}

// Work that resumes after the controller is gone touches nothing of it.
TEST(AiDoctorController, AnAnswerAfterTheControllerIsGoneIsDropped) {
  DoctorControllerBed bed(
      [](const RecordedRequest&) { return test::delayedAnswer(100, R"({"summary":"late"})"); });
  bed.history = {test::doctorResult(0)};
  // The task is held so that the controller can be destroyed while the request is still waiting.
  // The service lives in the bed's backend and is still there when the answer comes.
  auto running = bed.controller->requestCopilotAnalysis();
  bed.controller.reset();
  // Removes the event sent at the start of the request; anything recorded from here on would come
  // from the resumed work.
  bed.events.clear();
  test::runTask(std::move(running));
  EXPECT_TRUE(bed.events.empty());
}

// An incident goes through the chat, so the reply is plain text and errors go to the host's
// `lastError`, not to the analysis error. The history stays empty, as an explanation needs no test
// result.
TEST(AiDoctorController, ExplainsAnIncidentThroughTheChat) {
  int status = 200;
  DoctorControllerBed bed([&](const RecordedRequest&) {
    return status == 200 ? test::answer(200, "Your router's queue filled during a backup.")
                         : test::answer(status, R"({"error":"AI Doctor is busy."})");
  });
  // Seeded so that the check below can tell a cleared error from one that was never set.
  bed.lastError = "old";
  test::runTask(bed.controller->explainIncident("Incident: latency rose to 300ms. [redacted-ip]"));
  EXPECT_EQ(bed.controller->incidentExplanation(), "Your router's queue filled during a backup.");
  EXPECT_FALSE(bed.lastError);
  const Json sent = Json::parse(bed.backend.server.requests().back().body.toStdString());
  // The question is a fixed sentence, and the incident text travels apart from it in
  // `pastedEvidence`.
  EXPECT_EQ(
      sent["messages"].dump(),
      R"([{"role":"user","content":"Explain this incident and what most likely caused it."}])");
  EXPECT_EQ(sent["pastedEvidence"], "Incident: latency rose to 300ms. [redacted-ip]");

  status = 503;
  test::runTask(bed.controller->explainIncident("Incident"));
  EXPECT_EQ(bed.lastError, "AI Doctor is busy.");
  // The busy flag has to drop after a failure as well.
  EXPECT_FALSE(bed.controller->isExplainingIncident());
}

}  // namespace
}  // namespace lanternwick
