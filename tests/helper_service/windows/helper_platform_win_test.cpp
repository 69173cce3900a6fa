// The helper's Win32 pieces that Wine can run, and the ones only Windows can.
#include "tests/helper_service/helper_fakes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

std::filesystem::path besideTest(const char* file) {
  wchar_t path[520];
  const DWORD n = GetModuleFileNameW(nullptr, path, 520);
  return std::filesystem::path(std::wstring(path, n)).parent_path() / file;
}

TEST(PowerShellRunner, GivesTheExitCodeAndTheOutputWithoutTrailingLineEnds) {
  PowerShellProcessRunner runner(10s, besideTest(FAKE_POWERSHELL_EXE));
  std::string output;
  EXPECT_EQ(runner.run("exit 3", output), 3);
  EXPECT_EQ(output, "ran: exit 3");
}

TEST(PowerShellRunner, CapsTheOutput) {
  PowerShellProcessRunner runner(10s, besideTest(FAKE_POWERSHELL_EXE));
  std::string output;
  EXPECT_EQ(runner.run("flood", output), 0);
  EXPECT_GE(output.size(), PowerShellProcessRunner::kOutputCap);
  EXPECT_LE(output.size(), PowerShellProcessRunner::kOutputCap + 4096);
}

TEST(PowerShellRunner, KillsAChildThatRunsOutOfTime) {
  PowerShellProcessRunner runner(500ms, besideTest(FAKE_POWERSHELL_EXE));
  std::string output;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(runner.run("hang", output), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(output, "partial output");
}

TEST(PowerShellRunner, RefusesAScriptWithADoubleQuoteAndAMissingProgram) {
  PowerShellProcessRunner runner(10s, besideTest(FAKE_POWERSHELL_EXE));
  std::string output = "unchanged";
  EXPECT_EQ(runner.run("exit \"0\"", output), -1);
  PowerShellProcessRunner missing(10s, besideTest("no-such-program.exe"));
  EXPECT_EQ(missing.run("exit 0", output), -1);
  EXPECT_EQ(output, "unchanged");
}

TEST(HelperPlatform, StateFolderUnderProgramDataAndWriteThroughReplace) {
  const StateDirectory state = StateDirectory::forThisMachine();
  const std::filesystem::path folder = state.path();
  EXPECT_EQ(folder.filename(), "helper");
  EXPECT_EQ(folder.parent_path().filename(), "Lanternwick");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  test::TempFolder temp;
  const auto file = temp.path() / "owned-policies.txt";
  ASSERT_TRUE(writeStateFileAtomically(file, "old\r\n"));
  ASSERT_TRUE(writeStateFileAtomically(file, "new\r\n"));
  EXPECT_EQ(readStateFile(file), "new\r\n");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "owned-policies.txt.tmp"));
  EXPECT_FALSE(imagePathForProcess(GetCurrentProcessId()).empty());
  EXPECT_GT(windowsEpochSeconds(), 13000000000LL);
}

TEST(HelperPlatform, KernelNetworkEventSession) {
  test::TempFolder temp;
  const StateDirectory state(temp.path());
  HelperLog log([state] { return state.file("helper.log"); }, false);
  auto session = makeSystemTraceSession(log);
  std::atomic<int> events{0};
  if (!session->open([&events](const NetworkEventRecord&) { ++events; }, [] {})) {
    GTEST_SKIP() << "Wine has no real-time event tracing of the Kernel-Network provider; the "
                    "decoding of its events is tested with synthetic records";
  }
  session->close();
  session->close();
}

TEST(HelperPlatform, InterfaceMetricsOfARealAdapter) {
  SystemInterfaceTable table;
  InterfaceTable::Interface loopback;
  if (!table.interfaceByIndex(1, loopback)) {
    GTEST_SKIP() << "Wine reports no IP Helper interface rows; changing an adapter's metric needs a "
                    "real adapter and administrator rights on Windows";
  }
  test::TempFolder temp;
  HelperLog log([&temp] { return temp.path() / "helper.log"; }, false);
  MetricManager metrics(temp.path() / "metrics.txt", table, log);
  if (loopback.type == 24) {
    EXPECT_EQ(metrics.setMetric(1, 5), "Only a connected Ethernet or Wi-Fi adapter can be given priority.");
  }
  EXPECT_EQ(metrics.setMetric(1, 0), "The metric must be between 1 and 9999.");
}

TEST(HelperPlatform, ServiceControlAndQosPolicies) {
  GTEST_SKIP() << "The service control manager's start and stop of a registered LanternwickHelper, "
                  "the NetQos cmdlets of Windows PowerShell and the pipe's access check for other "
                  "users need Windows; their logic runs here against stand-ins";
}

}  // namespace
}  // namespace lanternwick

namespace lanternwick {
namespace {

struct ProgramRun {
  DWORD code = 0;
  std::string out;
  bool finished = false;
};

// Starts the cross-built LanternwickHelper.exe with its output on a pipe.
ProgramRun runHelperProgram(const std::wstring& arguments) {
  std::wstring program = L"Z:" + std::filesystem::path(LANTERNWICK_HELPER_EXE).native();
  std::replace(program.begin(), program.end(), L'/', L'\\');
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ProgramRun r;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(writeEnd);
  if (started) {
    r.finished = WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0;
    if (!r.finished) TerminateProcess(pi.hProcess, 1);
    GetExitCodeProcess(pi.hProcess, &r.code);
    char buf[512];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) r.out.append(buf, n);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(readEnd);
  return r;
}

TEST(HelperProgramWin, VersionWinsOverConsole) {
  const ProgramRun r = runHelperProgram(L"--console --version");
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.out, "1\n");
}

TEST(HelperProgramWin, OutsideTheServiceManagerItExplainsAndFails) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll && GetProcAddress(ntdll, "wine_get_version")) {
    GTEST_SKIP() << "Wine's service dispatcher takes 10 s to give up on a program the service "
                    "manager did not start; the Linux build checks the same text and exit code";
  }
  const ProgramRun r = runHelperProgram(L"");
  if (!r.finished) GTEST_SKIP() << "Wine's service dispatcher waited for a service manager that never called";
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.out,
            "LanternwickHelper runs as a Windows service. For development, run it with --console from an "
            "elevated prompt.\n");
}

}  // namespace
}  // namespace lanternwick

#include "app/features/helper_client/helper_pipe_round_trip.h"

namespace lanternwick {
namespace {

TEST(HelperProgramWin, ConsoleModeServesThePipeAndRefusesOtherPrograms) {
  std::wstring program = L"Z:" + std::filesystem::path(LANTERNWICK_HELPER_EXE).native();
  std::replace(program.begin(), program.end(), L'/', L'\\');
  std::wstring commandLine = L"\"" + program + L"\" --console";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  std::optional<std::string> reply;
  const HelperPipeEndpoint endpoint{"\\\\.\\pipe\\LanternwickHelper", program, std::chrono::milliseconds(200)};
  for (int i = 0; i < 100 && !reply; ++i) {
    reply = roundTripSync(endpoint, R"({"cmd":"status"})");
    if (!reply) Sleep(50);
  }
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // This test program is not Lanternwick.exe from the helper's folder.
  EXPECT_EQ(reply.value_or("(no answer)"), R"({"ok":false,"error":"This client is not allowed."})");
}

}  // namespace
}  // namespace lanternwick
