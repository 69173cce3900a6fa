/*
 * Runs the explanation service against a small HTTP server on this machine and checks what it
 * sends and which replies it accepts. ExplainBed joins a scripted server, a pinned clock and a
 * fixed identity. The service posts the descriptor of a diagnostic and hands back an explanation
 * if the reply's key, expiry and text fit the finding. An unknown finding or a stored explanation
 * that is still current is settled before a request is made.
 */
#include "app/features/device_care/storage_explanation_service.h"
#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/net/http_failure.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;

// Answers at once with a fixed identity, so the test can write out the expected header values in
// full.
class ExplainIdentityStore final : public DesktopBillingIdentityStore {
 public:
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override {
    co_return DesktopBillingIdentity("11111111-2222-4333-8444-555555555555", "secret-token");
  }
};

const std::chrono::system_clock::time_point kExplainNow =
    std::chrono::sys_days(std::chrono::year{2026} / 3 / 14) + 9h;
// The key that dockerDiagnostic works out to. Its context holds no state, hence "unknown" in the
// middle. A reply has to repeat this key to be accepted.
constexpr const char* kDockerKey = "v1:docker:false:recent:unknown:available:en";

// The path, the file name and the size are what a request must not contain; the two context facts
// are what it may.
StorageDiagnostic dockerDiagnostic() {
  StorageDiagnostic d;
  d.id = "mac.docker";
  d.title = "Docker";
  d.bytes = 123456789;
  d.items = {{"disk.img", "/Users/ana/Library/Containers/docker/disk.img", 123456789}};
  d.assessmentContext = {{"age", "recent"}, {"availability", "available"}};
  return d;
}

// Gives a reply that is accepted as it stands with kDockerKey and a short text. The default expiry
// lies one day after the bed's clock.
QByteArray replyFor(const std::string& key, const std::string& text,
                    const std::string& expires = "2026-03-15T09:00:00Z") {
  Json j = Json::object();
  j["key"] = key;
  j["risk"] = "reviewFirst";
  j["confidence"] = "high";
  j["explanation"] = text;
  j["expiresAt"] = expires;
  j["reviewed"] = true;
  j["fromCache"] = true;
  return QByteArray::fromStdString(j.dump());
}

struct ExplainBed {
  // Members are built in the order they are declared, and the service's address needs the server's
  // port, so `server` has to stay first. They are destroyed in reverse, so the server and the
  // clock outlive the service.
  explicit ExplainBed(LoopbackHttpServer::Handler handler)
      : server(std::move(handler)),
        clock(kExplainNow),
        service("http://127.0.0.1:" + std::to_string(server.port()) + "/",
                std::make_shared<ExplainIdentityStore>(), clock) {}
  LoopbackHttpServer server;
  ManualClock clock;
  StorageExplanationService service;

  // Returns the text of the exception. The fixed "(no failure)" makes an unexpected success show
  // up as an ordinary mismatch in the comparison.
  std::string failureOf(StorageDiagnostic d) {
    try {
      test::runTask(service.explain(std::move(d)));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }
};

TEST(StorageExplanationService, SendsOnlyTheDescriptorWithTheIdentityHeaders) {
  ExplainBed bed([](const RecordedRequest&) {
    return test::answer(200, replyFor(kDockerKey, "Docker keeps images here."),
                        {{"Content-Type", "application/json"}});
  });
  const auto explanation = test::runTask(bed.service.explain(dockerDiagnostic()));
  EXPECT_EQ(explanation.explanation, "Docker keeps images here.");
  EXPECT_TRUE(explanation.reviewed);

  ASSERT_EQ(bed.server.requests().size(), 1u);
  const auto& request = bed.server.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path(), "/api/storage-explanation");
  EXPECT_EQ(request.header("authorization"), "Bearer secret-token");
  EXPECT_EQ(request.header("x-lanternwick-installation-id"),
            "11111111-2222-4333-8444-555555555555");
  EXPECT_FALSE(request.hasHeader("x-lanternwick-app-key"));
  // The body is compared as a whole text, so an added field or another key order fails the test as
  // well.
  EXPECT_EQ(
      request.body.toStdString(),
      R"({"finding":{"kind":"docker","policyVersion":1,"partial":false,"age":"recent","state":"unknown","availability":"available"},"allowGenerate":true})");
  EXPECT_FALSE(request.body.contains("Users"));  // no path, file name or size leaves
}

TEST(StorageExplanationService, RefusesRepliesThatDoNotAnswerThisFinding) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string failure;
  };
  const std::string mismatch = "The explanation does not match this finding.";
  // The first four replies are well formed but do not fit: another key, an expiry one second
  // before the clock's 09:00:00, a text of nothing but white space, and one character over the
  // limit of 1,600. A string under "error" is passed on word for word. A body that is not a JSON
  // object, or an "error" that is not a string, gives the general sentence instead.
  const std::vector<Case> cases = {
      {"another key",
       test::answer(200, replyFor("v1:docker:true:recent:unknown:available:en", "x")), mismatch},
      {"expired", test::answer(200, replyFor(kDockerKey, "x", "2026-03-14T08:59:59Z")), mismatch},
      {"blank", test::answer(200, replyFor(kDockerKey, " \n\t ")), mismatch},
      {"1601 characters", test::answer(200, replyFor(kDockerKey, std::string(1601, 'a'))),
       mismatch},
      {"error text", test::answer(503, R"({"error":"Knowledge store is busy."})"),
       "Knowledge store is busy."},
      {"not JSON", test::answer(200, "<html>"), "The explanation could not be loaded."},
      {"a list", test::answer(200, "[]"), "The explanation could not be loaded."},
      {"error of another type", test::answer(500, R"({"error":42})"),
       "The explanation could not be loaded."},
      // Read through the guarded reader every reply goes through: nesting and key count capped.
      {"nested too deep",
       test::answer(200,
                    []() -> QByteArray {
                      // The closing brace is cut off, a member with 200 nested lists is added, and
                      // the brace is put back. The body stays valid JSON with the right key, so
                      // its depth is the one reason left to refuse it.
                      QByteArray body = replyFor(kDockerKey, "x");
                      body.chop(1);
                      return body + ",\"extra\":" + QByteArray(200, '[') + QByteArray(200, ']') +
                             "}";
                    }()),
       "The explanation could not be loaded."},
      {"too many keys",
       test::answer(200,
                    []() -> QByteArray {
                      // The same splice with 2,000 more keys, k0 to k1999, in the outer object,
                      // which stays flat.
                      QByteArray body = replyFor(kDockerKey, "x");
                      body.chop(1);
                      for (int i = 0; i < 2000; ++i)
                        body += ",\"k" + QByteArray::number(i) + "\":0";
                      return body + "}";
                    }()),
       "The explanation could not be loaded."},
  };
  for (const auto& c : cases) {
    // The handler holds the row by reference. The bed lives for one pass of the loop, so the row
    // outlives it, and each row gets its own server.
    ExplainBed bed([&](const RecordedRequest&) { return c.reply; });
    EXPECT_EQ(bed.failureOf(dockerDiagnostic()), c.failure) << c.what;
  }
}

TEST(StorageExplanationService, AcceptsExactly1600CharactersCountedAsCharacters) {
  // 1,600 characters of two bytes each in UTF-8.
  std::string text;
  // The text comes to 3,200 bytes, so a limit counted in bytes would refuse it.
  for (int i = 0; i < 1600; ++i) text += "\xC3\xA9";
  ExplainBed bed([&](const RecordedRequest&) {
    return test::answer(200, replyFor(kDockerKey, text), {{"Content-Type", "application/json"}});
  });
  EXPECT_EQ(test::runTask(bed.service.explain(dockerDiagnostic())).explanation, text);
}

TEST(StorageExplanationService, AnswersWithoutARequestWhenItCanOrMust) {
  // The server would answer with an empty object, so the text "stored" further down can come only
  // from the diagnostic itself.
  ExplainBed bed([](const RecordedRequest&) { return test::answer(200, "{}"); });
  auto unknown = dockerDiagnostic();
  // Without the "mac." prefix there is no descriptor to send, so the call fails with its own
  // sentence.
  unknown.id = "docker";
  EXPECT_EQ(bed.failureOf(unknown), "This finding has no reusable knowledge rule yet.");

  auto explained = dockerDiagnostic();
  // The stored key matches the diagnostic and the expiry is a day away, so the explanation is
  // given back as it is.
  explained.aiExplanation =
      StorageAiExplanation::fromJson(Json::parse(replyFor(kDockerKey, "stored").toStdString()));
  EXPECT_EQ(test::runTask(bed.service.explain(explained)).explanation, "stored");
  // Covers both calls above: neither of them reached the server.
  EXPECT_TRUE(bed.server.requests().empty());
}

}  // namespace
}  // namespace lanternwick
