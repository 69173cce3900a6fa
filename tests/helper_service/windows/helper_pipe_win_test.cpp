// The helper's named-pipe server and the application's pipe client over a real named pipe.
#include "app/features/helper_client/helper_pipe_round_trip.h"
#include "tests/helper_service/helper_fakes.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <thread>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// The server compares its clients with this path, and the client compares the server with it. Both
// ends run in this test program, so one path serves for both.
std::filesystem::path ownExe() {
  wchar_t path[520];
  const DWORD n = GetModuleFileNameW(nullptr, path, 520);
  return std::wstring(path, n);
}

// The process id keeps test programs running side by side apart, and the counter keeps the tests
// within one program apart.
std::string uniquePipeName() {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\LanternwickHelperTest-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

// Wine's ntdll exports its version; Windows' does not.
bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Widens byte by byte, which is right for ASCII only; the pipe names made here are ASCII.
std::wstring wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// A plain client that can stall, send half lines and watch for the server's close.
class RawClient {
 public:
  // Tries up to three times, because all instances may be taken for a moment. Between tries
  // WaitNamedPipeW waits up to a second for a free one.
  explicit RawClient(const std::string& name) {
    const std::wstring w = wide(name);
    for (int i = 0; i < 3 && handle_ == INVALID_HANDLE_VALUE; ++i) {
      handle_ = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
      if (handle_ == INVALID_HANDLE_VALUE) {
        // Saved before the wait below, which would overwrite the thread's last error.
        lastError_ = GetLastError();
        WaitNamedPipeW(w.c_str(), 1000);
      }
    }
  }
  // Takes over a handle to a connected pipe.
  explicit RawClient(HANDLE adopted) : handle_(adopted) {}
  ~RawClient() { close(); }
  // Resetting the handle lets a test close early without the destructor closing the same handle
  // again.
  void close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  bool connected() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD lastError() const { return lastError_; }
  bool send(const std::string& bytes) {
    DWORD done = 0;
    return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
           done == bytes.size();
  }
  // Peeks before reading, because ReadFile on this synchronous handle would block and the time-out
  // could not be kept. Gives back whatever came by then: fewer lines than asked for on a time-out
  // or a close, or more when several arrive in one chunk.
  std::string receive(int lines = 1, std::chrono::milliseconds timeout = 3000ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::count(got.begin(), got.end(), '\n') < lines &&
           std::chrono::steady_clock::now() < end) {
      DWORD available = 0;
      if (!PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr)) {
        closed_ = true;
        break;
      }
      if (available == 0) {
        Sleep(5);
        continue;
      }
      char buf[4096];
      DWORD n = 0;
      // Asks for no more than is already waiting, so the read returns at once.
      if (!ReadFile(handle_, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) || n == 0) {
        closed_ = true;
        break;
      }
      got.append(buf, n);
    }
    return got;
  }
  // Asks for more lines than will ever come, so receive ends only at the close or the time-out.
  // The bytes read on the way are dropped, so a test that wants the reply must receive it first.
  bool closedByServer(std::chrono::milliseconds timeout = 3000ms) {
    receive(1000000, timeout);
    return closed_;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD lastError_ = 0;
  bool closed_ = false;
};

class PipeServerWin : public ::testing::Test {
 protected:
  // Starts the server on its own thread and returns once the pipe name exists. The two time limits
  // are separate: idle is about silence between bytes, request about how long an unfinished
  // request may go on.
  void start(std::filesystem::path allowed = ownExe(), std::chrono::milliseconds idle = 5000ms,
             std::chrono::milliseconds request = 5000ms) {
    PipeServerConfig config;
    config.name = name;
    config.allowedClient = std::move(allowed);
    config.idleTimeout = idle;
    config.requestDeadline = request;
    config.retryFirstInstance = 50ms;
    config.retryBusy = 20ms;
    // The tests play many clients from this one process.
    config.maxPerClient = 64;
    server = std::make_unique<PipeServer>(
        config,
        [this](std::string_view line, PeerStanding standing) {
          // Counts the lines that reach the dispatcher, so a test can show that a refused or cut
          // client got nothing that far.
          ++handled;
          return rig.services.dispatcher.handleLine(line, standing);
        },
        rig.services.log);
    thread = std::thread([this] { server->serve(); });
    const std::wstring w = wide(name);
    // Waits while the name is unknown, up to 400 sleeps of 5 ms, about 2 s. Any other error means
    // that the pipe exists, if only with no free instance, and ends the wait.
    for (int i = 0;
         i < 400 && !WaitNamedPipeW(w.c_str(), 0) && GetLastError() == ERROR_FILE_NOT_FOUND; ++i)
      Sleep(5);
  }
  // The stop must come before the join, as serve would otherwise keep the thread running. The
  // joinable check lets a test stop and join the server itself.
  void TearDown() override {
    if (server) server->requestStop();
    if (thread.joinable()) thread.join();
  }
  HelperPipeEndpoint endpoint() const { return {name, ownExe(), 1000ms}; }

  // The server is declared after the rig and the counter its handler uses, so it is destroyed
  // before them.
  std::string name = uniquePipeName();
  test::HelperRig rig;
  std::atomic<int> handled{0};
  std::unique_ptr<PipeServer> server;
  std::thread thread;
};

const std::string kStatusLine = R"({"cmd":"status"})";

TEST_F(PipeServerWin, AnswersEveryLineInOrderAndHonoursTheSwitch) {
  start();
  RawClient c(name);
  ASSERT_TRUE(c.connected()) << c.lastError();
  // Two whole lines, two blank ones and the start of a third request in one write. Only the two
  // whole lines are answered; the rest of the third comes with the next write, which completes it
  // to {"cmd":"status",} and makes it malformed.
  ASSERT_TRUE(c.send("{\"cmd\":\"lease\"}\r\n\n\r\n{\"cmd\":\"nope\"}\n{\"cmd\":"));
  EXPECT_EQ(c.receive(2),
            "{\"ok\":true,\"version\":\"1\",\"lease\":15}\n{\"ok\":false,\"error\":\"Unknown "
            "command.\",\"code\":\"unknown_command\"}\n");
  ASSERT_TRUE(
      c.send("\"status\",}\n{\"cmd\":\"set_enabled\",\"enabled\":false}\n{\"cmd\":\"traffic\"}\n"));
  EXPECT_EQ(
      c.receive(3),
      "{\"ok\":false,\"error\":\"Malformed "
      "request.\",\"code\":\"bad_request\"}\n{\"ok\":true,\"version\":\"1\",\"enabled\":false}\n"
      "{\"ok\":false,\"error\":\"Lanternwick Helper is turned off.\",\"code\":\"helper_off\"}\n");
  // Lease, nope, the malformed line, set_enabled and traffic make five; the blank lines never
  // reach the handler.
  EXPECT_EQ(handled.load(), 5);
}

TEST_F(PipeServerWin, RefusesAnyOtherProgramWithOneLineAndClosesAtOnce) {
  // The pipe closes right after the line, long before the idle time-out, and the line is still
  // there to read.
  start(L"C:\\nowhere\\Lanternwick.exe", 20000ms);
  RawClient c(name);
  ASSERT_TRUE(c.connected()) << c.lastError();
  // The result is not checked, since the server may have closed the pipe before this write.
  c.send(kStatusLine + "\n");
  // Gives the server time to close first, so the read below shows that the line outlives the
  // close.
  Sleep(300);
  EXPECT_EQ(c.receive(1), "{\"ok\":false,\"error\":\"This client is not allowed.\"}\n");
  EXPECT_TRUE(c.closedByServer(3000ms));
  EXPECT_EQ(handled.load(), 0);
}

std::filesystem::path programBesideTest(const char* file) {
  return ownExe().parent_path() / file;
}

// Runs the trickling program against the pipe; its exit code once it ends.
class TrickleProcess {
 public:
  // The program path is quoted because it may hold spaces. CreateProcessW may write into its
  // command line, so it gets the string's own buffer and not a literal.
  TrickleProcess(const std::string& pipe, int count, int intervalMs, int durationMs) {
    std::wstring command = L"\"" + programBesideTest(TRICKLE_CLIENT_EXE).native() + L"\" " +
                           wide(pipe) + L" " + std::to_wstring(count) + L" " +
                           std::to_wstring(intervalMs) + L" " + std::to_wstring(durationMs);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi_);
  }
  // Waits for the program to end, so it cannot go on connecting after the test that started it.
  // This runs before the fixture's TearDown, while the server is still up.
  ~TrickleProcess() {
    if (!started_) return;
    WaitForSingleObject(pi_.hProcess, 20000);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  bool started() const { return started_; }

 private:
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

TEST_F(PipeServerWin, ARefusedProgramTricklingOnEveryInstanceHoldsNone) {
  // Another program writes a byte every 50 ms on more connections than there are instances,
  // connecting again whenever one closes; the program itself still gets its answers.
  start(ownExe(), 1000ms, 5000ms);
  // Sixteen connections for 4 s. A byte every 50 ms stays under the 1 s idle limit, and the 5 s
  // request deadline falls after the trickler's end, so neither limit frees an instance in time:
  // the refusal itself has to.
  TrickleProcess trickler(name, 16, 50, 4000);
  ASSERT_TRUE(trickler.started());
  Sleep(400);
  for (int i = 0; i < 3; ++i) {
    std::optional<std::string> reply;
    // A busy machine may let the trickler take every free instance a few times in a row; the
    // program tries again as its client does, pausing between tries.
    for (int attempt = 0; attempt < 60 && !reply; ++attempt) {
      reply = roundTripSync({name, ownExe(), 1000ms}, R"({"cmd":"lease"})");
      if (!reply) Sleep(50);
    }
    EXPECT_EQ(reply.value_or("none"), "{\"ok\":true,\"version\":\"1\",\"lease\":15}") << i;
  }
}

TEST_F(PipeServerWin, ATricklingClientIsCutAtTheRequestDeadline) {
  // A byte every 50 ms never trips the 1 s idle time-out; the request deadline ends it.
  start(ownExe(), 1000ms, 300ms);
  RawClient trickling(name);
  ASSERT_TRUE(trickling.connected());
  bool closed = false;
  // The 50 ms wait for a close doubles as the pause between bytes. With a 300 ms deadline the cut
  // is due after about six rounds; sixty rounds, about 3 s, leave room for a slow machine. A
  // failed send counts as closed too.
  for (int i = 0; i < 60 && !closed; ++i)
    closed = !trickling.send("{") || trickling.closedByServer(50ms);
  EXPECT_TRUE(closed);
  EXPECT_EQ(handled.load(), 0);
}

// The environment carries the pipe name and the parent's process id, because the program started
// is this same test binary, whose command line is read by GoogleTest.
constexpr const wchar_t kHandOnPipeVariable[] = L"LANTERNWICK_TEST_HAND_ON_PIPE";
constexpr const wchar_t kHandOnParentVariable[] = L"LANTERNWICK_TEST_HAND_ON_PARENT";

// Not a test: the program started again by the hand-on test. It connects, is served as the
// program, hands its connection to the process that started it and ends; the exit code is the
// handle's value there (a multiple of four), or 1 to 3 when a step failed.
TEST(PipeHandOnProgram, DISABLED_ConnectsAndHandsOn) {
  wchar_t pipe[256];
  wchar_t parent[32];
  // Without both variables, as when someone runs all disabled tests by hand, it ends here with 1.
  if (!GetEnvironmentVariableW(kHandOnPipeVariable, pipe, 256) ||
      !GetEnvironmentVariableW(kHandOnParentVariable, parent, 32)) {
    ExitProcess(1);
  }
  const HANDLE handle =
      CreateFileW(pipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ExitProcess(2);
  RawClient program(handle);
  // The answer must arrive before the handle is passed on: it shows that the server took this
  // process for an allowed client while it was alive.
  if (!program.send(kStatusLine + "\n") || program.receive(1).substr(0, 11) != "{\"ok\":true,")
    ExitProcess(3);
  const HANDLE target =
      OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(std::wcstoul(parent, nullptr, 10)));
  HANDLE handedOn = nullptr;
  // The copy in the parent keeps the connection open when this process ends and its own handle
  // goes. With DUPLICATE_SAME_ACCESS the access argument of 0 is ignored.
  if (!target || !DuplicateHandle(GetCurrentProcess(), handle, target, &handedOn, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS)) {
    ExitProcess(3);
  }
  // Windows handles have 32 significant bits, so the value survives as an exit code. ExitProcess
  // runs no destructors of this function, so GoogleTest cannot put its own result in its place.
  ExitProcess(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(handedOn)));
}

TEST_F(PipeServerWin, AConnectionHandedOnByAProgramThatEndedIsNotServed) {
  start();
  // Set before CreateProcessW, as the child gets a copy of the environment at its start.
  SetEnvironmentVariableW(kHandOnPipeVariable, wide(name).c_str());
  SetEnvironmentVariableW(kHandOnParentVariable, std::to_wstring(GetCurrentProcessId()).c_str());
  std::wstring command = L"\"" + ownExe().native() +
                         L"\" --gtest_also_run_disabled_tests "
                         L"--gtest_filter=PipeHandOnProgram.DISABLED_ConnectsAndHandsOn";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  // The child must be gone before the connection is used again, since that is the case under test.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Handle values are multiples of four, which sets them apart from the failure codes 1 to 3 and
  // from 0.
  ASSERT_TRUE(code >= 4 && code % 4 == 0) << code;
  // The program that connected is gone; whoever holds its connection now is not served.
  RawClient handedOn(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(code)));
  // A request with a visible effect: had it been served, the switch would read false below. The
  // single handled line is the child's own status request.
  ASSERT_TRUE(handedOn.send(R"({"cmd":"set_enabled","enabled":false})"
                            "\n"));
  EXPECT_EQ(handedOn.receive(1), "{\"ok\":false,\"error\":\"This client is not allowed.\"}\n");
  EXPECT_TRUE(handedOn.closedByServer());
  EXPECT_TRUE(rig.services.enabled.read());
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(PipeServerWin, AllowsTheProgramPathInAnyLetterCase) {
  std::wstring upper = ownExe().native();
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](wchar_t c) { return std::towupper(c); });
  // The server is given the path in capitals while the client runs under its real spelling, so a
  // case-sensitive comparison would refuse it.
  start(upper);
  EXPECT_EQ(roundTripSync(endpoint(), kStatusLine).value_or("").substr(0, 11), "{\"ok\":true,");
}

TEST_F(PipeServerWin, OverlongLineOrStalledClientIsDisconnectedWithoutReply) {
  start(ownExe(), 300ms);
  RawClient longLine(name);
  // 65536 bytes without a line end still leave the connection open, as the next write has to
  // succeed; one byte more makes the line too long.
  ASSERT_TRUE(longLine.send(std::string(65536, 'x')));
  ASSERT_TRUE(longLine.send("x"));
  EXPECT_TRUE(longLine.closedByServer());
  RawClient stalled(name);
  ASSERT_TRUE(stalled.send("{\"cmd\":"));
  EXPECT_TRUE(stalled.closedByServer());
  {
    // Leaves the block with half a line sent, so the destructor closes the pipe in mid-request.
    // The round trip at the end shows that the server still serves after all three clients.
    RawClient leaving(name);
    ASSERT_TRUE(leaving.send("{\"cmd\":\"sta"));
  }
  EXPECT_EQ(handled.load(), 0);
  EXPECT_EQ(roundTripSync(endpoint(), kStatusLine).value_or("").substr(0, 11), "{\"ok\":true,");
}

TEST_F(PipeServerWin, EightInstancesAtOnceAndManyClientsInARow) {
  start(ownExe(), 2000ms);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<RawClient>(name));
    ASSERT_TRUE(held.back()->send(kStatusLine + "\n"));
    ASSERT_EQ(held.back()->receive(1).substr(0, 11), "{\"ok\":true,") << i;
  }
  // A ninth client is served: connections that had their answer give way to it.
  std::optional<std::string> ninth;
  // Runs on its own thread because the round trip blocks until it is answered, while this thread
  // frees the first connection. The join has to come before ninth is read.
  std::thread waiting([&] { ninth = roundTripSync(endpoint(), R"({"cmd":"lease"})"); });
  Sleep(200);
  held.front().reset();
  waiting.join();
  EXPECT_EQ(ninth.value_or(""), "{\"ok\":true,\"version\":\"1\",\"lease\":15}");
  held.clear();

  std::vector<std::thread> burst;
  std::atomic<int> answered{0};
  for (int t = 0; t < 6; ++t) {
    burst.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        // One instance listens at a time, so clients racing for it may find it taken twice and
        // give up, as the client does; they try again.
        for (int attempt = 0; attempt < 50; ++attempt) {
          const auto r = roundTripSync(endpoint(), R"({"cmd":"lease"})");
          if (r == "{\"ok\":true,\"version\":\"1\",\"lease\":15}") {
            // Counted once for each request, as the break follows, so 6 threads with 10 requests
            // each must give exactly 60.
            ++answered;
            break;
          }
          Sleep(10);
        }
      }
    });
  }
  for (auto& t : burst) t.join();
  EXPECT_EQ(answered.load(), 60);
}

TEST_F(PipeServerWin, StopEndsTheServerAtOnceWithClientsConnected) {
  start();
  RawClient waiting(name);
  ASSERT_TRUE(waiting.send(kStatusLine + "\n"));
  ASSERT_EQ(waiting.receive(1).substr(0, 11), "{\"ok\":true,");
  // The client has its answer and sits idle with 5 s limits, so an end within 2 s shows that the
  // stop breaks into the wait and does not sit it out.
  const auto began = std::chrono::steady_clock::now();
  server->requestStop();
  // Joined here, so TearDown skips its join; it still calls requestStop a second time, which must
  // do no harm.
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_TRUE(waiting.closedByServer(1000ms));
}

TEST_F(PipeServerWin, SecondServerInsistsOnTheFirstInstance) {
  start();
  PipeServerConfig config;
  config.name = name;
  config.allowedClient = ownExe();
  config.retryFirstInstance = 30ms;
  PipeServer second(
      config, [](std::string_view, PeerStanding) { return std::string("{}"); }, rig.services.log);
  std::thread t([&second] { second.serve(); });
  // With a retry every 30 ms this leaves time for about six tries, yet the failure must stand in
  // the log only once, as the second search below checks.
  Sleep(200);
  second.requestStop();
  t.join();
  const std::string log = rig.logText();
  const std::string failure =
      "CreateNamedPipe failed: 5 (another process holds the pipe name; retrying)";
  if (log.find("CreateNamedPipe failed") == std::string::npos && runningUnderWine()) {
    GTEST_SKIP() << "Wine creates a further instance despite FILE_FLAG_FIRST_PIPE_INSTANCE; "
                    "Windows refuses it";
  }
  EXPECT_NE(log.find(failure), std::string::npos) << log;
  EXPECT_EQ(log.find(failure, log.find(failure) + 1), std::string::npos);
}

TEST(PipeSecurity, InteractiveUsersMayReadAndWriteButNotCreateInstances) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      PipeServer::securityDescriptorSddl(), SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  // A descriptor with a null list would let everyone in, so both the flag and the pointer must be
  // set.
  ASSERT_TRUE(present && dacl);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_EQ(dacl->AceCount, 3);
  BYTE sidBuffer[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sidBuffer;
  ASSERT_TRUE(CreateWellKnownSid(WinInteractiveSid, nullptr, sidBuffer, &sidSize));
  bool found = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    // The SID begins inside the entry at SidStart, so its address serves as the SID pointer.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!EqualSid(&allowed->SidStart, sidBuffer)) continue;
    found = true;
    // The right to create instances shares its bit with FILE_APPEND_DATA, which a generic write
    // grant includes. The list therefore has to name the data rights one by one for interactive
    // users.
    EXPECT_EQ(allowed->Mask & FILE_CREATE_PIPE_INSTANCE, 0u);
    EXPECT_EQ(allowed->Mask & (FILE_READ_DATA | FILE_WRITE_DATA), FILE_READ_DATA | FILE_WRITE_DATA);
  }
  EXPECT_TRUE(found);
  // The list and its entries point into the descriptor, so it is freed last.
  LocalFree(sd);
}

TEST(HelperPipeClient, GivesNothingWhenThePipeIsAbsent) {
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(roundTripSync({uniquePipeName(), ownExe(), 1000ms}, "{}"));
  // Less than the 1000 ms the client is given: an absent pipe must fail at once and not use up the
  // time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 900ms);
}

TEST_F(PipeServerWin, ClientSendsNothingToAServerThatIsNotTheHelper) {
  start();
  // The pipe is served by this test program while the client expects another path, so it must give
  // up before it writes. The pause then gives a stray line time to show up in the count.
  EXPECT_FALSE(roundTripSync(
      {name, L"C:\\Program Files\\Lanternwick\\LanternwickHelper.exe", 1000ms}, kStatusLine));
  Sleep(100);
  EXPECT_EQ(handled.load(), 0);
}

TEST(HelperPipeClient, OpensThePipeForIdentificationOnly) {
  const std::string name = uniquePipeName();
  const std::wstring w = wide(name);
  HANDLE pipe = CreateNamedPipeW(w.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::optional<std::string> reply;
  std::thread client([&] { reply = roundTripSync({name, ownExe(), 1000ms}, "{}"); });
  // The result is not checked: when the client connects first, the call returns FALSE although the
  // pipe is connected.
  ConnectNamedPipe(pipe, nullptr);
  char buf[16];
  DWORD n = 0;
  // A named-pipe server can impersonate its client only after reading from the pipe, so this read
  // has to come first.
  ReadFile(pipe, buf, sizeof buf, &n, nullptr);
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  bool measured = false;
  if (ImpersonateNamedPipeClient(pipe)) {
    HANDLE token = nullptr;
    // TRUE opens the token with the process's own identity; the thread's borrowed one may be too
    // weak to open anything.
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
      DWORD size = 0;
      measured =
          GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &size) != FALSE;
      CloseHandle(token);
    }
    // Back to the test's own identity before anything else is done on this thread.
    RevertToSelf();
  }
  DWORD written = 0;
  // Twelve bytes: the eleven characters of the reply and its line end, which the client strips.
  WriteFile(pipe, "{\"ok\":true}\n", 12, &written, nullptr);
  client.join();
  FlushFileBuffers(pipe);
  CloseHandle(pipe);
  EXPECT_EQ(reply.value_or(""), "{\"ok\":true}");
  if (!measured || (level == SecurityImpersonation && runningUnderWine())) {
    GTEST_SKIP() << "Wine ignores the security quality-of-service flags of CreateFileW, so the "
                    "identification-only level shows on Windows only";
  }
  EXPECT_EQ(level, SecurityIdentification);
}

}  // namespace
}  // namespace lanternwick
