// The helper's Win32 pieces that Wine can run, and the ones only Windows can.
#include "tests/helper_service/helper_fakes.h"

#include <windows.h>

#include <gtest/gtest.h>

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
