/*
 * Builds the feature modules from one settings value and checks what their factories do with it.
 * `ModulesFixture` supplies the scratch folder, clock, scripted runner and platform behind those
 * settings, so a case changes just the worker address or the intake fields. The tests then look at
 * the results: files in the folder, commands recorded by the runner, options handed to a factory,
 * and whether an uploader can send. The settings hold pointers to the fixture's members, so the
 * fixture is created before the modules and outlives them.
 */
#include "app/session/feature_modules.h"

#include "app/features/telemetry/file_telemetry_preference_store.h"
#include "app/session/connection_test_adapters.h"
#include "app/session/system_platform.h"

#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace lanternwick {
namespace {

// The features' modules over a scratch data folder, a manual clock and a scripted runner that
// records every command.
struct ModulesFixture {
  test::TempDir dir;
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16}};
  test::ScriptedCommandRunner runner;
  // Built over `runner`, so it is declared after it and destroyed before it.
  std::unique_ptr<SystemPlatform> platform = thisSystemPlatform(runner);

  FeatureModuleSettings settings(std::string workerBaseUrl = {}) {
    FeatureModuleSettings s;
    s.basics.dataFolder = dir.path();
    s.basics.clock = &clock;
    s.basics.runner = &runner;
    s.basics.apiBaseUrl = "https://api.example.test";
    s.basics.appKey = "key";
    s.platform = platform.get();
    s.workerBaseUrl = std::move(workerBaseUrl);
    s.executablePath = "/opt/lanternwick/Lanternwick";
    return s;
  }

  // Lists folders as well as files, at every depth, so an empty folder left behind also counts.
  std::vector<std::filesystem::path> filesInDataFolder() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      files.push_back(entry.path());
    }
    return files;
  }
};

TEST(FeatureModules, BuildingTheServicesTouchesNoFileAndRunsNoCommand) {
  ModulesFixture f;
  const FeatureModules modules(f.settings("http://127.0.0.1:9"));
  // The ping monitor is given the probe by reference, so it is held here, declared before `built`
  // and destroyed after it.
  std::unique_ptr<EchoProbe> echo = f.platform->echoProbe();

  // The tuple keeps what the factories return alive until the test ends, so the checks below judge
  // construction and not shutdown.
  auto built = std::make_tuple(
      modules.connectionTest.speedTestHeroStore(), modules.connectionTest.connectionHistoryStore(),
      modules.connectionTest.connectionTestRunner([&f](ConnectionTestServiceOptions options) {
        return std::make_unique<ConnectionTestServiceRunner>(std::move(options), f.runner);
      }),
      modules.elevation.adminLaunchPreferenceStore(), modules.elevation.adminRelaunchService(),
      modules.support.supportBundleService(), modules.support.supportBundleUploader(),
      modules.updates.desktopUpdateService(),
      modules.pathMonitor.pathMonitorService(nullptr, f.platform->networkAdapter()),
      modules.trafficControl.trafficControl(TrafficControlHooks{}),
      modules.trafficControl.connectionPriorityService(), modules.trafficControl.processLister(),
      modules.networkAwareness.networkQualityReader(), modules.resultSync.cityStatsSource(),
      modules.gaming.gamePortSharingStore(), modules.monitoring.pingMonitorService(*echo),
      modules.diagnostics.networkPathService(nullptr));
  (void)built;

  EXPECT_TRUE(f.filesInDataFolder().empty());
  EXPECT_TRUE(f.runner.calls.empty());
}

// What the connection test module hands the service: the worker and the clock of the program's
// settings; with no worker, a runner whose every test fails as unreachable, and no service.
TEST(FeatureModules, TheConnectionTestRunsAgainstTheWorkerItIsHanded) {
  struct Case {
    const char* name;
    std::string worker;
    bool serviceMade;
  };
  const std::vector<Case> cases = {
      {"no worker", "", false},
      {"the development worker", "http://127.0.0.1:8787", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ModulesFixture f;
    const FeatureModules modules(f.settings(row.worker));
    // Stays empty unless the module calls the factory, which is how a row tells whether a service
    // was asked for.
    std::optional<ConnectionTestServiceOptions> handed;
    auto runner = modules.connectionTest.connectionTestRunner(
        [&handed](ConnectionTestServiceOptions options) {
          handed = options;
          return std::make_unique<ports::UnavailableConnectionTestRunner>();
        });
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(handed.has_value(), row.serviceMade);
    if (handed) {
      EXPECT_EQ(handed->workerBaseUrl, QUrl(QString::fromStdString(row.worker)));
      // Compares addresses: the service must get the very clock of the settings, not another one
      // that shows the same time.
      EXPECT_EQ(handed->clock, &f.clock);
    } else {
      // The catch gives access to the failure's reason, which `EXPECT_THROW` would not. A run that
      // returns normally has to be reported by hand.
      try {
        test::runTask(runner->run(ConnectionTestConfig{}));
        ADD_FAILURE() << "the test did not fail";
      } catch (const ConnectionTestException& failure) {
        EXPECT_EQ(failure.failure().reason, ConnectionTestFailureReason::serverUnreachable);
      }
    }
  }
}

// Each store a module builds keeps its file in the data folder the program hands the module.
TEST(FeatureModules, StoresKeepTheirFilesInTheDataFolderTheyAreHanded) {
  struct Case {
    const char* name;
    // The writers capture nothing and take the modules by reference. That holds across the
    // suspension because `runTask` finishes the task before `modules` goes out of scope.
    std::function<QCoro::Task<void>(const FeatureModules&)> write;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"always run as administrator",
       [](const FeatureModules& m) -> QCoro::Task<void> {
         // Held in the coroutine's frame, so the store outlasts the awaited write.
         auto store = m.elevation.adminLaunchPreferenceStore();
         co_await store->setEnabled(true);
       },
       FileAdminLaunchPreferenceStore::kFileName},
      {"sharing the ports of games",
       [](const FeatureModules& m) -> QCoro::Task<void> {
         auto store = m.gaming.gamePortSharingStore();
         co_await store->setEnabled(false);
       },
       FileTelemetryPreferenceStore::kGamePortSharingFile},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ModulesFixture f;
    const FeatureModules modules(f.settings());
    test::runTask(row.write(modules));
    // Compares the whole folder, so a second file, a leftover temporary or a new subfolder would
    // fail the row too.
    EXPECT_EQ(f.filesInDataFolder(), std::vector<std::filesystem::path>{f.dir.file(row.file)});
  }
}

// A build sends support bundles only to its own support intake, over plain http only to the
// loopback interface of a development build.
TEST(FeatureModules, SupportBundlesGoOnlyWhereTheBuildAllows) {
  // The last two rows share one address and differ only in `loopbackHttp`, so the flag alone
  // decides between them; the https row shows that https does not need it.
  struct Case {
    const char* name;
    std::string intake;
    bool loopbackHttp;
    bool canSend;
  };
  const std::vector<Case> cases = {
      {"no intake", "", true, false},
      {"https intake", "https://support.example.test/bundle", false, true},
      {"loopback http in a release build", "http://127.0.0.1:8790/bundle", false, false},
      {"loopback http in a development build", "http://127.0.0.1:8790/bundle", true, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ModulesFixture f;
    FeatureModuleSettings settings = f.settings();
    settings.supportIntakeUrl = row.intake;
    settings.allowLoopbackHttp = row.loopbackHttp;
    const FeatureModules modules(settings);
    // Asks only whether sending is possible; no bundle is sent here.
    EXPECT_EQ(modules.support.supportBundleUploader()->canSend(), row.canSend);
  }
}

}  // namespace
}  // namespace lanternwick
