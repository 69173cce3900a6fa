// The Linux socket server: the same framing, client check and limits as the Windows pipe.
#include "tests/helper_service/helper_fakes.h"

#include <gtest/gtest.h>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

std::filesystem::path ownExe() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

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
  int fd() const { return fd_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until `lines` line feeds arrived, the server closed, or the time is up.
  std::string receive(int lines = 1, std::chrono::milliseconds timeout = 3000ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::count(got.begin(), got.end(), '\n') < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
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
  // Most tests play many clients from this one process: each may hold every instance unless a
  // test sets its own share.
  void start(std::filesystem::path allowed = ownExe(), std::chrono::milliseconds idle = 5000ms,
             std::chrono::milliseconds request = 5000ms) {
    PipeServerConfig config;
    config.maxPerClient = 64;
    startWith(std::move(config), std::move(allowed), idle, request);
  }
  void startWith(PipeServerConfig config, std::filesystem::path allowed = ownExe(),
                 std::chrono::milliseconds idle = 5000ms,
                 std::chrono::milliseconds request = 5000ms) {
    config.name = (folder.path() / "helper.sock").string();
    config.allowedClient = std::move(allowed);
    config.idleTimeout = idle;
    config.requestDeadline = request;
    config.retryFirstInstance = 50ms;
    config.retryBusy = 20ms;
    path = config.name;
    server = std::make_unique<PipeServer>(
        config,
        [this](std::string_view line, PeerStanding standing) {
          ++handled;
          return rig.services.dispatcher.handleLine(line, standing);
        },
        rig.services.log);
    thread = std::thread([this] { server->serve(); });
    // The socket file appears at bind, before the listen: wait for the listen itself.
    for (int i = 0; i < 400 && !listening(); ++i) std::this_thread::sleep_for(5ms);
  }
  bool listening() const {
    std::ifstream table("/proc/net/unix");
    std::string line;
    while (std::getline(table, line)) {
      // Num RefCount Protocol Flags Type St Inode Path; flag 00010000 marks a listening socket.
      if (line.size() > path.size() &&
          line.compare(line.size() - path.size(), path.size(), path) == 0 &&
          line.find(" 00010000 ") != std::string::npos)
        return true;
    }
    return false;
  }
  void TearDown() override {
    if (server) server->requestStop();
    if (thread.joinable()) thread.join();
  }
  // A clock the test moves by hand.
  PipeClock fakeClock() {
    return [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fakeMs.load()));
    };
  }
  std::atomic<std::int64_t> fakeMs{1000000};

  test::TempFolder folder;
  test::HelperRig rig;
  std::string path;
  std::atomic<int> handled{0};
  std::unique_ptr<PipeServer> server;
  std::thread thread;
};

const std::string kStatusLine = R"({"cmd":"status"})";

// Asks the server at `path` for its status once, with system calls only (it runs in forked
// children of this threaded program): 0 when served, 3 when refused as not allowed, 4 else.
int askOnce(const char* path, int fd = -1) {
  if (fd < 0) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 4;
  }
  static const char kAsk[] = "{\"cmd\":\"status\"}\n";
  (void)::send(fd, kAsk, sizeof kAsk - 1, MSG_NOSIGNAL);
  char reply[512] = {};
  std::size_t got = 0;
  while (got < sizeof reply - 1 && !std::memchr(reply, '\n', got)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(fd, reply + got, sizeof reply - 1 - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (std::strncmp(reply, "{\"ok\":true,", 11) == 0) return 0;
  if (std::strstr(reply, "This client is not allowed.")) return 3;
  return 4;
}

int exitCodeOf(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr const char* kClientSocketVariable = "LANTERNWICK_TEST_HELPER_SOCKET";

// Sends `request` on `fd` and reads until `lines` line feeds arrived, into `out` (kept
// NUL-terminated); system calls only, for forked children. The bytes read.
std::size_t exchange(int fd, const char* request, int lines, char* out, std::size_t cap) {
  (void)::send(fd, request, std::strlen(request), MSG_NOSIGNAL);
  std::size_t got = 0;
  int seen = 0;
  out[0] = '\0';
  while (seen < lines && got < cap - 1) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(fd, out + got, cap - 1 - got, 0);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) seen += out[got + static_cast<std::size_t>(i)] == '\n' ? 1 : 0;
    got += static_cast<std::size_t>(n);
    out[got] = '\0';
  }
  return got;
}

// What a process that did not connect sends on the program's connection: a change, then a read.
constexpr const char kHandedOnRequests[] =
    "{\"cmd\":\"set_enabled\",\"enabled\":false}\n{\"cmd\":\"status\"}\n";
const std::string kNotAllowedForUser =
    R"({"ok":false,"error":"This client is not allowed.","code":"not_allowed"})"
    "\n";

// Everything `fd` delivers until it closes (or 10 s pass).
std::string drain(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Not a test: the client program the credential tests start (this program, run again with
// this one selected), so that the server sees the allowed image started as they choose.
TEST(PipeServerClientProgram, DISABLED_AsksOnce) {
  const char* path = std::getenv(kClientSocketVariable);
  ::_exit(path ? askOnce(path) : 2);
}

// Not a test: the allowed program started again on a connection it did not make (descriptor
// 3), sending what a handed-on process would; the replies go to descriptor 4.
TEST(PipeServerClientProgram, DISABLED_AsksOnInheritedSocket) {
  char replies[2048];
  const std::size_t n = exchange(3, kHandedOnRequests, 2, replies, sizeof replies);
  (void)::write(4, replies, n);
  ::_exit(0);
}

TEST_F(PipeServerTest, AnswersEveryLineInOrderAndDropsEmptyOnes) {
  start();
  Client c(path);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send("{\"cmd\":\"lease\"}\r\n\n\r\n{\"cmd\":\"nope\"}\n{\"cmd\":"));
  EXPECT_EQ(c.receive(2),
            "{\"ok\":true,\"version\":\"1\",\"lease\":15}\n{\"ok\":false,\"error\":\"Unknown "
            "command.\",\"code\":\"unknown_command\"}\n");
  ASSERT_TRUE(c.send("\"status\",}\nnot json\n"));  // the rest of a line sent in two writes
  EXPECT_EQ(c.receive(2),
            "{\"ok\":false,\"error\":\"Malformed request.\",\"code\":\"bad_request\"}\n"
            "{\"ok\":false,\"error\":\"Malformed request.\",\"code\":\"bad_request\"}\n");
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

TEST_F(PipeServerTest, SixtyFourTricklersReconnectingDoNotKeepTheProgramPastItsTimeOut) {
  // Each trickling connection would hold an instance up to the 5 s request deadline, so a
  // client queued behind 64 of them waited about 40 s; now they give way after the grace.
  start(ownExe(), 10000ms, 5000ms);
  std::atomic<bool> done{false};
  std::vector<std::thread> tricklers;
  for (int i = 0; i < 64; ++i) {
    tricklers.emplace_back([this, &done] {
      while (!done.load()) {
        Client c(path);
        while (!done.load() && c.send("{") && !c.closedByServer(50ms)) {
        }
      }
    });
  }
  std::this_thread::sleep_for(300ms);  // every instance taken and the queue full of tricklers
  Client real(path);
  ASSERT_TRUE(real.send(kStatusLine + "\n"));
  const std::string reply = real.receive(1, 20000ms);  // a failure guard below the client's 25 s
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

TEST_F(PipeServerTest, ServesEightAtOnceAndTheNinthWaitsOnlyForOneThatMayGiveWay) {
  // Eight connections whose first requests are still on their way hold every instance for
  // as long as their grace lasts; the clock is the test's, so that lasts until it moves.
  PipeServerConfig config;
  config.maxPerClient = 64;
  config.now = fakeClock();
  startWith(config, ownExe(), 5000ms);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<Client>(path));
    ASSERT_TRUE(held.back()->send("{\"cmd\":"));
  }
  Client ninth(path);  // waits in the queue until an instance frees
  ASSERT_TRUE(ninth.send(kStatusLine + "\n"));
  EXPECT_EQ(ninth.receive(1, 300ms), "");
  fakeMs += 600;  // past the grace: the longest waiting gives way
  EXPECT_EQ(ninth.receive(1).substr(0, 11), "{\"ok\":true,");
  // One gave way to the ninth, one more to keep the last instance free for whoever comes next.
  int ended = 0;
  for (auto& c : held) ended += c->closedByServer(100ms) ? 1 : 0;
  EXPECT_EQ(ended, 2);

  // Connections that had their answer give way at once to a newcomer.
  held.clear();
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<Client>(path));
    ASSERT_TRUE(held.back()->send(kStatusLine + "\n"));
    ASSERT_EQ(held.back()->receive(1).substr(0, 11), "{\"ok\":true,") << i;
  }
  Client tenth(path);
  ASSERT_TRUE(tenth.send(kStatusLine + "\n"));
  EXPECT_EQ(tenth.receive(1).substr(0, 11), "{\"ok\":true,");

  std::vector<std::thread> burst;
  std::atomic<int> answered{0};
  for (int i = 0; i < 24; ++i) {
    burst.emplace_back([this, &answered] {
      Client c(path);
      if (c.send(R"({"cmd":"lease"})"
                 "\n") &&
          c.receive(1) == "{\"ok\":true,\"version\":\"1\",\"lease\":15}\n")
        ++answered;
    });
  }
  held.clear();
  for (auto& t : burst) t.join();
  EXPECT_EQ(answered.load(), 24);
}

TEST_F(PipeServerTest, AnotherUserRunningTheAllowedProgramIsRefusedByItsCredentials) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the client runs as nobody";
  start();
  const pid_t asRoot = ::fork();
  if (asRoot == 0) ::_exit(askOnce(path.c_str()));
  EXPECT_EQ(exitCodeOf(asRoot), 0);
  const pid_t asNobody = ::fork();
  if (asNobody == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(5);
    ::_exit(askOnce(path.c_str()));
  }
  EXPECT_EQ(exitCodeOf(asNobody), 3);
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(PipeServerTest, AClientThatHandsItsSocketOnAndThenBecomesTheAllowedProgramIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the client runs as nobody";
  // One instance, held by a request still on its way (the clock stands still, so it never
  // has to give way): the next client waits in the listen queue until the test lets it in.
  PipeServerConfig config;
  config.maxInstances = 1;
  config.maxPerClient = 64;
  config.now = fakeClock();
  startWith(config, HELPER_TRICKLE_CLIENT);
  auto holder = std::make_unique<Client>(path);
  // The holder is not the allowed program either: the server may refuse and close it before this
  // send lands (a busy machine), and then the instance is free at once. Either way the attacker
  // below is judged by the credentials its connection carried.
  static_cast<void>(holder->send("{"));
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t attacker = ::fork();
  if (attacker == 0) {
    // As nobody: connect, hand the socket to a child that sends the request, then become the
    // allowed program while the connection waits to be accepted.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(5);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(6);
    if (::fork() == 0) {
      const char code = static_cast<char>(askOnce(nullptr, fd));
      (void)::write(result[1], &code, 1);
      ::_exit(0);
    }
    ::execl(HELPER_TRICKLE_CLIENT, HELPER_TRICKLE_CLIENT, "/nonexistent", "0", "50", "3000",
            nullptr);
    ::_exit(127);
  }
  ASSERT_GT(attacker, 0);
  ::close(result[1]);
  // Once it runs the allowed program, the held instance is let go.
  const std::string procExe = "/proc/" + std::to_string(attacker) + "/exe";
  bool became = false;
  for (int i = 0; i < 2000 && !became; ++i) {
    std::error_code ec;
    became = std::filesystem::read_symlink(procExe, ec) == HELPER_TRICKLE_CLIENT;
    if (!became) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(became);
  holder.reset();
  char code = 0;
  pollfd p{result[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  ASSERT_EQ(::read(result[0], &code, 1), 1);
  ::close(result[0]);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(handled.load(), 0);
  EXPECT_EQ(exitCodeOf(attacker), 0);
}

TEST_F(PipeServerTest, TheAllowedProgramStartedWithLoaderVariablesIsRefused) {
  start();
  const auto run = [this](const char* loaderVariable) {
    const std::string socket = std::string(kClientSocketVariable) + "=" + path;
    const std::string exe = ownExe().string();
    const pid_t child = ::fork();
    if (child == 0) {
      const char* env[] = {socket.c_str(), "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                           loaderVariable, nullptr};
      ::execle(exe.c_str(), exe.c_str(), "--gtest_also_run_disabled_tests",
               "--gtest_filter=PipeServerClientProgram.DISABLED_AsksOnce", nullptr, env);
      ::_exit(127);
    }
    return exitCodeOf(child);
  };
  EXPECT_EQ(run(nullptr), 0);
  EXPECT_EQ(run("LD_PRELOAD=libm.so.6"), 3);
  EXPECT_EQ(run("LD_LIBRARY_PATH=/tmp"), 3);
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(PipeServerTest, AnotherProcessWritingOnTheProgramsConnectionMayOnlyRead) {
  start();
  Client program(path);
  ASSERT_TRUE(program.send(kStatusLine + "\n"));
  ASSERT_EQ(program.receive(1).substr(0, 11), "{\"ok\":true,");
  // The program's connection, written on by a child it handed it to (the same program file,
  // the same user, another process).
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char replies[2048];
    const std::size_t n = exchange(program.fd(), kHandedOnRequests, 2, replies, sizeof replies);
    (void)::write(out[1], replies, n);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(out[1]);
  const std::string replies = drain(out[0]);
  ::close(out[0]);
  EXPECT_EQ(exitCodeOf(child), 0);
  EXPECT_EQ(replies.substr(0, kNotAllowedForUser.size()), kNotAllowedForUser);
  EXPECT_EQ(replies.substr(kNotAllowedForUser.size(), 11), "{\"ok\":true,");
  EXPECT_TRUE(rig.services.enabled.read());
  // Once another process wrote on it, the connection no longer counts as the program's.
  ASSERT_TRUE(program.send(R"({"cmd":"lease"})"
                           "\n"));
  EXPECT_EQ(program.receive(1), kNotAllowedForUser);
  // A connection of its own is the program's again.
  Client again(path);
  ASSERT_TRUE(again.send(R"({"cmd":"lease"})"
                         "\n"));
  EXPECT_EQ(again.receive(1), "{\"ok\":true,\"version\":\"1\",\"lease\":15}\n");
}

TEST_F(PipeServerTest, TheProgramThatConnectsAndThenRunsSomethingElseMayOnlyRead) {
  start();
  const std::string socket = std::string(kClientSocketVariable) + "=" + path;
  const std::string exe = ownExe().string();
  const std::string script =
      std::string("printf '%s' '") + kHandedOnRequests + "' >&3; head -n 2 <&3 >&4";
  struct Case {
    const char* what;
    std::vector<const char*> argv;
    const char* loaderVariable;
  };
  const Case cases[] = {
      {"a shell", {"/bin/sh", "-c", script.c_str(), nullptr}, nullptr},
      {"the program again, with code of its own preloaded",
       {exe.c_str(), "--gtest_also_run_disabled_tests",
        "--gtest_filter=PipeServerClientProgram.DISABLED_AsksOnInheritedSocket", nullptr},
       "LD_PRELOAD=libm.so.6"},
  };
  for (const Case& c : cases) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      // The program connects and is served as such, then its process runs something else on the
      // same connection.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(6);
      char reply[2048];
      exchange(fd, "{\"cmd\":\"status\"}\n", 1, reply, sizeof reply);
      if (std::strncmp(reply, "{\"ok\":true,", 11) != 0) ::_exit(7);
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (::dup2(fd, 3) != 3 || ::dup2(out[1], 4) != 4 || quiet < 0 || ::dup2(quiet, 1) != 1)
        ::_exit(8);
      const char* env[] = {socket.c_str(), "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                           "PATH=/usr/bin:/bin", c.loaderVariable, nullptr};
      ::execve(c.argv[0], const_cast<char* const*>(c.argv.data()), const_cast<char* const*>(env));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(out[1]);
    const std::string replies = drain(out[0]);
    ::close(out[0]);
    EXPECT_EQ(exitCodeOf(child), 0) << c.what;
    EXPECT_EQ(replies.substr(0, kNotAllowedForUser.size()), kNotAllowedForUser)
        << c.what << ": " << replies;
    EXPECT_EQ(replies.substr(kNotAllowedForUser.size(), 11), "{\"ok\":true,")
        << c.what << ": " << replies;
    EXPECT_TRUE(rig.services.enabled.read()) << c.what;
  }
}

TEST_F(PipeServerTest, EightClientsSendingBackToBackCannotKeepANinthOut) {
  start(ownExe(), 5000ms);
  std::atomic<bool> done{false};
  std::atomic<int> busyAnswers{0};
  std::vector<std::thread> busy;
  for (int i = 0; i < 8; ++i) {
    busy.emplace_back([this, &done, &busyAnswers] {
      while (!done.load()) {
        Client c(path);
        while (!done.load() && c.send(kStatusLine + "\n") && !c.receive(1, 1000ms).empty())
          ++busyAnswers;
      }
    });
  }
  while (busyAnswers.load() < 16) std::this_thread::sleep_for(1ms);
  Client real(path);
  ASSERT_TRUE(real.send(kStatusLine + "\n"));
  const std::string reply = real.receive(1, 5000ms);  // a failure guard, far above what it takes
  done = true;
  for (auto& t : busy) t.join();
  EXPECT_EQ(reply.substr(0, 11), "{\"ok\":true,");
}

TEST_F(PipeServerTest, CompleteRequestsAreHeldToABurstAndARate) {
  PipeServerConfig config;
  config.maxPerClient = 64;
  config.now = fakeClock();
  config.requestBurst = 32;
  config.requestsPerSecond = 8;
  startWith(config);
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += R"({"cmd":"lease"})"
            "\n";
  Client flood(path);
  ASSERT_TRUE(flood.send(many));
  const std::string replies = flood.receive(40, 2000ms);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), '\n'), 32);
  EXPECT_TRUE(flood.closedByServer());

  // Within the rate, a connection may go on as long as it likes.
  Client steady(path);
  ASSERT_TRUE(steady.send(many.substr(0, many.size() / 40 * 32)));
  const std::string first = steady.receive(32);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 32);
  for (int second = 0; second < 3; ++second) {
    fakeMs += 1000;
    ASSERT_TRUE(steady.send(many.substr(0, many.size() / 40 * 8)));
    const std::string more = steady.receive(8);
    EXPECT_EQ(std::count(more.begin(), more.end(), '\n'), 8) << second;
  }
}

TEST_F(PipeServerTest, OneProcessHoldsOnlyItsShareOfConnections) {
  PipeServerConfig config;
  config.maxPerClient = 4;
  startWith(config);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Client>(path));
    ASSERT_TRUE(held.back()->send(kStatusLine + "\n"));
    ASSERT_EQ(held.back()->receive(1).substr(0, 11), "{\"ok\":true,");
  }
  Client fifth(path);
  fifth.send(kStatusLine + "\n");
  EXPECT_EQ(fifth.receive(1),
            "{\"ok\":false,\"error\":\"This client has too many connections open.\"}\n");
  EXPECT_TRUE(fifth.closedByServer());
  held.pop_back();
  // Its share frees as its connections end.
  bool servedAgain = false;
  for (int attempt = 0; attempt < 100 && !servedAgain; ++attempt) {
    Client again(path);
    again.send(kStatusLine + "\n");
    servedAgain = again.receive(1).substr(0, 11) == "{\"ok\":true,";
    if (!servedAgain) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(servedAgain);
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
  PipeServer second(
      config, [](std::string_view, PeerStanding) { return std::string("{}"); }, rig.services.log);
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
  const std::string failure =
      "CreateNamedPipe failed: 5 (another process holds the pipe name; retrying)";
  EXPECT_NE(log.find(failure), std::string::npos);
  EXPECT_EQ(log.find(failure, log.find(failure) + 1), std::string::npos);
  EXPECT_NE(log.find("Pipe name free again; serving."), std::string::npos);
}

}  // namespace
}  // namespace lanternwick
