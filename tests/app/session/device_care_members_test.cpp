// The controller's device-care members: the storage jobs, their guard and what they save, the
// reveal of a stored path, and the health scan.
#include "app/features/device_care/device_care_view_model.h"
#include "app/session/channel_desktop_system_counters.h"
#include "app_core_fakes.h"
#include "engine/in_process_messenger.h"
#include "engine/method_channel.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lanternwick::test {
namespace {

namespace fs = std::filesystem;

// Runs the controller over a temporary folder. Files that a scan should find go under `home()`
// before `start()` is called.
class DeviceCareMembers : public ::testing::Test {
 protected:
  // Builds the controller and waits until it is idle, so a test does not race with the work of
  // starting. The wait is checked with `EXPECT_TRUE` because gtest's `ASSERT_` macros need a
  // function that returns void.
  AppController& start() {
    auto factory = std::make_unique<TestComponentFactory>(factorySettings(dir_.path()));
    controller_ = std::make_unique<AppController>(env_.make(dir_.path()), std::move(factory));
    EXPECT_TRUE(waitForIdle(*controller_));
    return *controller_;
  }
  fs::path home() const { return dir_.path() / "home"; }
  void putOldFile(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Creating the file has just renewed the folder's own time, so the folder is dated back last.
    // The direct parent is aged, not the folders above it.
    fs::last_write_time(path.parent_path(),
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  void TearDown() override {
    // A test may end before `start()`, which leaves no controller. Otherwise its work has to end
    // while the folder and the environment still exist.
    if (controller_) {
      EXPECT_TRUE(waitForIdle(*controller_));
    }
  }

  TempDir dir_;
  ControllerEnvironment env_;
  // Declared last so that it is destroyed first, before the environment and the folder it was
  // built over.
  std::unique_ptr<AppController> controller_;
};

// Returns the first finding of the category, or null if there is none. The pointer looks into
// `insight`, so it must not outlive it.
const StorageFinding* findingIn(const StorageInsight& insight, StorageCategory category) {
  for (const auto& f : insight.findings) {
    if (f.category == category) return &f;
  }
  return nullptr;
}

TEST_F(DeviceCareMembers, OneStorageJobAtATimeAndEachSavesWhatItFound) {
  putOldFile(home() / ".cache" / "pip" / "wheels" / "a.whl", 40000);
  putOldFile(home() / ".local" / "share" / "Trash" / "files" / "old.txt", 5000);
  auto& c = start();
  DeviceCareViewModel& care = c.deviceCareView();
  ASSERT_TRUE(care.supportsStorageInsight());

  int busyNotifications = 0;
  c.addListener([&] { busyNotifications += care.isStorageBusy() ? 1 : 0; });
  // Both calls are made before either task is awaited, so the second meets a job in progress.
  auto first = care.inspectStorage(true);
  auto second = care.inspectStorage(false);  // ignored: the first still runs
  runTask(std::move(second));
  // The ignored call has ended, but it must not clear the busy state that belongs to the first.
  EXPECT_TRUE(care.isStorageBusy());
  runTask(std::move(first));
  EXPECT_FALSE(care.isStorageBusy());
  EXPECT_GE(busyNotifications, 1);
  ASSERT_TRUE(care.lastStorageInsight());
  // The first call asked with `true` and the second with `false`, so a deep result shows whose
  // scan was kept.
  EXPECT_TRUE(care.lastStorageInsight()->isDeepScan);

  // The trash is refused: nothing changes and nothing is rescanned.
  const StorageInsight before = *care.lastStorageInsight();
  const StorageFinding* trash = findingIn(before, StorageCategory::trash);
  ASSERT_NE(trash, nullptr);
  const auto refused = runTask(care.reclaimStorage(*trash));
  EXPECT_EQ(refused.refusal, ReclaimRefusal::notReclaimable);
  EXPECT_EQ(*care.lastStorageInsight(), before);
  EXPECT_TRUE(fs::exists(home() / ".local" / "share" / "Trash" / "files" / "old.txt"));

  // A safe cache is cleared and the insight becomes a quick rescan, saved with the state.
  const StorageFinding* pip = nullptr;
  for (const auto& f : before.findings) {
    if (f.path.find(".cache/pip") != std::string::npos) pip = &f;
  }
  ASSERT_NE(pip, nullptr);
  const auto cleared = runTask(care.reclaimStorage(*pip));
  EXPECT_FALSE(cleared.refusal);
  EXPECT_GE(cleared.freedBytes, 40000);
  EXPECT_FALSE(care.lastStorageInsight()->isDeepScan);
  // A second service over the same folder loads the saved state, so the check does not rest on
  // what the controller holds in memory.
  AppStateService state(dir_.path());
  const auto saved = runTask(state.load());
  ASSERT_TRUE(saved && saved->lastStorageInsight);
  EXPECT_EQ(*saved->lastStorageInsight, *care.lastStorageInsight());
}

TEST_F(DeviceCareMembers, AStoredPathIsCheckedBeforeAnythingIsOpenedWithIt) {
  auto& c = start();
  DeviceCareViewModel& care = c.deviceCareView();
  // An empty path is passed over without an error, unlike the ones below.
  runTask(care.revealStoragePath(""));
  EXPECT_FALSE(c.lastError());
  // On Linux `/tmp/../etc` leads to a folder that exists, so that row has to fail for its form and
  // not for a missing target.
  for (const std::string path : {"relative/folder", "/no/such/folder/anywhere", "/tmp/../etc",
                                 "/tmp/a\"b", "/tmp/line\nbreak"}) {
    // Without this, an error left by the row before would satisfy the check.
    c.setLastError(std::nullopt);
    runTask(care.revealStoragePath(path));
    ASSERT_TRUE(c.lastError()) << path;
    EXPECT_TRUE(c.lastError()->starts_with("That item could not be opened: ")) << *c.lastError();
  }
}

TEST_F(DeviceCareMembers, TheHealthScanKeepsItsResultAndReportsIt) {
  auto& c = start();
  DeviceCareViewModel& care = c.deviceCareView();
  runTask(c.runSmartCare());
  EXPECT_FALSE(care.isRunningSmartCare());
  ASSERT_TRUE(care.lastSmartCareScan());
  const auto& scan = *care.lastSmartCareScan();
  // No recent test; the diagnostics run their four checks (the scripted tools answer nothing).
  ASSERT_EQ(scan.checks.size(), 5u);
  EXPECT_EQ(scan.checks[0].status, SmartCareCheckStatus::unavailable);
  EXPECT_EQ(scan.checks[1].id, "dns");
  EXPECT_EQ(scan.checks[4].id, "route");
  EXPECT_EQ(env_.telemetry->countEvents("smart_care.started"), 1);
  const auto* completed = env_.telemetry->findEvent("smart_care.completed");
  ASSERT_NE(completed, nullptr);
  EXPECT_EQ(completed->properties["checkCount"], 5);
  EXPECT_EQ(completed->properties["hasUnavailableChecks"], true);

  AppStateService state(dir_.path());
  const auto saved = runTask(state.load());
  ASSERT_TRUE(saved && saved->lastSmartCareScan);
  EXPECT_EQ(saved->lastSmartCareScan->toJson(), scan.toJson());

  EXPECT_TRUE(runTask(c.clearLocalHistory()));
  EXPECT_FALSE(care.lastSmartCareScan());
}

// An in-process messenger joins the two ends of the channel, so the handler below plays the main
// program and the counters run against its scripted replies.
TEST(ChannelSystemCounters, ReadsTheMainProgramsReplyAndNothingOnFailure) {
  InProcessMessenger messenger;
  MethodChannel host(messenger.hostSide(), ChannelDesktopSystemCounters::kChannelName);
  std::vector<std::string> methods;
  host.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    methods.push_back(call.method);
    if (call.method == "memory") {
      EncodableList apps;
      apps.emplace_back(
          EncodableMap{{"id", "/usr/bin/bash"}, {"name", "bash"}, {"bytes", std::int64_t{4096}}});
      // 17014202368 does not fit in 32 bits, so this also covers a large number crossing the
      // channel whole.
      result.success(EncodableMap{{"pressure", 2},
                                  {"physicalBytes", std::int64_t{17014202368}},
                                  {"cpuTicks", EncodableList{1, 2, 3, 0}},
                                  {"apps", std::move(apps)}});
    } else {
      result.error("unavailable", std::string("no counters"));
    }
  });
  ChannelDesktopSystemCounters counters(messenger.appSide());
  const Json memory = runTask(counters.read(true));
  EXPECT_EQ(memory["pressure"], 2);
  EXPECT_EQ(memory["physicalBytes"], 17014202368);
  EXPECT_EQ(memory["cpuTicks"], Json::array({1, 2, 3, 0}));
  EXPECT_EQ(memory["apps"][0]["name"], "bash");
  // `false` asks for `sample`, which the handler answers with an error; the reader turns that into
  // an empty object instead of throwing.
  EXPECT_EQ(runTask(counters.read(false)), Json::object());
  EXPECT_EQ(methods, (std::vector<std::string>{"memory", "sample"}));
}

}  // namespace
}  // namespace lanternwick::test
