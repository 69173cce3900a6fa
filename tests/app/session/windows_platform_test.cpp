// The controller on Windows, built with the Windows platform object over a command runner that
// answers with Windows' recorded outputs: every Windows-only piece is offered and read through
// its Windows commands. Built only for Windows, run under Wine; linux_platform_test.cpp is the
// Linux side.
#include "app/features/device_care/device_care_view_model.h"
#include "app/features/diagnostics/diagnostics_view_model.h"
#include "app/features/gaming/gaming_view_model.h"
#include "app/features/system_settings/fix_view_model.h"
#include "app/features/traffic_control/process_lister.h"
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app_controller_fixture.h"
#include "support/fixture_file.h"
#include "support/marked_command_runner.h"
#include "support/run_task.h"

#include "app/core/path_text.h"

#include <gtest/gtest.h>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace lanternwick::test {
namespace {

std::string recorded(const std::string& name) {
  return readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

class WindowsPlatform : public ControllerTest {
 protected:
  std::unique_ptr<TestComponentFactory> makeFactory() override {
    auto settings = factorySettings(dir_.path());
    settings.runner = &windows_;
    return std::make_unique<TestComponentFactory>(settings);
  }

  MarkedCommandRunner windows_;
};

TEST_F(WindowsPlatform, ThePlatformObjectSaysWindowsToEverySection) {
  AppController& controller = start();
  EXPECT_EQ(controller.platform().system(), TargetPlatform::windows);
  EXPECT_TRUE(controller.platform().windows());
  EXPECT_EQ(controller.fixView().platform(), TargetPlatform::windows);
  EXPECT_EQ(controller.gamingView().platform(), TargetPlatform::windows);
  EXPECT_TRUE(controller.diagnosticsView().networkStackWindows());
}

// Network status: the background transfers, the metered cost and the DNS servers come from one
// PowerShell read (here Windows' recorded answer, behind a module warning), never from tc.
TEST_F(WindowsPlatform, NetworkStatusReadsTheTransfersThroughPowerShell) {
  windows_.answer("Get-DeliveryOptimizationStatus", recorded("transfer_activity_en.txt"));
  AppController& controller = start();
  auto& view = controller.diagnosticsView();
  runTask(view.setNetworkStackConsent(true));
  runTask(view.readNetworkStackStatus());
  EXPECT_EQ(windows_.callsHolding("tc "), 0);
  EXPECT_FALSE(view.networkStackReadFailed());
  const auto lines = view.networkStackEvidenceLines();
  ASSERT_FALSE(lines.empty());
  const bool transfers = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("ackground") != std::string::npos;
  });
  EXPECT_TRUE(transfers) << lines.front();
}

// Windows has a connection table the program can read: the search for the game's servers is
// offered.
TEST_F(WindowsPlatform, TheGameServerSearchIsOffered) {
  AppController& controller = start();
  EXPECT_TRUE(controller.gamingView().canDiscoverGameServers());
}

// Storage: the drives are Windows' fixed disks as its query lists them.
TEST_F(WindowsPlatform, StorageListsTheDrivesWindowsReports) {
  windows_.answer("Win32_LogicalDisk", recorded("win32_logical_disk_three.json"));
  AppController& controller = start();
  ASSERT_TRUE(controller.deviceCareView().supportsStorageInsight());
  runTask(controller.storage().inspectStorage());
  const auto& insight = controller.storage().lastStorageInsight();
  ASSERT_TRUE(insight);
  std::vector<std::string> letters;
  for (const auto& drive : insight->drives) letters.push_back(drive.letter);
  EXPECT_EQ(letters, (std::vector<std::string>{"C:", "D:", "E:"}));
  EXPECT_GE(windows_.callsHolding("Win32_LogicalDisk"), 1);
}

// Traffic control and connection priority plan over Windows' process list (PowerShell's CSV).
TEST_F(WindowsPlatform, TheProcessListIsPowerShells) {
  windows_.answer("Get-Process", recorded("get_process_csv_en.txt"));
  AppController& controller = start();
  const auto processes = runTask(controller.trafficControl().processLister().list());
  EXPECT_FALSE(processes.empty());
  EXPECT_GE(windows_.callsHolding("Get-Process"), 1);
}

// The evidence report lands in the user's own Downloads folder, whatever letters the user's name
// has: the install check runs this program again as "Jörg Ünal" and "Дмитрий", where a path
// built through the ANSI code page names a folder that does not exist.
TEST_F(WindowsPlatform, TheEvidenceReportIsSavedInTheUsersDownloads) {
  AppController& controller = start();
  runTask(controller.runConnectionTest());
  ASSERT_TRUE(waitForIdle(controller));
  const auto files = runTask(controller.exportEvidenceReport());
  ASSERT_TRUE(files) << controller.lastError().value_or("no error given");
  ASSERT_FALSE(files->empty());
  const std::filesystem::path downloads =
      pathFromQString(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
  for (const auto& file : *files) {
    const std::filesystem::path path = pathFromUtf8(file);
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << file;
    EXPECT_EQ(path.parent_path(), downloads) << file;
    RecordProperty("exported", file);
  }
  // The folder is the user's own: the test takes back only the files it wrote.
  for (const auto& file : *files) {
    std::error_code ignored;
    std::filesystem::remove(pathFromUtf8(file), ignored);
  }
}

}  // namespace
}  // namespace lanternwick::test
