// Traffic control through the controller: its traffic priorities plan with the game that the
// controller's game detection reports.
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app_controller_fixture.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include <algorithm>

namespace lanternwick::test {
namespace {

// The machine's process list as PowerShell prints it, with one known game running; every other
// command is a tool this machine lacks. (Elsewhere than Windows the controller reads a /proc
// tree, here the test's own one with the game in it.)
class GameRunningCommands final : public DesktopCommandRunner {
 public:
  using DesktopCommandRunner::run;

  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds) override {
    const bool listing = executable == "powershell" &&
                         std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
                           return a.find("Get-Process") != std::string::npos;
                         });
    if (!listing) throw DesktopCommandUnavailable(executable);
    co_return DesktopCommandResult{0,
                                   "\"ProcessName\",\"Id\"\r\n\"explorer\",\"812\"\r\n"
                                   "\"FortniteClient-Win64-Shipping\",\"4242\"\r\n",
                                   {}};
  }
};

class TrafficControlMembers : public ControllerTest {
 protected:
  std::unique_ptr<TestComponentFactory> makeFactory() override {
    auto settings = factorySettings(dir_.path());
    settings.runner = &commands_;
    return std::make_unique<TestComponentFactory>(settings);
  }

  // A change of the traffic priorities' settings is written without the controller waiting for
  // it: the write ends before the controller goes.
  void TearDown() override {
    if (controller_) runTask(controller_->trafficControl().adaptiveTraffic().flushPreferences());
    ControllerTest::TearDown();
  }

  // Elsewhere than Windows: the game as /proc shows a Windows game run through Proton.
  void runTheGame() {
#ifndef _WIN32
    const auto process = dir_.path() / "proc" / "4242";
    std::filesystem::create_directories(process);
    std::ofstream(process / "cmdline", std::ios::binary)
        << std::string_view("C:\\Games\\Fortnite\\FortniteClient-Win64-Shipping.exe\0", 52);
    std::ofstream(process / "comm") << "FortniteClient-\n";
#endif
  }

  GameRunningCommands commands_;
};

TEST_F(TrafficControlMembers, TrafficPrioritiesPlanForTheDetectedGame) {
  runTheGame();
  AppController& controller = start();
  ASSERT_TRUE(waitUntil([&] { return controller.activeGameName().has_value(); }));
  auto& adaptive = controller.trafficControl().adaptiveTraffic();
  AdaptiveTrafficController::Configuration automatic;
  automatic.automatic = true;
  adaptive.configure(automatic);
  const AdaptivePlan plan = runTask(adaptive.plan());
  EXPECT_EQ(plan.gameName, std::optional<std::string>("Fortnite"));
  // No rule of the user's names the game: it is planned as a gaming program of its own, and
  // the automatic choice of usage follows it.
  EXPECT_EQ(plan.profile, UsageProfile::gaming);
  EXPECT_EQ(
      plan.specs,
      (std::vector<TrafficPolicySpec>{{"fortniteclient-win64-shipping.exe", 40, std::nullopt}}));
}

}  // namespace
}  // namespace lanternwick::test
