// The feedback service against a loopback server standing in for the maker's backend: the
// multipart request it sends, how it reads the reply, and how it fails.
#include "app/features/feedback/feedback_service.h"

#include "app/features/identity/file_desktop_billing_identity_store.h"
#include "app/net/http_failure.h"
#include "app/platform/build_info.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include "app/core/signal_wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick::test {
namespace {

using namespace std::chrono_literals;

// One part of a multipart/form-data body as the server received it.
struct ReceivedPart {
  QByteArray disposition;
  // Empty means the part had no such header, which is different from a header with no value.
  std::optional<QByteArray> contentType;
  QByteArray data;
};

// Splits a multipart/form-data body by the boundary its content type names.
std::vector<ReceivedPart> partsOf(const RecordedRequest& request) {
  const QByteArray type = request.header("content-type");
  const qsizetype at = type.indexOf("boundary=");
  // An unusable request yields no parts, and the caller's check on the part count then fails.
  if (!type.startsWith("multipart/form-data") || at < 0) return {};
  // Skips the nine characters of "boundary=" and takes the rest of the header as it stands, so the
  // boundary has to be the last parameter and unquoted.
  const QByteArray delimiter = "--" + type.mid(at + 9);
  // The line break before a delimiter belongs to the delimiter, not to the data. Searching for
  // both together keeps a line break that the data itself ends with.
  const QByteArray separator = "\r\n" + delimiter;
  std::vector<ReceivedPart> parts;
  const QByteArray& body = request.body;
  // The first delimiter may open the body with no line break before it, so it is looked up without
  // one.
  qsizetype start = body.indexOf(delimiter);
  while (start >= 0) {
    start += delimiter.size();
    if (body.mid(start, 2) == "--") break;  // the closing delimiter
    start += 2;                             // CRLF after the delimiter
    const qsizetype next = body.indexOf(separator, start);
    // Data with no delimiter after it means a truncated body; the parts found so far are dropped
    // too, so a damaged request cannot pass as a shorter one.
    if (next < 0) return {};
    const qsizetype headEnd = body.indexOf("\r\n\r\n", start);
    // A blank line found beyond the next delimiter belongs to a later part, so this part's headers
    // never ended.
    if (headEnd < 0 || headEnd > next) return {};
    ReceivedPart part;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed removes.
    // Names are compared in lower case because header names ignore case; 20 and 13 are the lengths
    // of the two names with their colons.
    for (const QByteArray& line : body.mid(start, headEnd - start).split('\n')) {
      const QByteArray field = line.trimmed();
      if (field.toLower().startsWith("content-disposition:"))
        part.disposition = field.mid(20).trimmed();
      if (field.toLower().startsWith("content-type:")) part.contentType = field.mid(13).trimmed();
    }
    // Skips the four bytes of the blank line. With headEnd at 50 and next at 60, the data starts
    // at 54 and is 6 bytes long.
    part.data = body.mid(headEnd + 4, next - headEnd - 4);
    parts.push_back(std::move(part));
    // Steps over the line break, so start is on a delimiter again, as the top of the loop expects.
    start = next + 2;
  }
  return parts;
}

// An identity store that always fails, as when neither the key store nor the file can keep one.
class FailingIdentityStore final : public DesktopBillingIdentityStore {
 public:
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override {
    throw IdentityStoreError("the identity could not be kept");
    // Never reached, but the co_return makes this function a coroutine, so the exception is
    // delivered when the task is awaited and not thrown at the call itself.
    co_return DesktopBillingIdentity("", "");
  }
};

// One server and one identity store last for a whole test, while services are created as needed
// and so share the same identity. Member order matters: the store needs dir_, and the server's
// handler reads reply_, so reply_ must be created before the server and destroyed after it.
class Feedback : public ::testing::Test {
 protected:
  // The server answers every request with `reply`.
  void serve(ScriptedReply reply) { reply_ = std::move(reply); }

  // Base address with a trailing "/", which the service cuts once.
  std::unique_ptr<FeedbackService> service(FeedbackService::Timeouts timeouts = {}) {
    return std::make_unique<FeedbackService>(
        server_.url(QStringLiteral("/")).toString().toStdString(), identityStore_, timeouts);
  }

  // Reads the identity without creating one, so call it only after a send has stored it. If it is
  // absent the expectation fails, and the blank fallback avoids dereferencing an empty optional.
  DesktopBillingIdentity identity() {
    auto stored = runTask(identityStore_->readExisting());
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(DesktopBillingIdentity("", ""));
  }

  // Builds the exact JSON text, key order included. The description is pasted in unescaped, so
  // callers pass it already escaped for JSON.
  static std::string reportWith(const std::string& description, const std::string& screen) {
    return R"({"area":"desktop_app","description":")" + description +
           R"(","context":{"appVersion":")" + BuildInfo::version() +
           R"(","platform":"windows","pageUrl":"/app/)" + screen + R"("}})";
  }

  TempDir dir_;
  std::shared_ptr<FileDesktopBillingIdentityStore> identityStore_ =
      std::make_shared<FileDesktopBillingIdentityStore>(dir_.path());
  ScriptedReply reply_ = answer(200, "{}");
  // The handler copies reply_ on each request, so a later serve call also affects services that
  // already exist.
  LoopbackHttpServer server_{[this](const RecordedRequest&) { return reply_; }};
};

TEST_F(Feedback, PostsTheReportAndTheScreenshotWithTheIdentityHeaders) {
  // The explicit length is needed because the data contains a zero byte, where a plain C string
  // would end. The dashes and the final line break resemble a delimiter and must still arrive
  // unchanged.
  const QByteArray png("\x89PNG\r\n\x1a\n\0\x01--binary--\r\n", 22);
  struct Case {
    const char* screen;
    std::string text;
    std::optional<QByteArray> screenshot;
    QByteArray replyBody;
    std::string description;
    bool expected;
  };
  // Text is trimmed, and a blank one is replaced by a line naming the screen. Without a screenshot
  // the result is true whatever the reply says; with one, the reply must contain the boolean true,
  // so both "{}" and the string "true" give false although the report was sent.
  const std::vector<Case> cases = {
      {"home", "  The test stalls at 90%\n", std::nullopt, "{}", "The test stalls at 90%", true},
      {"home", "", png, R"({"screenshot":true})", "Screenshot feedback from home", true},
      {"watch", " \t\n ", png, "{}", "Screenshot feedback from watch", false},
      {"fix", "Grüße \"quoted\"", png, R"({"screenshot":"true"})", R"(Grüße \"quoted\")", false},
      {"home", "no picture", std::nullopt, R"({"screenshot":false})", "no picture", true},
  };
  for (const Case& c : cases) {
    serve(answer(200, c.replyBody, {{"Content-Type", "application/json"}}));
    auto feedback = service();
    // Requests pile up over the cases, so each case compares with the count from just before its
    // own send.
    const std::size_t before = server_.requests().size();
    EXPECT_EQ(runTask(feedback->send(c.screen, c.screenshot, c.text)), c.expected) << c.text;
    ASSERT_EQ(server_.requests().size(), before + 1);
    const RecordedRequest& request = server_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/feedback");

    const DesktopBillingIdentity id = identity();
    EXPECT_EQ(request.header("authorization"), QByteArray::fromStdString("Bearer " + id.token()));
    EXPECT_EQ(request.header("x-lanternwick-installation-id"),
              QByteArray::fromStdString(id.installationId()));
    EXPECT_FALSE(request.hasHeader("x-lanternwick-app-key"));

    const auto parts = partsOf(request);
    ASSERT_EQ(parts.size(), c.screenshot ? 2u : 1u) << request.body.toStdString();
    EXPECT_EQ(parts[0].disposition, R"(form-data; name="report")");
    // The report travels as a plain form field; only the screenshot part carries a content type.
    EXPECT_FALSE(parts[0].contentType.has_value());
    EXPECT_EQ(parts[0].data.toStdString(), reportWith(c.description, c.screen));
    if (c.screenshot) {
      EXPECT_EQ(parts[1].disposition, R"(form-data; name="screenshot"; filename="screenshot.png")");
      EXPECT_EQ(parts[1].contentType, QByteArray("application/octet-stream"));
      EXPECT_EQ(parts[1].data, *c.screenshot);
    }
  }
  // One installation, one identity, on every request.
  EXPECT_EQ(server_.requests().front().header("authorization"),
            server_.requests().back().header("authorization"));
}

TEST_F(Feedback, RepliesThatAreNotAcceptedFail) {
  // Each kind is recognised by the exception that arrives: FeedbackException for rejected,
  // HttpFailure for timeout, and anything else for badReply.
  enum class Failure { rejected, timeout, badReply };
  struct Case {
    const char* name;
    ScriptedReply reply;
    Failure expected;
  };
  ScriptedReply redirect = answer(302, "{}", {{"Location", "/elsewhere"}});
  // The status is judged before the body, so a 500 fails even with a favourable reply, and a
  // redirect counts as a rejection. The 204 has a success status but no JSON object to read.
  // Headers followed by silence must time out as well, so the limit has to cover the body too.
  const std::vector<Case> cases = {
      {"server error", answer(500, R"({"screenshot":true})"), Failure::rejected},
      {"not found", answer(404), Failure::rejected},
      {"redirect", redirect, Failure::rejected},
      {"no reply", stalled(), Failure::timeout},
      {"reply body never ends", headersThenStall(), Failure::timeout},
      {"204 with no body", answer(204), Failure::badReply},
      {"not JSON", answer(200, "<html>ok</html>"), Failure::badReply},
      {"a list, not an object", answer(200, "[]"), Failure::badReply},
  };
  for (const Case& c : cases) {
    serve(c.reply);
    // Only the replies that stall wait out their time limits: the others answer, however slowly
    // a busy machine lets them, well inside theirs.
    const bool stalls = c.expected == Failure::timeout;
    auto feedback = stalls ? service({300ms, 300ms}) : service();
    try {
      runTask(feedback->send("home", QByteArray("png"), "text"));
      ADD_FAILURE() << c.name << ": sent";
    } catch (const FeedbackException&) {
      EXPECT_EQ(c.expected, Failure::rejected) << c.name;
    } catch (const HttpFailure& failure) {
      EXPECT_EQ(c.expected, Failure::timeout) << c.name << ": " << failure.what();
      EXPECT_EQ(failure.kind(), HttpFailureKind::timeout) << c.name;
    } catch (const std::exception& error) {
      // The general handler has to come last, because handlers are tried in order and it would
      // take exceptions meant for the specific ones.
      EXPECT_EQ(c.expected, Failure::badReply) << c.name << ": " << error.what();
    }
  }
}

TEST_F(Feedback, AnIdentityThatCannotBeLoadedSendsNothing) {
  FeedbackService feedback(server_.url(QStringLiteral("")).toString().toStdString(),
                           std::make_shared<FailingIdentityStore>());
  // The store's own error reaches the caller unchanged, and the empty request list shows that the
  // identity is loaded before anything is sent.
  EXPECT_THROW(runTask(feedback.send("home", std::nullopt, "text")), IdentityStoreError);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Feedback, DisposingOrDestroyingEndsARequestInFlight) {
  serve(stalled());
  for (const bool destroy : {false, true}) {
    auto feedback = service();
    // The task is held separately from the service, so it can still be awaited after its owner has
    // been disposed of or destroyed.
    auto sending = feedback->send("home", std::nullopt, "text");
    // The request reaches the server before its owner goes away.
    const std::size_t before = server_.requests().size();
    // The captures live in the lambda object and not in the coroutine, so arrived must outlive the
    // task it returns. Sleeping between checks lets the pending request make progress.
    auto arrived = [&]() -> QCoro::Task<void> {
      while (server_.requests().size() == before) co_await lanternwick::sleepFor(5ms);
    };
    runTask(arrived());
    if (destroy) {
      feedback.reset();
    } else {
      feedback->dispose();
    }
    try {
      // The stalled server will never answer, so only cancellation can end this quickly; the
      // five-second limit turns a hang into a failure.
      runTask(std::move(sending), 5s);
      ADD_FAILURE() << "sent";
    } catch (const HttpFailure& failure) {
      EXPECT_EQ(failure.kind(), HttpFailureKind::cancelled) << failure.what();
    }
    if (!destroy) {
      // Later sends fail at once and send nothing.
      const std::size_t sent = server_.requests().size();
      // The server would still stall this request, so an unchanged request count is what shows
      // that the disposed service refused it before contacting the server.
      EXPECT_THROW(runTask(feedback->send("home", std::nullopt, "text")), HttpFailure);
      EXPECT_EQ(server_.requests().size(), sent);
    }
  }
}

}  // namespace
}  // namespace lanternwick::test
