/*
 * Checks that a changed preference shows on the controller at once, is announced to listeners,
 * reaches the state file and is read back by the next controller. The restart test walks a table
 * of read and write functions, flips each entry, destroys the controller and builds a second one
 * on the same folder. Only the files in that folder link the two controllers. Saving goes on in
 * the background, so a test waits for idle before it reads the file or drops a controller.
 */
#include "app_controller_fixture.h"
#include "app_core_fakes.h"
#include "support/run_task.h"

#include <gtest/gtest.h>
#include <string_view>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

namespace lanternwick::test {
namespace {

TEST_F(ControllerTest, QuickSettingChangesAllReachTheStateFile) {
  auto& c = start();
  c.setReduceMotion(true);
  c.setCompactLayout(true);
  c.setRunTestOnLaunch(true);
  // Set twice without a wait in between: the file must end with the last value, whatever saves
  // were still under way.
  c.setReduceMotion(false);
  ASSERT_TRUE(waitForIdle(c));
  const Json saved = Json::parse(readText(stateFile()));
  EXPECT_EQ(saved["reduceMotion"], false);
  EXPECT_EQ(saved["compactLayout"], true);
  EXPECT_EQ(saved["runTestOnLaunch"], true);
  EXPECT_FALSE(std::filesystem::exists(stateFile().string() + ".tmp"));
}

TEST_F(ControllerTest, ASettingChangeNotifiesAsASettingsChange) {
  auto& c = start();
  std::vector<Changes> heard;
  c.addListener([&heard](Changes what) { heard.push_back(what); });
  c.setCompactLayout(true);
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
                          [](Changes what) { return what.onlyWithin(Change::settings); }));
  EXPECT_TRUE(c.compactLayout());
  // The listener holds a reference to heard and stays attached, so the pending save is finished
  // while heard still exists.
  ASSERT_TRUE(waitForIdle(c));
}

// Every preference the Settings section shows, as it reads and changes it on the controller.
struct SettingsSwitch {
  // Named in failure messages, and compared by text to find the administrator entry after the
  // restart.
  const char* name;
  std::function<bool(AppController&)> read;
  std::function<void(AppController&, bool)> write;
};

// Setters that return a task are run to their end inside write, so a read straight after it sees
// the outcome. The order matters: entries are flipped from top to bottom.
std::vector<SettingsSwitch> settingsSwitches() {
  return {
      {"runTestOnLaunch", [](AppController& a) { return a.runTestOnLaunch(); },
       [](AppController& a, bool v) { a.setRunTestOnLaunch(v); }},
      {"speedTestAdaptive", [](AppController& a) { return a.speedTestAdaptive(); },
       [](AppController& a, bool v) { a.setSpeedTestAdaptive(v); }},
      {"confirmBeforeOptimization", [](AppController& a) { return a.confirmBeforeOptimization(); },
       [](AppController& a, bool v) { a.setConfirmBeforeOptimization(v); }},
      {"launchAtLogin", [](AppController& a) { return a.launchAtLoginEnabled(); },
       [](AppController& a, bool v) { runTask(a.setLaunchAtLogin(v)); }},
      {"closeToTray", [](AppController& a) { return a.closeToTray(); },
       [](AppController& a, bool v) { runTask(a.setCloseToTray(v)); }},
      {"contributeAnonymousResults",
       [](AppController& a) { return a.contributeAnonymousResults(); },
       [](AppController& a, bool v) { a.setContributeAnonymousResults(v); }},
      {"systemLogConsent", [](AppController& a) { return a.systemLogConsentGranted(); },
       [](AppController& a, bool v) { runTask(a.setSystemLogConsent(v)); }},
      {"networkStackConsent", [](AppController& a) { return a.networkStackConsentGranted(); },
       [](AppController& a, bool v) { runTask(a.setNetworkStackConsent(v)); }},
      {"reduceMotion", [](AppController& a) { return a.reduceMotion(); },
       [](AppController& a, bool v) { a.setReduceMotion(v); }},
      {"compactLayout", [](AppController& a) { return a.compactLayout(); },
       [](AppController& a, bool v) { a.setCompactLayout(v); }},
      {"alwaysRunAsAdmin", [](AppController& a) { return a.alwaysRunAsAdmin(); },
       [](AppController& a, bool v) { runTask(a.setAlwaysRunAsAdmin(v)); }},
      {"speedDial",
       [](AppController& a) { return a.speedTestHeroArm() == SpeedTestHeroArm::gauge; },
       [](AppController& a, bool v) {
         runTask(a.setSpeedTestHeroArm(v ? SpeedTestHeroArm::gauge : SpeedTestHeroArm::phaseList));
       }},
      // Last: beta features hold diagnostics on, so diagnostics is checked after them.
      {"betaFeatures", [](AppController& a) { return a.betaFeaturesEnabled(); },
       [](AppController& a, bool v) { runTask(a.setBetaFeaturesEnabled(v)); }},
  };
}

TEST_F(ControllerTest, EverySettingTakesEffectAtOnceAndHoldsAcrossARestart) {
  auto& c = start();
  const auto switches = settingsSwitches();
  std::vector<bool> chosen;
  for (const auto& s : switches) {
    // The opposite of the current value, so each write is a real change whatever the default is.
    const bool value = !s.read(c);
    s.write(c, value);
    EXPECT_EQ(s.read(c), value) << s.name << " did not take effect";
    chosen.push_back(value);
  }
  if (c.betaFeaturesEnabled()) {
    EXPECT_TRUE(c.telemetryEnabled());
  }
  // Taken after all the flips, as the beta entry can change it.
  const bool telemetry = c.telemetryEnabled();
  ASSERT_TRUE(waitForIdle(c));
  controller_.reset();

  // A fresh environment, so nothing held in memory by the first one can pass for a value read from
  // disk.
  ControllerEnvironment restarted;
  AppController again(restarted.make(dir_.path()),
                      std::make_unique<TestComponentFactory>(factorySettings(dir_.path())));
  ASSERT_TRUE(waitForIdle(again));
  for (std::size_t i = 0; i < switches.size(); ++i) {
    // Running as administrator is a Windows preference: elsewhere it is not read back.
    if (std::string_view(switches[i].name) == "alwaysRunAsAdmin" && !again.platform().windows()) {
      continue;
    }
    EXPECT_EQ(switches[i].read(again), chosen[i]) << switches[i].name << " after a restart";
  }
  EXPECT_EQ(again.telemetryEnabled(), telemetry);

  // And back again, for the switches that were turned on above.
  for (std::size_t i = 0; i < switches.size(); ++i) switches[i].write(again, !chosen[i]);
  // The second controller is a local, destroyed when the test ends, so its saves are finished
  // first.
  ASSERT_TRUE(waitForIdle(again));
}

}  // namespace
}  // namespace lanternwick::test
