// The support bundle as written on disk, and its upload against a loopback server standing in for
// the support-intake service: each status and failure sentence.
#include "app/features/support/support_bundle_service.h"
#include "app/features/support/support_bundle_uploader.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace lanternwick::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// 15:12:50.123 UTC on 13 December 2026.
std::chrono::system_clock::time_point bundleMoment() {
  // The count is milliseconds since 1970: 20800 days plus 54770 seconds give the date and
  // 15:12:50, and the last three digits are the 123 ms. That fraction reappears in the file name
  // and in generatedAt, so a changed value here breaks both expectations.
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1797174770123));
}

// Fixed facts rather than those of the machine running the tests, because the platform block is
// compared as one exact string.
SupportPlatformFacts bundlePlatform() {
  return SupportPlatformFacts{"10.0.22631", "de_DE", 8};
}

// The ordered JSON type keeps the keys as they stand in the file, so a later dump() also checks
// their order. A missing or broken file makes the parse throw, which fails the test.
Json readBundle(const std::string& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

// Odd indexes are failures whose message holds a path with the user name, even ones are successes
// with a null message. The index is also the duration, which lets a test tell which events were
// kept.
Json bundleEvent(int i) {
  return Json{{"type", "optimize"},
              {"result", i % 2 ? "failure" : "success"},
              {"startedAt", "2026-12-13T10:00:00.000"},
              {"durationMs", i},
              {"errorCode", nullptr},
              {"errorMessage", i % 2 ? Json("C:\\Users\\mara\\x") : Json()},
              {"details", "kept out of the bundle"}};
}

TEST(SupportBundle, WritesTheRedactedBundleIntoTheSupportFolder) {
  TempDir dir;
  ManualClock clock(bundleMoment());
  // The redactor is told the name "mara", the one that appears in the event paths and in the
  // settings folder below.
  SupportBundleService service(dir.path() / "support", TelemetryRedactor({"mara"}), clock,
                               bundlePlatform());
  SupportBundleRequest request;
  request.version = "0.2.15";
  request.buildNumber = "34";
  request.diagnosticsEnabled = true;
  // Both lists are longer than the bundle keeps: 150 operations against 100, and 25 results
  // against 20.
  for (int i = 0; i < 150; ++i) request.operations.push_back(bundleEvent(i));
  for (int i = 0; i < 25; ++i) request.recentResults.push_back(Json{{"downloadMbps", i}});
  request.settings = Json{{"profile", "gaming"}, {"folder", "C:\\Users\\mara\\Documents\\x.txt"}};

  const SupportBundle bundle = runTask(service.write(request));
  // The stamp in the name uses dashes where generatedAt has colons and a dot, since a colon is not
  // allowed in a Windows file name.
  EXPECT_EQ(
      bundle.path,
      (dir.path() / "support" / "lanternwick-support-2026-12-13T15-12-50-123Z.json").string());
  const Json written = readBundle(bundle.path);
  EXPECT_EQ(written["generatedAt"], "2026-12-13T15:12:50.123Z");
  EXPECT_EQ(written["schema"], 1);
  // Comparing the dumped text pins the order of the fields as well as their values. It also shows
  // that an installation id left unset is written as null, not dropped.
  EXPECT_EQ(written["app"].dump(),
            R"({"version":"0.2.15","buildNumber":"34","architecture":"x64",)"
            R"("systemWritesEnabled":true,"diagnosticsEnabled":true,"installationId":null})");
  EXPECT_EQ(written["platform"].dump(),
            R"({"operatingSystem":"windows","version":"10.0.22631","locale":"de_DE",)"
            R"("numberOfProcessors":8})");
  EXPECT_EQ(written["lastError"], "");
  ASSERT_EQ(written["operations"].size(), 100u);
  // Duration equals index, so 99 in the last place means the first 100 operations were kept.
  // Keeping the last 100 would put 149 here.
  EXPECT_EQ(written["operations"][99]["durationMs"], 99);
  EXPECT_FALSE(written["operations"][0].contains("details"));
  // Event 1 is the first odd one, so it is the first that has an error message to redact.
  EXPECT_EQ(written["operations"][1]["errorMessage"].get<std::string>().find("mara"),
            std::string::npos);
  EXPECT_EQ(written["recentResults"].size(), 20u);
  const std::string folder = written["settings"]["folder"];
  EXPECT_EQ(folder.find("mara"), std::string::npos) << folder;
  // Only the start of the marker is checked, so its ending may change without breaking this test.
  EXPECT_NE(folder.find("[redacted-"), std::string::npos) << folder;
  // Two spaces of indentation, as a person reads it.
  std::ifstream in(bundle.path);
  // The first getline takes the line with the opening brace, the second the line under test.
  // Searching backwards from position 0 is a "starts with" check, so generatedAt must also be the
  // first key.
  std::string firstTwo, line;
  std::getline(in, firstTwo);
  std::getline(in, line);
  EXPECT_EQ(line.rfind("  \"generatedAt\"", 0), 0u) << line;

  request.lastError = "Failed for ops@example.com";
  // The file name comes from the clock, so one millisecond more gives the second bundle a name of
  // its own, ending in 124Z.
  clock.advance(1ms);
  const Json second = readBundle(runTask(service.write(request)).path);
  EXPECT_EQ(second["lastError"], "Failed for [redacted-email]");
}

TEST(SupportBundle, AFolderThatCannotBeMadeFailsWithTheReason) {
  TempDir dir;
  {
    // The inner scope closes the stream before the service runs. A plain file then sits where a
    // parent folder is needed, so the support folder beneath it cannot be created.
    std::ofstream blocker(dir.file("blocked"));
    blocker << "a file where the folder should be";
  }
  ManualClock clock(bundleMoment());
  SupportBundleService service(dir.file("blocked") / "support", TelemetryRedactor(), clock,
                               bundlePlatform());
  try {
    runTask(service.write(SupportBundleRequest{}));
    ADD_FAILURE() << "written";
  } catch (const SupportBundleException& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("Could not write the support bundle: ", 0), 0u) << text;
    // The text must be longer than its fixed opening, which means some reason follows the colon.
    EXPECT_GT(text.size(), std::string("Could not write the support bundle: ").size());
  }
}

TEST(SupportBundle, StampsKeepTheirFractionOfASecond) {
  using std::chrono::microseconds;
  // Taking off the 123 ms leaves a whole second. It still gets three zeros, while 123456
  // microseconds get all six digits instead of being cut to milliseconds.
  const auto base = bundleMoment() - 123ms;
  EXPECT_EQ(SupportBundleService::stampFor(base), "2026-12-13T15-12-50-000Z");
  EXPECT_EQ(SupportBundleService::stampFor(base + microseconds(123456)),
            "2026-12-13T15-12-50-123456Z");
}

// Each test gets its own folder, scripted reply and loopback server. The server's handler reads
// reply_ when a request arrives, so a test sets reply_ before it uploads and can change it between
// uploads.
class BundleUpload : public ::testing::Test {
 protected:
  // Only the size matters, so the file is filled with spaces. Every call overwrites the same file,
  // and binary mode keeps the byte count exact.
  std::string writeFile(std::size_t bytes) {
    const auto path = dir_.file("bundle.json");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(bytes, ' ');
    return path.string();
  }
  std::string intake() const {
    return server_.url(QStringLiteral("/bundle")).toString().toStdString();
  }

  TempDir dir_;
  ScriptedReply reply_ = answer(201, R"({"reference":"LW-42"})");
  // The handler captures this and reads reply_, so the server stays declared last: members are
  // destroyed in reverse order, and the server goes before the reply it uses.
  LoopbackHttpServer server_{[this](const RecordedRequest&) { return reply_; }};
};

TEST_F(BundleUpload, SendsTheFileAsItIsAndReturnsTheReference) {
  const std::string path = dir_.file("b.json").string();
  {
    // Binary mode keeps the line breaks as single characters on Windows too, so the body can be
    // compared byte for byte.
    std::ofstream out(path, std::ios::binary);
    out << "{\n  \"schema\": 1\n}";
  }
  SupportBundleUploader uploader(intake(), true);
  EXPECT_EQ(runTask(uploader.upload(path)), "LW-42");
  ASSERT_EQ(server_.requests().size(), 1u);
  const RecordedRequest& request = server_.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/bundle");
  EXPECT_EQ(request.body, "{\n  \"schema\": 1\n}");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // The upload carries no credentials and nothing that ties it to an installation.
  EXPECT_FALSE(request.hasHeader("authorization"));
  EXPECT_FALSE(request.hasHeader("x-lanternwick-app-key"));
  EXPECT_FALSE(request.hasHeader("x-lanternwick-installation-id"));
}

// The code that goes with each of the uploader's sentences: the window words the code.
std::string uploadCodeFor(const std::string& sentence) {
  using E = SupportBundleUploadException;
  if (sentence == E::kInvalidAddress) return "ERR_BUNDLE_ADDRESS";
  if (sentence == E::kTooLarge) return "ERR_BUNDLE_TOO_LARGE";
  if (sentence == E::kUnreadable) return "ERR_BUNDLE_UNREADABLE";
  if (sentence == E::kUnreachable) return "ERR_BUNDLE_UNREACHABLE";
  if (sentence == E::kRateLimited) return "ERR_BUNDLE_RATE_LIMITED";
  if (sentence == E::kNoReference) return "ERR_BUNDLE_NO_REFERENCE";
  // The sentence for a refused status contains that status and so differs from case to case. It
  // therefore has no constant to compare with and is what remains at the end.
  return "ERR_BUNDLE_NOT_ACCEPTED";
}

TEST_F(BundleUpload, EachFailureHasItsSentence) {
  using E = SupportBundleUploadException;
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::size_t bytes;
    // Empty means the upload must succeed; otherwise this is the exact sentence of the exception.
    std::string expected;
  };
  // The limit is 1,048,576 bytes, and a file of exactly that size still passes. Status 201 alone
  // counts as accepted: 200 fails even with a good reference in the reply. A reference must be a
  // string that is neither blank, multi-line nor longer than kMaxReferenceChars.
  const std::vector<Case> cases = {
      {"exactly the limit", answer(201, R"({"reference":"R1"})"), 1'048'576, ""},
      {"one byte over", answer(201, R"({"reference":"R1"})"), 1'048'577, E::kTooLarge},
      {"rate limited", answer(429, R"({"reference":"R1"})"), 10, E::kRateLimited},
      {"200 is not accepted", answer(200, R"({"reference":"R1"})"), 10, E::notAccepted(200)},
      {"server error", answer(503), 10, E::notAccepted(503)},
      {"reference is a number", answer(201, R"({"reference":42})"), 10, E::kNoReference},
      {"reply is a list", answer(201, R"(["R1"])"), 10, E::kNoReference},
      // A reference is a short code to read out: a huge or multi-line one is none.
      {"reference of 3 MiB",
       answer(201, QByteArray(R"({"reference":")") + QByteArray(3 * 1024 * 1024, 'R') + R"("})"),
       10, E::kNoReference},
      {"reference one over the bound",
       answer(201, QByteArray(R"({"reference":")") +
                       QByteArray(SupportBundleUploader::kMaxReferenceChars + 1, 'R') + R"("})"),
       10, E::kNoReference},
      {"reference at the bound",
       answer(201, QByteArray(R"({"reference":")") +
                       QByteArray(SupportBundleUploader::kMaxReferenceChars, 'R') + R"("})"),
       10, ""},
      {"reference with a line break", answer(201, R"({"reference":"LW-1\nCall us now"})"), 10,
       E::kNoReference},
      {"empty reference", answer(201, R"({"reference":"  "})"), 10, E::kNoReference},
      {"no reply", stalled(), 10, E::kUnreachable},
  };
  for (const Case& c : cases) {
    reply_ = c.reply;
    // Only the stalled reply waits for the time-out; the others get a limit a busy machine
    // cannot reach while sending a megabyte over loopback.
    const bool stalls = c.expected == E::kUnreachable;
    SupportBundleUploader uploader(intake(), true, stalls ? 500ms : 30s);
    try {
      const std::string reference = runTask(uploader.upload(writeFile(c.bytes)));
      EXPECT_TRUE(c.expected.empty()) << c.name << ": sent as " << reference;
    } catch (const SupportBundleUploadException& error) {
      // A case that should succeed but throws fails here too, because its expected sentence is
      // empty.
      EXPECT_EQ(error.what(), c.expected) << c.name;
      EXPECT_EQ(error.code(), uploadCodeFor(c.expected)) << c.name;
    }
  }
}

TEST_F(BundleUpload, RefusesAddressesAndFilesBeforeSending) {
  using E = SupportBundleUploadException;
  const std::string file = writeFile(10);
  const std::string http = intake();
  struct Case {
    const char* name;
    std::string address;
    bool allowLoopbackHttp;
    std::string path;
    std::string expected;
  };
  // The same loopback address is refused or usable depending on the flag alone, and the flag does
  // not open plain http to other hosts. The last case has a usable address, so its failure comes
  // from the file.
  const std::vector<Case> cases = {
      {"empty address", "", true, file, E::kInvalidAddress},
      {"http in a release build", http, false, file, E::kInvalidAddress},
      {"http to another host", "http://192.0.2.1/bundle", true, file, E::kInvalidAddress},
      {"not an address", "https://", true, file, E::kInvalidAddress},
      {"missing file", http, true, dir_.file("gone.json").string(), E::kUnreadable},
  };
  for (const Case& c : cases) {
    SupportBundleUploader uploader(c.address, c.allowLoopbackHttp);
    // Only a usable address is worth offering: the missing file is the one case that may send.
    EXPECT_EQ(uploader.canSend(), c.expected == E::kUnreadable) << c.name;
    try {
      runTask(uploader.upload(c.path));
      ADD_FAILURE() << c.name << ": sent";
    } catch (const SupportBundleUploadException& error) {
      EXPECT_EQ(error.what(), c.expected) << c.name;
      EXPECT_EQ(error.code(), uploadCodeFor(c.expected)) << c.name;
    }
  }
  // No case reached the server, not even the missing file with its usable address.
  EXPECT_TRUE(server_.requests().empty());
  // An https address on another host needs no flag. Nothing is uploaded here; canSend() is only
  // asked about the address.
  EXPECT_TRUE(SupportBundleUploader("https://support.example/bundle").canSend());
}

}  // namespace
}  // namespace lanternwick::test
