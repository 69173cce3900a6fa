/*
 * Checks the UDP capture from script text to parsed peers, with elevated PowerShell played by a
 * command runner. A capture makes a private folder, runs a launcher that starts the encoded
 * capture script, reads result.json from the folder, and removes the folder whether or not it
 * succeeded. While it runs the discovery is busy and turns a second capture away. The report
 * parser is also tested by itself for its limits, order and skipped entries.
 */
#include "app/features/gaming/windows_udp_discovery.h"

#include "app/features/diagnostics/windows_evidence_service.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include "app/core/signal_wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Opened in binary so that line endings reach the golden comparison unchanged. A missing file
// gives an empty string, which then fails the comparison.
std::string udpFixture(const std::string& name) {
  std::ifstream in(std::string(WINDOWS_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Plays Windows' elevated PowerShell: writes the given report into the capture folder that
// exists while it runs, and notes what that folder looked like.
class ElevatedPowerShell final : public DesktopCommandRunner {
 public:
  explicit ElevatedPowerShell(std::filesystem::path root) : root_(std::move(root)) {}
  using DesktopCommandRunner::run;
  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout) override {
    ++runs;
    lastExecutable = executable;
    lastArguments = arguments;
    lastTimeout = timeout;
    // The folder's name is not known in advance, so it is found by listing the root. That works
    // because the test's temp directory holds nothing else while a capture runs.
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      folder = entry.path();
      struct stat info {};
      ::lstat(folder.c_str(), &info);
      // Keeps the nine permission bits and drops the file type, so the test can compare with 0700.
      folderMode = info.st_mode & 0777;
      // Without a report no result.json is written, which is how a refused elevation looks to the
      // reader.
      if (report) std::ofstream(folder / "result.json", std::ios::binary) << *report;
      // Leaves a second file behind, so cleaning up has to delete a folder that still has
      // contents.
      if (leaveTrace) std::ofstream(folder / "trace.etl") << "etl";
    }
    // Suspends for 100 ms so that a test can try a second capture while the first is still out.
    if (hold) {
      auto wait = lanternwick::sleepFor(100ms);
      co_await std::move(wait);
    }
    co_return DesktopCommandResult{exitCode, {}, {}};
  }

  std::optional<std::string> report;
  int exitCode = 0;
  bool hold = false;
  bool leaveTrace = true;
  int runs = 0;
  std::string lastExecutable;
  std::vector<std::string> lastArguments;
  std::chrono::milliseconds lastTimeout{0};
  std::filesystem::path folder;
  unsigned folderMode = 0;

 private:
  std::filesystem::path root_;
};

struct UdpCaptureBed {
  // The shell and the discovery get the same root, so the shell can find the folder the discovery
  // makes. The true marks the system as Windows; with false a capture is refused.
  UdpCaptureBed() : shell(temp.path()), discovery(shell, temp.path(), true) {}
  bool tempIsEmpty() const { return std::filesystem::is_empty(temp.path()); }
  test::TempDir temp;
  ElevatedPowerShell shell;
  WindowsUdpDiscovery discovery;
};

TEST(WindowsUdpDiscovery, CaptureScriptIsTheGoldenText) {
  // The apostrophe in the folder path makes its quoting part of the compared text.
  const auto script = WindowsUdpDiscovery::captureScript(
      4242, "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\lanternwick-udp-1a2b");
  EXPECT_EQ(script, udpFixture("udp_capture_script.ps1"));
  // Encoded twice, the script still fits one Windows command line, also for a long folder path.
  const auto longScript =
      WindowsUdpDiscovery::captureScript(4294967295LL, "C:\\" + std::string(240, 'x'));
  // Encoding is Base64 over UTF-16, so text grows about 2.7 times each round: 100 characters
  // become 268 and then 716, before the launcher's own text is added. This is why the longest id
  // and a long path are tried against the limit.
  const auto twice =
      encodePowerShell(WindowsUdpDiscovery::launcherScript(encodePowerShell(longScript)));
  EXPECT_LT(WindowsUdpDiscovery::launcherCommandLength(twice),
            WindowsUdpDiscovery::kMaxCommandLine);
  const auto launcher = WindowsUdpDiscovery::launcherScript("QQBCAEMA");
  // RunAs asks for elevation, and Wait holds the launcher until the elevated process ends, so its
  // report is there to read once the runner returns. PassThru hands back the process object,
  // through which its exit code can be read.
  EXPECT_NE(launcher.find("-Verb RunAs -WindowStyle Hidden -Wait -PassThru"), std::string::npos);
  EXPECT_NE(launcher.find("'-EncodedCommand', 'QQBCAEMA'"), std::string::npos);
}

TEST(WindowsUdpDiscovery, ReadsTheRecordedReportIntoPublicPeersBusiestFirst) {
  UdpCaptureBed bed;
  bed.shell.report = udpFixture("udp_capture_result.json");
  const auto result = test::runTask(bed.discovery.capture(4242));

  // The LAN voice peer and the port-0 entry are skipped; the IPv6 peer is lower case.
  ASSERT_EQ(result.endpoints.size(), 3u);
  EXPECT_EQ(result.endpoints[0].toString(), "UDP 185.34.106.17:3074");
  EXPECT_EQ(result.endpoints[1].display(), "[2a01:4f8:1c1c:8e0b::1]:27015");
  EXPECT_EQ(result.endpoints[2].toString(), "UDP 155.133.248.34:27019");
  // Event counts are kept in a map keyed by endpoint, apart from the ordered list.
  EXPECT_EQ(result.events.at(result.endpoints[0]), 1812);
  EXPECT_FALSE(result.incomplete);

  // powershell.exe -NoProfile -NonInteractive -EncodedCommand <launcher>, 55 s.
  EXPECT_EQ(bed.shell.lastExecutable, "powershell.exe");
  ASSERT_EQ(bed.shell.lastArguments.size(), 4u);
  EXPECT_EQ(bed.shell.lastArguments[2], "-EncodedCommand");
  EXPECT_EQ(bed.shell.lastTimeout, 55s);
  // The folder the elevated script wrote into was the user's alone, and it is gone again.
  EXPECT_EQ(bed.shell.folder.filename().string().rfind("lanternwick-udp-", 0), 0u);
  EXPECT_EQ(bed.shell.folderMode, 0700u);
  EXPECT_TRUE(bed.tempIsEmpty());
  EXPECT_FALSE(bed.discovery.busy());
}

TEST(WindowsUdpDiscovery, FailuresAreErrorsAndAlwaysCleanUp) {
  // Pairs what the shell leaves behind, a report or none and an exit code, with the exact message
  // the caller gets.
  struct Case {
    const char* name;
    std::optional<std::string> report;
    int exitCode;
    std::string message;
  };
  // Neither signal is enough alone: an error in the report fails the capture even with exit 0, and
  // a non-zero exit fails it even when the report is no object. The 64001 blanks are not JSON
  // either, yet the message names the size, so the length is checked before parsing.
  const std::vector<Case> cases{
      {"elevation refused", std::nullopt, 1,
       "UDP discovery failed or Windows elevation was canceled"},
      {"failure report",
       R"({"error":"Expected one trace file","detail":"Expected one trace file","nativeExit":0})",
       1, "UDP discovery failed: Expected one trace file: Expected one trace file"},
      {"error report with exit 0", R"({"error":"Could not start ETW","detail":"x","nativeExit":5})",
       0, "UDP discovery failed: Could not start ETW: x"},
      {"non-zero exit, no object", "[1,2]", 1, "UDP discovery failed: invalid report"},
      {"another process", R"({"pid":7,"endpoints":[],"incomplete":false})", 0,
       "Invalid UDP report"},
      {"endpoints not a list", R"({"pid":4242,"endpoints":{},"incomplete":false})", 0,
       "Invalid UDP report"},
      {"oversized", std::string(64001, ' '), 0, "Oversized UDP report"},
  };
  // Each case gets a fresh bed, so a folder or busy flag left by one cannot hide in the next.
  for (const auto& c : cases) {
    UdpCaptureBed bed;
    bed.shell.report = c.report;
    bed.shell.exitCode = c.exitCode;
    try {
      test::runTask(bed.discovery.capture(4242));
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const UdpDiscoveryFailed& failure) {
      EXPECT_EQ(std::string(failure.what()), c.message) << c.name;
    }
    EXPECT_TRUE(bed.tempIsEmpty()) << c.name;
    EXPECT_FALSE(bed.discovery.busy()) << c.name;
  }
  UdpCaptureBed bed;
  bed.shell.report = "{not json";
  // Broken JSON may surface as any exception type; what matters is that the folder is still
  // removed.
  EXPECT_ANY_THROW(test::runTask(bed.discovery.capture(4242)));
  EXPECT_TRUE(bed.tempIsEmpty());
}

TEST(WindowsUdpDiscovery, RefusesBadIdsASecondCaptureAndOtherSystems) {
  UdpCaptureBed bed;
  // Ids run from 1 to 4294967295, the largest 32-bit value. Both 0 and 4294967296 are refused
  // before the shell is started, as the run count shows.
  EXPECT_THROW(test::runTask(bed.discovery.capture(0)), std::invalid_argument);
  EXPECT_THROW(test::runTask(bed.discovery.capture(4294967296LL)), std::invalid_argument);
  EXPECT_EQ(bed.shell.runs, 0);

  bed.shell.hold = true;
  bed.shell.report = R"({"pid":4294967295,"endpoints":[],"incomplete":false})";
  // The task starts when it is called, not when it is awaited, so the discovery is already busy on
  // the next line. The id is the largest one allowed.
  auto first = bed.discovery.capture(4294967295LL);
  EXPECT_TRUE(bed.discovery.busy());
  try {
    test::runTask(bed.discovery.capture(4242));
    ADD_FAILURE() << "second capture ran";
  } catch (const std::logic_error& busy) {
    EXPECT_EQ(std::string(busy.what()), "A UDP capture is already running");
  }
  // The refused call must not clear the flag that belongs to the first capture.
  EXPECT_TRUE(bed.discovery.busy());
  // Awaiting the first task lets it finish undisturbed; the count below confirms that the shell
  // ran once.
  EXPECT_TRUE(test::runTask(std::move(first)).endpoints.empty());
  EXPECT_EQ(bed.shell.runs, 1);

  // The id is valid and no capture is running on this object, so the false flag is the one reason
  // left to refuse.
  WindowsUdpDiscovery elsewhere(bed.shell, bed.temp.path(), false);
  EXPECT_THROW(test::runTask(elsewhere.capture(4242)), std::logic_error);
  EXPECT_EQ(bed.shell.runs, 1);
}

// Builds one report entry. The default id 9 matches the process the tests parse for, and null
// events leave the field out.
Json udpEntry(const std::string& address, int port, Json events, std::int64_t pid = 9) {
  Json entry{{"pid", pid}, {"address", address}, {"port", port}};
  if (!events.is_null()) entry["events"] = std::move(events);
  return entry;
}

TEST(ParseWindowsUdpReport, CapsSortsAndSkipsAsTheReportDeserves) {
  Json endpoints = Json::array();
  // Nine public peers with 99 down to 91 events, one more than the parser keeps.
  for (int i = 1; i <= 9; ++i)
    endpoints.push_back(udpEntry("8.8.4." + std::to_string(i), 3000 + i, 100 - i));
  Json report{{"pid", 9}, {"endpoints", endpoints}, {"incomplete", false}};
  auto nine = parseWindowsUdpReport(report, 9);
  EXPECT_EQ(nine.endpoints.size(), 8u);
  // The report itself said false; cutting nine peers to eight is what makes the result incomplete.
  EXPECT_TRUE(nine.incomplete);
  EXPECT_EQ(nine.endpoints.front().address, "8.8.4.1");

  Json mixed = Json::array({
      udpEntry("10.0.0.5", 3074, 900),    // private: skipped, not counted
      udpEntry("8.8.8.8", 3074, "many"),  // not an integer: 1
      udpEntry("9.9.9.9", 3074, 5),
      udpEntry("9.9.9.9", 3074, 4),    // repeated: ignored
      udpEntry("1.1.1.1", 53, 7, 10),  // another process
      udpEntry("not-an-address", 1, 50),
      Json("text"),
      udpEntry("::ffff:8.8.4.4", 9000, 3),
  });
  auto parsed =
      parseWindowsUdpReport(Json{{"pid", 9}, {"endpoints", mixed}, {"incomplete", true}}, 9);
  ASSERT_EQ(parsed.endpoints.size(), 3u);
  EXPECT_EQ(parsed.endpoints[0].address, "9.9.9.9");
  EXPECT_EQ(parsed.events.at(parsed.endpoints[0]), 5);
  EXPECT_EQ(parsed.endpoints[1].address, "::ffff:8.8.4.4");
  EXPECT_EQ(parsed.endpoints[2].address, "8.8.8.8");
  EXPECT_EQ(parsed.events.at(parsed.endpoints[2]), 1);
  EXPECT_TRUE(parsed.incomplete);

  // Only the first 64 entries are read.
  Json many = Json::array();
  // Private peers fill all 64 places. They are skipped but still use up the limit, so the public
  // peer in place 65 is not reached despite its 1000 events.
  for (int i = 0; i < 64; ++i) many.push_back(udpEntry("10.1.1.1", 1000 + i, 1));
  many.push_back(udpEntry("8.8.8.8", 53, 1000));
  EXPECT_TRUE(parseWindowsUdpReport(Json{{"pid", 9}, {"endpoints", many}}, 9).endpoints.empty());
}

}  // namespace
}  // namespace lanternwick
