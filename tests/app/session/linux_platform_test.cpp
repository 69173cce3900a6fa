// The controller on Linux: every piece that Windows alone has is either Linux's own half or not
// offered, never a Windows intro, a failure or a search that can never find anything. Built only
// for Linux; the Windows build tests its own side.
#include "app/features/diagnostics/diagnostics_view_model.h"
#include "app/features/gaming/gaming_view_model.h"
#include "app_controller_fixture.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lanternwick::test {
namespace {

class LinuxPlatform : public ControllerTest {
 protected:
  std::unique_ptr<TestComponentFactory> makeFactory() override {
    auto settings = factorySettings(dir_.path());
    settings.runner = &tools_;
    return std::make_unique<TestComponentFactory>(settings);
  }

  int callsOf(const std::string& executable) const {
    return static_cast<int>(
        std::count_if(tools_.calls.begin(), tools_.calls.end(),
                      [&](const RecordedCommand& c) { return c.executable == executable; }));
  }

  ScriptedCommandRunner tools_;
};

TEST_F(LinuxPlatform, ThePlatformObjectSaysLinux) {
  AppController& controller = start();
  EXPECT_EQ(controller.platform().system(), TargetPlatform::linux);
  EXPECT_FALSE(controller.platform().windows());
}

// The network status panel takes Linux's intro and reads the queue discipline through tc.
TEST_F(LinuxPlatform, NetworkStatusReadsTheQueueDisciplineThroughTc) {
  AppController& controller = start();
  auto& view = controller.diagnosticsView();
  EXPECT_FALSE(view.networkStackWindows());
  runTask(view.setNetworkStackConsent(true));
  tools_.then(ScriptedStep::answer(
      0, R"([{"kind":"fq_codel","dev":"eth0","root":true,"drops":2,"backlog":0}])"));
  tools_.then(ScriptedStep::answer(0, R"([{"dst":"default","dev":"eth0"}])"));
  runTask(view.readNetworkStackStatus());
  EXPECT_EQ(callsOf("tc"), 1);
  EXPECT_EQ(callsOf("powershell.exe"), 0);
  EXPECT_FALSE(view.networkStackReadFailed());
  const auto lines = view.networkStackEvidenceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("fq_codel"), std::string::npos) << lines.back();
}

// Linux reads no game's connection table: "Measure my game's servers" is not offered.
TEST_F(LinuxPlatform, GameServerDiscoveryIsNotOfferedWithoutAConnectionTable) {
  AppController& controller = start();
  EXPECT_FALSE(controller.gamingView().canDiscoverGameServers());
}

// The ECN check, the queue locator and the router check send through the hop probe and
// sockets, which Linux has: they are offered without any Windows ping.
TEST_F(LinuxPlatform, TheHopProbeChecksAreOffered) {
  AppController& controller = start();
  EXPECT_TRUE(controller.diagnosticsView().pingCommandAvailable());
  ASSERT_NE(controller.diagnosticsView().routerCheck(), nullptr);
}

// No system change is offered: Boost, the helper and the recommendations of Windows settings
// are not asked for, and the AI doctor is sent no Windows settings.
TEST_F(LinuxPlatform, NoWindowsCommandRunsAtStart) {
  start();
  for (const auto& call : tools_.calls) {
    EXPECT_NE(call.executable, "powershell.exe") << "a Windows command ran on Linux";
    EXPECT_NE(call.executable, "sc") << "the helper service was asked on Linux";
  }
}

}  // namespace
}  // namespace lanternwick::test
