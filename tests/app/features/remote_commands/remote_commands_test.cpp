/*
 * Checks how remote commands fetched over HTTP are filtered, run and reported back, and which
 * targets may be probed. In the service tests a loopback server answers GET with a listing and
 * records the POSTed reports, so the expectations rest on real requests and on what the handlers
 * noted. The listing and any handlers must be in place before poll() is called, because the poll
 * fetches and runs the commands. The target check needs no server: a fake resolver supplies the
 * addresses, and a refusal arrives as an exception.
 */
#include "app/features/remote_commands/desktop_command_service.h"
#include "app/features/remote_commands/remote_command_target.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// The fields are read when a GET arrives, so a test may fill them after construction as long as it
// does so before polling.
struct CommandsBackend {
  QByteArray listing;
  int listingStatus = 200;
  int listingDelayMs = 0;
  // Declared last so that the fields its callback reads exist before the server does and outlive
  // it. The callback holds this, so a backend must stay where it was built and not be copied or
  // moved.
  test::LoopbackHttpServer server{[this](const test::RecordedRequest& request) {
    if (request.method == "GET") {
      auto reply = test::answer(listingStatus, listing);
      reply.delayMs = listingDelayMs;
      return reply;
    }
    return test::answer(200, "{}");
  }};

  // Keeps the order in which the server recorded the POSTs, which lets tests index into the
  // result. A body that is not valid JSON makes the parse throw.
  std::vector<Json> reports() const {
    std::vector<Json> out;
    for (const auto& r : server.requests()) {
      if (r.method == "POST") out.push_back(Json::parse(r.body.toStdString()));
    }
    return out;
  }
};

std::unique_ptr<DesktopCommandService> serviceFor(const CommandsBackend& backend) {
  auto identity = []() -> QCoro::Task<HttpHeaders> {
    co_return HttpHeaders{{"authorization", "Bearer token-1"},
                          {"x-lanternwick-installation-id", "install-1"}};
  };
  return std::make_unique<DesktopCommandService>(
      backend.server.url(QStringLiteral("/")).toString().toStdString(), identity, "app-key-1");
}

// A nullptr argument becomes JSON null, so comparing with this object demands that the unused key
// is present and null, not left out.
Json reportOf(const std::string& id, const char* status, Json resultRef, Json error) {
  return Json{{"id", id}, {"status", status}, {"resultRef", resultRef}, {"error", error}};
}

TEST(DesktopCommandService, RunsTheValidCommandsOnceInOrderAndReportsEach) {
  CommandsBackend backend;
  // Four of the ten entries may run: a, b, h and i. The second a repeats an id, c has no
  // createdAt, d has an unparsable one, e has an unknown kind, f has a numeric target and "g" is
  // not an object.
  backend.listing = R"({"commands": [
    {"id": "a", "kind": "check_now", "createdAt": "2026-12-15T01:00:00Z"},
    {"id": "b", "kind": "start_path_run", "createdAt": "2026-12-15T01:00:01Z", "target": null},
    {"id": "a", "kind": "check_now", "createdAt": "2026-12-15T01:00:00Z"},
    {"id": "c", "kind": "stop_path_run"},
    {"id": "d", "kind": "stop_path_run", "createdAt": "soon"},
    {"id": "e", "kind": "reboot", "createdAt": "2026-12-15T01:00:00Z"},
    {"id": "f", "kind": "start_path_run", "createdAt": "2026-12-15T01:00:00Z", "target": 7},
    "g",
    {"id": "h", "kind": "start_path_run", "createdAt": "2026-12-15T01:00:02Z", "target": "10.0.0.1"},
    {"id": "i", "kind": "stop_path_run", "createdAt": "2026-12-15T01:00:03Z"}
  ]})";
  auto service = serviceFor(backend);
  std::vector<std::string> ran;
  DesktopCommandHandlers handlers;
  handlers.checkNow = [&]() -> QCoro::Task<std::optional<std::string>> {
    ran.push_back("check");
    co_return std::string("2026-12-15T01:00:05.000Z");
  };
  handlers.startPathRun = [&](std::string target) -> QCoro::Task<std::optional<std::string>> {
    ran.push_back("start " + target);
    if (target != "1.1.1.1") throw std::runtime_error(std::string(500, 'x'));
    co_return std::string("path-1");
  };
  handlers.stopPathRun = [&]() -> QCoro::Task<std::optional<std::string>> {
    ran.push_back("stop");
    co_return std::nullopt;
  };
  service->attachHandlers(handlers);
  test::runTask(service->poll());
  // Four commands with two reports each, started and then the outcome, make 8. The assertion also
  // guards the indexing below.
  ASSERT_TRUE(test::waitUntil([&] { return backend.reports().size() == 8; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"check", "start 1.1.1.1", "start 10.0.0.1", "stop"}));
  const auto reports = backend.reports();
  // Command n, counting from 0, has its started report at 2n and its outcome at 2n + 1, so h, the
  // third to run, fails at index 5.
  EXPECT_EQ(reports[0], reportOf("a", "started", nullptr, nullptr));
  EXPECT_EQ(reports[1], reportOf("a", "completed", "2026-12-15T01:00:05.000Z", nullptr));
  EXPECT_EQ(reports[3], reportOf("b", "completed", "path-1", nullptr));
  // The 500-character exception text is cut to its first 300 characters.
  EXPECT_EQ(reports[5], reportOf("h", "failed", nullptr, std::string(300, 'x')));
  EXPECT_EQ(reports[7], reportOf("i", "completed", nullptr, nullptr));
  for (const auto& request : backend.server.requests()) {
    EXPECT_EQ(request.path(), "/api/desktop/commands");
    EXPECT_EQ(request.header("authorization"), "Bearer token-1");
    EXPECT_EQ(request.header("x-lanternwick-installation-id"), "install-1");
    EXPECT_EQ(request.header("x-lanternwick-app-key"), "app-key-1");
    if (request.method == "POST") {
      EXPECT_EQ(request.header("content-type"), "application/json");
    }
  }
}

TEST(DesktopCommandService, RunsNothingWithoutAUsableListing) {
  struct Case {
    int status;
    QByteArray body;
  };
  // In turn: nothing to do, not modified, a top level that is not an object, commands that is not
  // an array, and a runnable command that the 500 status must keep from running.
  const std::vector<Case> cases{{200, R"({"commands": []})"},
                                {304, ""},
                                {200, "[]"},
                                {200, R"({"commands": {}})"},
                                {500, R"({"commands": [
    {"id": "a", "kind": "check_now", "createdAt": "2026-12-15T01:00:00Z"}]})"}};
  for (const auto& c : cases) {
    CommandsBackend backend;
    backend.listingStatus = c.status;
    backend.listing = c.body;
    auto service = serviceFor(backend);
    bool ran = false;
    DesktopCommandHandlers handlers;
    handlers.checkNow = [&]() -> QCoro::Task<std::optional<std::string>> {
      ran = true;
      co_return std::nullopt;
    };
    service->attachHandlers(handlers);
    test::runTask(service->poll());
    // The predicate never holds, so this just lets 100 ms pass, giving a late handler call or
    // report time to show up before the checks.
    test::waitUntil([] { return false; }, 100ms);
    EXPECT_FALSE(ran) << c.status << " " << c.body.toStdString();
    EXPECT_TRUE(backend.reports().empty());
  }
}

TEST(DesktopCommandService, WithoutHandlersACommandFailsAndPollsDoNotOverlap) {
  CommandsBackend backend;
  backend.listing =
      R"({"commands": [{"id": "a", "kind": "check_now", "createdAt": "2026-12-15T01:00:00Z"}]})";
  backend.listingDelayMs = 300;
  auto service = serviceFor(backend);
  // A QCoro task starts when it is called, so the first fetch is already pending when the second
  // poll begins.
  auto first = service->poll();
  auto second = service->poll();  // a fetch is under way: returns at once
  // The 100 ms limit is shorter than the 300 ms listing delay, so the second poll cannot be
  // finishing by waiting for the first one's reply.
  test::runTask(std::move(second), 100ms);
  test::runTask(std::move(first));
  ASSERT_TRUE(test::waitUntil([&] { return backend.reports().size() == 2; }));
  EXPECT_EQ(backend.server.requests().front().method, "GET");
  EXPECT_EQ(std::count_if(backend.server.requests().begin(), backend.server.requests().end(),
                          [](const auto& r) { return r.method == "GET"; }),
            1);
  // Index 0 is the started report; a missing handler shows up only in the outcome.
  const auto failed = backend.reports()[1];
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_NE(failed["error"].get<std::string>().find("no handler attached"), std::string::npos);

  // Built without a server address, identity or app key: the poller counts as started, yet no poll
  // is in progress.
  DesktopCommandService unconfigured;
  unconfigured.startPoller();
  EXPECT_TRUE(unconfigured.pollerStarted());
  EXPECT_FALSE(unconfigured.polling());
}

TEST(RemoteCommandTarget, OnlyPublicAddressesAreProbed) {
  // Names not listed here throw, which stands for a failed lookup. dns.example puts its IPv6
  // address first, so taking the first answer blindly would fail the test.
  auto resolve = [](std::string name) -> QCoro::Task<std::vector<std::string>> {
    if (name == "dns.example") co_return std::vector<std::string>{"2606:4700::1111", "8.8.8.8"};
    if (name == "router.example") co_return std::vector<std::string>{"192.168.0.1"};
    if (name == "v6.example") co_return std::vector<std::string>{"2606:4700::1111"};
    throw std::runtime_error("NXDOMAIN");
  };
  struct Case {
    std::string target;
    std::optional<std::string> probed;  // none: refused
    std::string error;
  };
  // Covers private, shared, link-local, loopback and multicast ranges, both as literals and, for
  // router.example, behind a name. Messages quote the trimmed target, except for malformed input,
  // which is not echoed.
  const std::vector<Case> cases{
      {"1.1.1.1", "1.1.1.1", ""},
      {"dns.example", "8.8.8.8", ""},
      {"192.168.1.1", std::nullopt, "target 192.168.1.1 is not a public address"},
      {"10.0.0.1", std::nullopt, "target 10.0.0.1 is not a public address"},
      {"100.64.0.1", std::nullopt, "target 100.64.0.1 is not a public address"},
      {"169.254.0.1", std::nullopt, "target 169.254.0.1 is not a public address"},
      {"127.0.0.1", std::nullopt, "target 127.0.0.1 is not a public address"},
      {"224.0.0.1", std::nullopt, "target 224.0.0.1 is not a public address"},
      {"router.example", std::nullopt, "target router.example resolves to a non-public address"},
      {"v6.example", std::nullopt, "target v6.example has no IPv4 address"},
      {"gone.example", std::nullopt, "target gone.example could not be resolved"},
      {"-n 5 1.1.1.1", std::nullopt, "target is not an IPv4 address or a host name"},
      {"", std::nullopt, "target is not an IPv4 address or a host name"},
      // Surrounding white space is the account's typing, not the target.
      {" 1.1.1.1 ", "1.1.1.1", ""},
      {"\tdns.example\r\n", "8.8.8.8", ""},
      {"  192.168.1.1\n", std::nullopt, "target 192.168.1.1 is not a public address"},
      {" \t ", std::nullopt, "target is not an IPv4 address or a host name"},
  };
  for (const auto& c : cases) {
    try {
      const auto probed = test::runTask(checkRemoteCommandTarget(c.target, resolve));
      // Also catches a target that should have been refused but was returned, since an address
      // never equals an empty optional.
      EXPECT_EQ(std::optional<std::string>(probed), c.probed) << c.target;
    } catch (const std::runtime_error& error) {
      // Reaching here with an expected address means a good target was refused. For gone.example
      // the text must be the check's own, not the resolver's NXDOMAIN.
      EXPECT_FALSE(c.probed) << c.target;
      EXPECT_EQ(error.what(), c.error) << c.target;
    }
  }
}

}  // namespace
}  // namespace lanternwick
