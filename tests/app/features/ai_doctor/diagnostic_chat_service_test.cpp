/*
 * Drives the AI diagnostic chat client against a scripted HTTP backend and checks both halves of
 * an exchange: the JSON and headers that go out, and the analysis, answer or failure that comes
 * back. Each service test builds a DoctorBackend around a lambda that answers requests, runs the
 * client's coroutines to their end, and can then inspect the recorded requests and the number of
 * identity loads. Expected refusals pass through chatFailureOf, which turns an exception into a
 * value that can be compared. The CopilotAnalysis tests hand JSON straight to the reader and need
 * no backend.
 */
#include "app/features/ai_doctor/diagnostic_chat_service.h"
#include "app/features/ai_doctor/copilot_analysis_reader.h"
#include "app/features/system_settings/ai_host_fixes.h"
#include "app/net/http_failure.h"
#include "tests/app/features/ai_doctor/ai_doctor_fixtures.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::DoctorBackend;
using test::RecordedRequest;
using test::ScriptedReply;

// Equality covers the sentence and the code together, so a code that turns up where none is
// expected fails a comparison just as a wrong sentence does.
struct ChatFailure {
  std::string error;
  std::optional<std::string> code;
  friend bool operator==(const ChatFailure&, const ChatFailure&) = default;
};

// Runs the task to its end and drops its result. A DiagnosticChatException keeps its own sentence
// and code, while any other std::exception gets the prefix "other: " so that it can't pass for a
// refusal by the service.
template <typename T>
ChatFailure chatFailureOf(QCoro::Task<T> task) {
  try {
    // QCoro::Task can be moved but not copied, so the by-value parameter has to be moved on.
    test::runTask(std::move(task));
  } catch (const DiagnosticChatException& e) {
    return {e.error(), e.code()};
  } catch (const std::exception& e) {
    return {std::string("other: ") + e.what(), std::nullopt};
  }
  // Reached only when the task finished without throwing; tables use this text to say that a call
  // is expected to succeed.
  return {"(no failure)", std::nullopt};
}

// Mixes usable and unusable fields in one reply to show that a bad field costs only itself and
// doesn't sink the whole analysis.
TEST(DiagnosticChatService, AnalyzeSendsTheReportWithHeadersInOrderAndReadsTheReply) {
  DoctorBackend backend([](const RecordedRequest&) {
    // The summary is trimmed, the confidence "certain" is read as "low", the number and the blank
    // among the causes are dropped, a nextActions that is no array reads as empty, and the fix
    // with an unknown operation id is left out.
    return test::answer(200, R"({"summary":"  Your upload queue fills.  ","confidence":"certain",
      "likelyCauses":["Router buffer", 4, "   ", " ISP shaping "],"nextActions":"not a list",
      "hostFixes":[{"operationId":"not-a-known-fix","rationale":"x"}],"feedbackToken":"t"})");
  });
  Json hostSettings = Json::array();
  hostSettings.push_back(Json{{"id", "win-rss"}, {"state", "off"}});
  const CopilotAnalysis analysis = test::runTask(backend.service.analyze(
      {test::doctorResult(0)}, {"Queue locator: hop 2"}, std::string("  why?  "), hostSettings));
  EXPECT_EQ(analysis.summary, "Your upload queue fills.");
  EXPECT_EQ(analysis.confidence, "low");
  EXPECT_EQ(analysis.likelyCauses, (std::vector<std::string>{"Router buffer", "ISP shaping"}));
  EXPECT_TRUE(analysis.nextActions.empty());
  EXPECT_TRUE(analysis.hostFixes.empty());

  // Stops the test here if nothing was sent, because front() on an empty list is undefined.
  ASSERT_EQ(backend.server.requests().size(), 1u);
  const auto& request = backend.server.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path(), "/api/diagnostic-copilot");
  // Collects just the headers the service sets itself, in the order they were sent, so that
  // headers added by the HTTP stack can't disturb the comparison. The filter relies on recorded
  // names being in lower case.
  std::vector<QByteArray> names;
  for (const auto& [name, value] : request.headers) {
    if (name == "authorization" || name.startsWith("x-lanternwick") || name == "content-type") {
      names.push_back(name);
    }
  }
  EXPECT_EQ(names, (std::vector<QByteArray>{"authorization", "x-lanternwick-installation-id",
                                            "x-lanternwick-app-key", "content-type"}));
  EXPECT_EQ(request.header("authorization"), "Bearer secret-token");
  EXPECT_EQ(request.header("x-lanternwick-app-key"), "app-key-1");
  EXPECT_EQ(request.header("content-type"), "application/json");
  const Json body = Json::parse(request.body.toStdString());
  // The key order is part of the check: a Json type that sorted its keys would give hostSettings,
  // question, report instead.
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "question", "hostSettings"}));
  EXPECT_EQ(body["question"], "why?");
  EXPECT_EQ(body["report"]["title"], "Lanternwick app network audit");
  // The path evidence is a separate argument of analyze but travels inside the report.
  EXPECT_EQ(body["report"]["pathEvidence"][0], "Queue locator: hop 2");
}

// Gives each scripted reply to both analyze and send, because they disagree on what a usable
// success is: analyze needs an analysis with a summary or an action in it, while send takes the
// body itself as the answer.
TEST(DiagnosticChatService, EveryRefusalReachesTheCallerWithItsSentenceAndCode) {
  const std::string couldNot = DiagnosticChatService::kCouldNotAnalyze;
  // The last two fields hold the failure expected from each call; "(no failure)" there means the
  // reply must be accepted.
  struct Case {
    const char* what;
    ScriptedReply reply;
    ChatFailure analyze;
    ChatFailure send;
  };
  // The sentence and the code are judged separately: an error of 7 is no sentence, so the standard
  // one replaces it, yet the code "x" still comes through. An analysis with a blank summary and
  // blank actions fails analyze only, since for send the same body is text to show.
  const std::vector<Case> cases = {
      {"refusal with code",
       test::answer(429, R"({"error":"Daily AI limit reached.","code":"quota"})"),
       {"Daily AI limit reached.", "quota"},
       {"Daily AI limit reached.", "quota"}},
      {"refusal without code",
       test::answer(400, R"({"error":"Bad report."})"),
       {"Bad report.", std::nullopt},
       {"Bad report.", std::nullopt}},
      {"web page",
       test::answer(502, "<html>Bad gateway</html>"),
       {couldNot, std::nullopt},
       {couldNot, std::nullopt}},
      {"a 3xx is no answer",
       test::answer(304, ""),
       {couldNot, std::nullopt},
       {couldNot, std::nullopt}},
      {"error of the wrong kind",
       test::answer(500, R"({"error":7,"code":"x"})"),
       {couldNot, "x"},
       {couldNot, "x"}},
      {"empty success",
       test::answer(200, "  \n "),
       {couldNot, std::nullopt},
       {couldNot, std::nullopt}},
      {"summary and actions empty",
       test::answer(200, R"({"summary":" ","nextActions":[" "]})"),
       {couldNot, std::nullopt},
       {"(no failure)", std::nullopt}},
      // A 2xx is not an answer when it carries an error or a page (a captive portal's login).
      {"error with a 200",
       test::answer(200, R"({"error":"Daily AI limit reached.","code":"quota"})"),
       {"Daily AI limit reached.", "quota"},
       {"Daily AI limit reached.", "quota"}},
      {"portal page with a 200",
       test::answer(200, "<p>Sign in to the hotel Wi-Fi</p>",
                    {{"Content-Type", "text/html; charset=utf-8"}}),
       {couldNot, std::nullopt},
       {couldNot, std::nullopt}},
      {"page without a type",
       test::answer(200, "\n  <!DOCTYPE html><html><body>Log in</body></html>"),
       {couldNot, std::nullopt},
       {couldNot, std::nullopt}},
      {"object with too many keys",
       test::answer(200,
                    []() -> QByteArray {
                      // The object is left open here and closed at the return, giving valid JSON
                      // with 5001 keys. Only analyze has to refuse it.
                      QByteArray body = R"({"summary":"s")";
                      for (int i = 0; i < 5000; ++i)
                        body += ",\"k" + QByteArray::number(i) + "\":0";
                      return body + "}";
                    }()),
       {couldNot, std::nullopt},
       {"(no failure)", std::nullopt}},
      {"page after a byte order mark",
       test::answer(200, "\xEF\xBB\xBF\n<!DOCTYPE html><html>Log in</html>"),
       {couldNot, std::nullopt},
       {couldNot, std::nullopt}},
      {"error with too many keys",
       test::answer(200,
                    []() -> QByteArray {
                      // The refusal comes first and 2500 filler keys follow, 2502 in all. Unlike
                      // the large analysis above, this must still be recognised as an error by
                      // both calls, or send would show the raw JSON as an answer.
                      QByteArray body = R"({"error":"Daily AI limit reached.","code":"quota")";
                      for (int i = 0; i < 2500; ++i)
                        body += ",\"k" + QByteArray::number(i) + "\":0";
                      return body + "}";
                    }()),
       {"Daily AI limit reached.", "quota"},
       {"Daily AI limit reached.", "quota"}},
      {"error nested too deep",
       test::answer(200,
                    []() -> QByteArray {
                      // The detail value is 200 arrays inside one another. The nesting must not
                      // hide the error sentence in front of it.
                      return R"({"error":"Try again later.","detail":)" + QByteArray(200, '[') +
                             QByteArray(200, ']') + "}";
                    }()),
       {"Try again later.", std::nullopt},
       {"Try again later.", std::nullopt}},
  };
  for (const auto& c : cases) {
    // A new backend for each case keeps the cases independent. The lambda refers to c, which
    // outlives the backend within the loop body.
    DoctorBackend backend([&](const RecordedRequest&) { return c.reply; });
    EXPECT_EQ(chatFailureOf(backend.service.analyze({test::doctorResult(0)}, {})), c.analyze)
        << c.what;
    EXPECT_EQ(chatFailureOf(
                  backend.service.send({test::doctorResult(0)}, {{"user", "hi"}}, std::nullopt)),
              c.send)
        << c.what;
  }
}

// An analysis of 150,000 causes once built a widget for each: what is read is what the panel
// shows.
TEST(CopilotAnalysis, ListsAndTextsAreCutToWhatThePanelShows) {
  Json reply = Json::object();
  reply["summary"] = std::string(3 * 1024 * 1024, 's');
  reply["likelyCauses"] = Json::array();
  for (int i = 0; i < 150'000; ++i) reply["likelyCauses"].push_back("cause " + std::to_string(i));
  reply["nextActions"] = Json::array({std::string(5000, 'a')});
  const CopilotAnalysis analysis = readCopilotAnalysis(reply);
  // The ellipsis is added after the cut, so a shortened text holds one character more than the
  // limit.
  EXPECT_EQ(analysis.summary, std::string(CopilotAnalysis::kMaxSummaryChars, 's') + "\u2026");
  ASSERT_EQ(analysis.likelyCauses.size(), CopilotAnalysis::kMaxLines);
  // Causes are numbered from 0 and kept from the front, so twelve survive, "cause 0" to "cause
  // 11".
  EXPECT_EQ(analysis.likelyCauses.back(), "cause 11");
  ASSERT_EQ(analysis.nextActions.size(), 1U);
  EXPECT_EQ(analysis.nextActions.front(),
            std::string(CopilotAnalysis::kMaxLineChars, 'a') + "\u2026");
}

// The proposals are read by the Fix section's own rule, so the card never offers one the Fix
// section would refuse, and there is at most one per known change however long the reply is.
TEST(CopilotAnalysis, HostFixesAreTheOnesTheFixSectionAccepts) {
  Json reply = Json::object();
  reply["hostFixes"] = Json::array();
  // Every round repeats each known id once and adds two proposals that must not get through, one
  // with an id outside the known list and one with a blank rationale. The 2000 rounds make sure
  // that duplicates are folded.
  for (int round = 0; round < 2000; ++round) {
    for (const auto& id : aiHostFixOperationIds()) {
      // The 900 characters must exceed kMaxLineChars for the cut to show. The two leading spaces
      // have to be trimmed before cutting, or they would use up part of the limit.
      reply["hostFixes"].push_back(
          Json{{"operationId", id}, {"rationale", "  " + std::string(900, 'r')}});
    }
    reply["hostFixes"].push_back(Json{{"operationId", "win-format-disk"}, {"rationale", "No."}});
    reply["hostFixes"].push_back(Json{{"operationId", "win-rss"}, {"rationale", "  "}});
  }
  const CopilotAnalysis analysis = readCopilotAnalysis(reply);
  // The expected list comes from the Fix section's own parser, so a change to its rule moves both
  // sides together. Ids must agree one by one and in order; rationales are compared with the
  // panel's shortened form instead.
  const auto accepted = parseHostFixes(reply["hostFixes"]);
  ASSERT_EQ(analysis.hostFixes.size(), accepted.size());
  EXPECT_LE(analysis.hostFixes.size(), aiHostFixOperationIds().size());
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    EXPECT_EQ(analysis.hostFixes[i].operationId, accepted[i].operationId);
    EXPECT_EQ(analysis.hostFixes[i].rationale,
              std::string(CopilotAnalysis::kMaxLineChars, 'r') + "\u2026");
  }
}

// The counterpart of the refusal for a blank summary with blank actions: a single real action is
// enough for an analysis to be accepted.
TEST(DiagnosticChatService, AcceptsAnAnalysisWithActionsButNoSummary) {
  DoctorBackend backend([](const RecordedRequest&) {
    return test::answer(200, R"({"summary":"","confidence":"high","nextActions":["Run Boost"]})");
  });
  const auto analysis = test::runTask(backend.service.analyze({test::doctorResult(0)}, {}));
  EXPECT_EQ(analysis.nextActions, std::vector<std::string>{"Run Boost"});
  EXPECT_EQ(analysis.confidence, "high");
}

TEST(DiagnosticChatService, SendCarriesTheConversationBoundedEvidenceAndImages) {
  DoctorBackend backend(
      [](const RecordedRequest&) { return test::answer(200, "  The router.\n"); });
  const std::string image = "data:image/png;base64,iVBORw0KGgo=";
  // Trimming comes before the cut. The trimmed text is 12001 characters, so the limit of 12000
  // drops just the "y"; cutting first would count the two leading spaces and leave only 11998 of
  // the "x".
  const std::string pasted = "  " + std::string(12000, 'x') + "y  ";
  // There are no test results here, but the call is still allowed because pasted text and an image
  // give the service something to read.
  const std::string answer = test::runTask(backend.service.send(
      {}, {{"user", "Why?"}, {"assistant", "Because."}, {"user", "And now?"}}, pasted, {image}));
  EXPECT_EQ(answer, "The router.");
  const Json body = Json::parse(backend.server.requests().front().body.toStdString());
  EXPECT_EQ(backend.server.requests().front().path(), "/api/diagnostic-chat");
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"messages", "images", "pastedEvidence", "report"}));
  EXPECT_EQ(body["messages"].size(), 3u);
  EXPECT_EQ(body["messages"][1]["role"], "assistant");
  EXPECT_EQ(body["images"][0], image);
  EXPECT_EQ(body["pastedEvidence"], std::string(12000, 'x'));
  // An empty history still sends a report, without the latest test's parts.
  EXPECT_EQ(body["report"]["assessment"], "Compare repeated on-device connection measurements.");
  EXPECT_EQ(body["report"]["confidence"], "medium");
  EXPECT_FALSE(body["report"].contains("diagnostics"));
  EXPECT_FALSE(body["report"].contains("network"));
}

// The chat answer is cut without an ellipsis, unlike the texts of an analysis.
TEST(DiagnosticChatService, ALongAnswerIsCutToWhatIsShown) {
  DoctorBackend backend(
      [](const RecordedRequest&) { return test::answer(200, QByteArray(3 * 1024 * 1024, 'a')); });
  const std::string answer =
      test::runTask(backend.service.send({test::doctorResult(0)}, {{"user", "hi"}}, std::nullopt));
  EXPECT_EQ(answer, std::string(DiagnosticChatService::kMaxAnswerChars, 'a'));
}

// Bad arguments must be caught before the identity is loaded or anything is sent. The backend
// would answer "ok", so a check that let an argument through would show up as "(no failure)".
TEST(DiagnosticChatService, RefusesBadArgumentsBeforeAnyRequestOrIdentity) {
  DoctorBackend backend([](const RecordedRequest&) { return test::answer(200, "ok"); });
  // A well-formed PNG data URL, so the case with three of them fails on their number alone.
  const std::string png = "data:image/png;base64,AAAA";
  const ChatFailure images{"Use up to two bounded PNG/JPEG screenshots.", std::nullopt};
  const ChatFailure noEvidence{DiagnosticChatService::kNoEvidence, std::nullopt};
  struct Case {
    const char* what;
    std::vector<std::string> images;
    std::optional<std::string> pasted;
    ChatFailure failure;
  };
  // Each image row breaks one rule. The last has 1,000,100 characters after its prefix, a multiple
  // of four and so well-formed base64, which leaves length as the only ground for refusal. Pasted
  // text of spaces counts as no evidence.
  const std::vector<Case> cases = {
      {"three images", {png, png, png}, std::nullopt, images},
      {"a GIF", {"data:image/gif;base64,AAAA"}, std::nullopt, images},
      {"not base64", {"data:image/png;base64,AA AA"}, std::nullopt, images},
      {"three padding signs", {"data:image/png;base64,AA==="}, std::nullopt, images},
      {"too long", {"data:image/png;base64," + std::string(1000100, 'A')}, std::nullopt, images},
      {"nothing to read", {}, std::string("   "), noEvidence},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chatFailureOf(backend.service.send({}, {{"user", "q"}}, c.pasted, c.images)),
              c.failure)
        << c.what;
  }
  // With no results, analyze has nothing to send, as it takes no pasted text or images.
  EXPECT_EQ(chatFailureOf(backend.service.analyze({}, {})), noEvidence);
  EXPECT_EQ(chatFailureOf(backend.service.reportOutcome("answer", "fixed")),
            (ChatFailure{"Choose a valid outcome.", std::nullopt}));
  // One backend serves all the calls above, so these two checks at the end cover every one of
  // them.
  EXPECT_TRUE(backend.server.requests().empty());
  EXPECT_EQ(backend.identity->loads, 0);
}

TEST(DiagnosticChatService, ReportsOutcomesAndLoadsTheIdentityOnce) {
  // The lambda reads both variables by reference, so assigning to them later changes the reply to
  // the next request.
  int status = 201;
  QByteArray refusal;
  DoctorBackend backend([&](const RecordedRequest&) { return test::answer(status, refusal); });
  // A 201 with an empty body is a success here, whereas analyze and send treat a blank body as a
  // failure.
  test::runTask(backend.service.reportOutcome("Restart the router.", "partially_resolved"));
  const Json body = Json::parse(backend.server.requests().front().body.toStdString());
  // Compares the whole serialized body, so a changed key order or an extra field fails as well.
  EXPECT_EQ(
      body.dump(),
      R"({"outcome":"partially_resolved","problemKey":"mobile-network-diagnosis","fix":"Restart the router.","source":"mobile-diagnostic-chat"})");
  EXPECT_EQ(backend.server.requests().front().path(), "/api/ai/feedback");

  status = 503;
  refusal = R"({"error":"Feedback is paused.","code":"paused"})";
  // Feedback refusals pass on the server's sentence but not its code: "paused" is dropped.
  EXPECT_EQ(chatFailureOf(backend.service.reportOutcome("x", "resolved")),
            (ChatFailure{"Feedback is paused.", std::nullopt}));
  // The status is still 503, but the body is no longer JSON, so the standard feedback sentence
  // takes over.
  refusal = "oops";
  EXPECT_EQ(chatFailureOf(backend.service.reportOutcome("x", "not_resolved")),
            (ChatFailure{"Feedback could not be saved.", std::nullopt}));
  // Three reports were sent through one service, and the identity was loaded only for the first.
  EXPECT_EQ(backend.identity->loads, 1);
}

TEST(DiagnosticChatService, TransportFailuresPassThroughUnchanged) {
  // Only the identity of this backend is used; the request goes to the closed port below.
  DoctorBackend backend([](const RecordedRequest&) { return test::answer(200, "never"); });
  // A closed port: the connection is refused.
  DiagnosticChatService offline("http://127.0.0.1:1", backend.identity, "k");
  // Catches by hand because chatFailureOf would flatten an HttpFailure into text and lose its
  // kind.
  try {
    test::runTask(offline.send({test::doctorResult(0)}, {{"user", "q"}}, std::nullopt));
    ADD_FAILURE() << "no failure";
  } catch (const HttpFailure& failure) {
    EXPECT_EQ(failure.kind(), HttpFailureKind::connection);
  }
}

}  // namespace
}  // namespace lanternwick
