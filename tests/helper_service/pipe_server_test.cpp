// The Linux socket server: the same framing, client check and limits as the Windows pipe.
#include "tests/helper_service/helper_fakes.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

std::filesystem::path ownExe() { return std::filesystem::read_symlink("/proc/self/exe"); }

class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until `lines` line feeds arrived, the server closed, or the time is up.
  std::string receive(int lines = 1, std::chrono::milliseconds timeout = 3000ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::count(got.begin(), got.end(), '\n') < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      // A signal delivered to the test process must not read as "the time is up".
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the server closed the connection within the time.
  bool closedByServer(std::chrono::milliseconds timeout = 3000ms) {
    receive(1000000, timeout);
    return closed_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

class PipeServerTest : public ::testing::Test {
 protected:
  void start(std::filesystem::path allowed = ownExe(), std::chrono::milliseconds idle = 5000ms,
             std::chrono::milliseconds request = 5000ms) {
    PipeServerConfig config;
    config.name = (folder.path() / "helper.sock").string();
    config.allowedClient = std::move(allowed);
    config.idleTimeout = idle;
    config.requestDeadline = request;
    config.retryFirstInstance = 50ms;
    config.retryBusy = 20ms;
    path = config.name;
    server = std::make_unique<PipeServer>(config, [this](std::string_view line) {
      ++handled;
      return rig.services.dispatcher.handleLine(line);
    }, rig.services.log);
    thread = std::thread([this] { server->serve(); });
    for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(5ms);
  }
  void TearDown() override {
    if (server) server->requestStop();
    if (thread.joinable()) thread.join();
  }

  test::TempFolder folder;
  test::HelperRig rig;
  std::string path;
  std::atomic<int> handled{0};
  std::unique_ptr<PipeServer> server;
  std::thread thread;
};

const std::string kStatusLine = R"({"cmd":"status"})";

TEST_F(PipeServerTest, AnswersEveryLineInOrderAndDropsEmptyOnes) {
  start();
  Client c(path);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send("{\"cmd\":\"lease\"}\r\n\n\r\n{\"cmd\":\"nope\"}\n{\"cmd\":"));
  EXPECT_EQ(c.receive(2), "{\"ok\":true,\"version\":\"1\",\"lease\":15}\n{\"ok\":false,\"error\":\"Unknown command.\"}\n");
  ASSERT_TRUE(c.send("\"status\",}\nnot json\n"));  // the rest of a line sent in two writes
  EXPECT_EQ(c.receive(2), "{\"ok\":false,\"error\":\"Malformed request.\"}\n{\"ok\":false,\"error\":\"Malformed request.\"}\n");
  EXPECT_EQ(handled.load(), 4);
}

TEST_F(PipeServerTest, RefusesOtherProgramsWithOneLine) {
  start("/usr/bin/Lanternwick");
  Client c(path);
  // The server refuses on connect and may have closed before the request goes out, when the
  // send fails; the refusal waits in our receive queue either way.
  c.send(kStatusLine + "\n");
  EXPECT_EQ(c.receive(1), "{\"ok\":false,\"error\":\"This client is not allowed.\"}\n");
  EXPECT_TRUE(c.closedByServer());
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(PipeServerTest, OverlongLineEndsTheConnectionWithoutReply) {
  start();
  Client c(path);
  ASSERT_TRUE(c.send(std::string(65536, 'x')));
  ASSERT_TRUE(c.send("x"));
  EXPECT_TRUE(c.closedByServer());
  EXPECT_EQ(handled.load(), 0);
  Client ok(path);
  ASSERT_TRUE(ok.send(std::string(60000, ' ') + kStatusLine + "\n"));  // long but within the cap
  EXPECT_EQ(ok.receive(1).substr(0, 11), "{\"ok\":true,");
}

TEST_F(PipeServerTest, SilentClientIsDisconnectedAfterTheIdleTime) {
  start(ownExe(), 200ms);
  Client stalled(path);
  ASSERT_TRUE(stalled.send("{\"cmd\":"));  // half a line, then nothing
  EXPECT_TRUE(stalled.closedByServer(3000ms));
}

TEST_F(PipeServerTest, ATricklingClientIsCutAtTheRequestDeadline) {
  // A byte every 50 ms never trips the 1 s idle time-out; the request deadline ends it.
  start(ownExe(), 1000ms, 300ms);
  Client trickling(path);
  bool closed = false;
  for (int i = 0; i < 60 && !closed; ++i) {
    closed = !trickling.send("{") || trickling.closedByServer(50ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(handled.load(), 0);
  // Requests that arrive whole are not affected, however long the connection lasts.
  Client steady(path);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(steady.send(kStatusLine + "\n"));
    ASSERT_EQ(steady.receive(1).substr(0, 11), "{\"ok\":true,") << i;
  }
}

TEST_F(PipeServerTest, TricklersOnEveryInstanceDoNotLockOutTheProgram) {
  // Eight connections of the program itself, each trickling a byte every 50 ms: each is cut at
  // the deadline, so a waiting request gets its turn.
  start(ownExe(), 1000ms, 300ms);
  std::atomic<bool> done{false};
  std::vector<std::thread> tricklers;
  for (int i = 0; i < 8; ++i) {
    tricklers.emplace_back([this, &done] {
      while (!done.load()) {
        Client c(path);
        while (!done.load() && c.send("{") && !c.closedByServer(50ms)) {
        }
      }
    });
  }
  std::this_thread::sleep_for(100ms);
  Client real(path);
  ASSERT_TRUE(real.send(kStatusLine + "\n"));
  const std::string reply = real.receive(1, 3000ms);
  done = true;
  for (auto& t : tricklers) t.join();
  EXPECT_EQ(reply.substr(0, 11), "{\"ok\":true,");
}

TEST_F(PipeServerTest, ARefusedProgramTricklingOnEightConnectionsHoldsNothing) {
  start(ownExe(), 1000ms, 5000ms);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(HELPER_TRICKLE_CLIENT, HELPER_TRICKLE_CLIENT, path.c_str(), "8", "50", "3000", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 3; ++i) {
    Client real(path);
    ASSERT_TRUE(real.send(kStatusLine + "\n"));
    EXPECT_EQ(real.receive(1, 2000ms).substr(0, 11), "{\"ok\":true,") << i;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(PipeServerTest, ServesManyClientsAtOnceAndQueuesTheNinth) {
  start(ownExe(), 1500ms);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<Client>(path));
    ASSERT_TRUE(held.back()->send(kStatusLine + "\n"));
    ASSERT_EQ(held.back()->receive(1).substr(0, 11), "{\"ok\":true,");
  }
  Client ninth(path);  // waits in the queue until an instance frees
  ASSERT_TRUE(ninth.send(kStatusLine + "\n"));
  EXPECT_EQ(ninth.receive(1, 300ms), "");
  held.front().reset();
  EXPECT_EQ(ninth.receive(1).substr(0, 11), "{\"ok\":true,");

  std::vector<std::thread> burst;
  std::atomic<int> answered{0};
  for (int i = 0; i < 24; ++i) {
    burst.emplace_back([this, &answered] {
      Client c(path);
      if (c.send(R"({"cmd":"lease"})" "\n") && c.receive(1) == "{\"ok\":true,\"version\":\"1\",\"lease\":15}\n") ++answered;
    });
  }
  held.clear();
  for (auto& t : burst) t.join();
  EXPECT_EQ(answered.load(), 24);
}

TEST_F(PipeServerTest, ClientLeavingMidLineAndStopWithClientsConnected) {
  start();
  {
    Client leaving(path);
    ASSERT_TRUE(leaving.send("{\"cmd\":\"sta"));
  }
  Client waiting(path);
  ASSERT_TRUE(waiting.send(kStatusLine + "\n"));
  ASSERT_EQ(waiting.receive(1).substr(0, 11), "{\"ok\":true,");
  const auto began = std::chrono::steady_clock::now();
  server->requestStop();
  thread.join();  // ends at once, not after the 5 s idle time-out
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_TRUE(waiting.closedByServer(1000ms));
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(PipeServerTest, SecondServerWaitsForTheNameAndLogsOnce) {
  start();
  PipeServerConfig config;
  config.name = path;
  config.allowedClient = ownExe();
  config.retryFirstInstance = 30ms;
  PipeServer second(config, [](std::string_view) { return std::string("{}"); }, rig.services.log);
  std::thread t([&second] { second.serve(); });
  std::this_thread::sleep_for(200ms);
  server->requestStop();
  thread.join();
  std::this_thread::sleep_for(300ms);
  Client c(path);
  EXPECT_TRUE(c.send(kStatusLine + "\n"));
  EXPECT_EQ(c.receive(1), "{}\n");
  second.requestStop();
  t.join();
  const std::string log = rig.logText();
  const std::string failure = "CreateNamedPipe failed: 5 (another process holds the pipe name; retrying)";
  EXPECT_NE(log.find(failure), std::string::npos);
  EXPECT_EQ(log.find(failure, log.find(failure) + 1), std::string::npos);
  EXPECT_NE(log.find("Pipe name free again; serving."), std::string::npos);
}

}  // namespace
}  // namespace lanternwick
