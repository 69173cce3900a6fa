// The administrator-permission flows over the real controller, its administrator check and
// relaunch answered by a scripted command runner, on a process that acts as Windows or not.
#include "app/features/elevation/ui/admin_permission_flows.h"
#include "app/features/elevation/admin_relaunch_service.h"
#include "app/features/elevation/ui/admin_dialog.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/app_strings.h"
#include "app/session/app_state_service.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "support/desktop_ui_harness.h"
#include "support/quiet_monitoring.h"

#include <QFile>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lanternwick::test {
namespace {

// The static keeps the owning pointer for the whole run, so the raw pointer handed out stays
// valid.
const AppLocalizations* english() {
  static const auto strings = lookupAppLocalizations({"en", "", ""});
  return strings.get();
}

// The administrator check answers `admin`; the elevated launch ends with `launchExitCode`
// (0 launched, 1223 refused by the user, anything else failed).
class ElevationRunner final : public DesktopCommandRunner {
 public:
  using DesktopCommandRunner::run;
  bool admin = false;
  int launchExitCode = 0;
  // Both counters rise only for commands recognised in run(), so other start-up readings do not
  // disturb them.
  int adminChecks = 0;
  int launches = 0;

  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds /*timeout*/) override {
    // Commands are told apart by a piece of their last argument: IsInRole marks the check, RunAs
    // the elevated start. The empty test must come first, since back() on an empty vector is
    // undefined. A script holding both words would count as a check, because that branch is tried
    // first.
    const bool check = !arguments.empty() && arguments.back().find("IsInRole") != std::string::npos;
    DesktopCommandResult result;
    const bool processListing =
        !arguments.empty() && arguments.back().find("Get-Process") != std::string::npos;
    const bool elevatedStart =
        !arguments.empty() && arguments.back().find("RunAs") != std::string::npos;
    if (executable == "netsh" || executable == "arp" || processListing ||
        (!check && !elevatedStart)) {
      // Readings at start (device inventory, helper status, network links, game detection's
      // process list): not a launch.
      result.exitCode = 1;
    } else if (check) {
      ++adminChecks;
      result.stdoutText = admin ? "True\r\n" : "False\r\n";
    } else {
      ++launches;
      result.exitCode = launchExitCode;
      // What PowerShell prints after a Start-Process that launched the copy.
      if (launchExitCode == 0) result.stdoutText = "launched\r\n";
    }
    co_return result;
  }
};

// Boost's checks as "boost.json" holds them: the items named here, every other item off.
using BoostChecks = std::map<BoostItemId, bool>;

void writeBoostChecks(const std::filesystem::path& folder, const BoostChecks& named) {
  BoostSettings settings;
  // Walks the whole catalog so that each item gets an explicit value: with only gameMode named as
  // true, shaper is written as false and not left out.
  for (const auto& item : boostCatalog()) {
    const auto found = named.find(item.id);
    settings.checks[item.id] = found != named.end() && found->second;
  }
  std::ofstream(folder / "boost.json") << settings.toJson().dump();
}

// Builds the real relaunch service but replaces its way of ending the process with one that notes
// the exit code, so a test can go on after a successful relaunch and look at it.
class FlowFactory final : public test::QuietMonitoringFactory {
 public:
  FlowFactory(Settings settings, std::shared_ptr<std::vector<int>> exits)
      : test::QuietMonitoringFactory(std::move(settings)), exits_(std::move(exits)) {}
  std::unique_ptr<AdminRelaunchService> adminRelaunchService() override {
    // A local copy lets the callback hold its own share of the list, so it does not depend on the
    // factory still being there.
    auto exits = exits_;
    return std::make_unique<AdminRelaunchService>(
        settings().executablePath, runner(), settings().supportFolder,
        [exits](int code) { exits->push_back(code); }, *settings().clock);
  }

 private:
  std::shared_ptr<std::vector<int>> exits_;
};

// Administrator rights are asked for only on Windows: these flows run in the Windows build, with
// this file's runner answering as Windows does.
constexpr const char* kWindowsOnly =
    "Windows asks for administrator rights; runs in the Windows build";

// One running app in its own temporary folder, with a window for the dialogs. Members are
// destroyed in reverse order, so the folder and the runner, which the controller uses, must stay
// declared before it.
struct FlowHarness {
  TempDir dir;
  std::shared_ptr<ScreenTelemetry> telemetry = std::make_shared<ScreenTelemetry>();
  ElevationRunner runner;
  std::shared_ptr<std::vector<int>> exits = std::make_shared<std::vector<int>>();
  std::unique_ptr<LanguagePreference> language;
  std::unique_ptr<AppController> controller;
  std::unique_ptr<QWidget> window;

  explicit FlowHarness(BoostChecks checks = {}) {
    // Written before the controller is built, so that the checks are already on disk when it
    // starts.
    writeBoostChecks(dir.path(), checks);
    language = std::make_unique<LanguagePreference>(dir.path());
    auto settings = shortTestSettings(dir.path(), "");
    // A plain pointer to a member: the harness must not be moved or copied while the controller
    // lives.
    settings.runner = &runner;
    controller =
        std::make_unique<AppController>(inertEnvironment(dir.path(), telemetry),
                                        std::make_unique<FlowFactory>(std::move(settings), exits));
    // Start-up sends commands through the same runner. Waiting until it is idle keeps them from
    // landing in the middle of a flow and shifting the counts.
    waitFor([this] { return !controller->initializing() && controller->backgroundWork() == 0; });
    window = std::make_unique<QWidget>();
    new AppLocaleScope(*language, window.get());
    window->resize(1280, 720);
    window->show();
    settle();
  }
  ~FlowHarness() {
    // Teardown has an order: background work ends first, then the window goes and its pending
    // events are handled, and only then the controller, whose view the flows in that window use.
    waitFor([this] { return controller->backgroundWork() == 0; });
    window.reset();
    settle();
    controller.reset();
  }

  ShellDialog* dialog() const {
    return window->findChild<ShellDialog*>(QStringLiteral("admin-dialog"));
  }
  // Waits for the dialog, or for the flow to end without one.
  ShellDialog* awaitDialog(const std::function<bool()>& flowDone) {
    // The second condition ends the wait for flows that never ask; without it those cases would
    // sit here until waitFor gives up.
    waitFor([&] { return dialog() != nullptr || flowDone(); });
    settle();
    return dialog();
  }
  QString snackText() const {
    const auto* bar = window->findChild<QWidget*>(QStringLiteral("snack-bar"));
    // No bar gives an empty string, which the tests read as no message shown.
    return bar ? bar->accessibleName() : QString();
  }
  std::optional<bool> storedAlwaysRunAsAdmin() const {
    QFile file(QString::fromStdString((dir.path() / "run-as-admin.json").string()));
    // Nothing stored is kept apart from a stored false: a file that cannot be opened, is not an
    // object or lacks "enabled" gives nullopt.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The last argument turns exceptions off; broken text gives a discarded value, which
    // is_object() then refuses.
    const auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("enabled")) return std::nullopt;
    return json["enabled"].get<bool>();
  }
};

// Runs ensureOptimizerPermission while the test answers the dialog through `answer` (given the
// dialog, or null when none opened).
bool ensure(FlowHarness& h, std::optional<std::string> intent,
            const std::function<void(ShellDialog*)>& answer) {
  // Empty until the flow returns, so it also serves as the signal that no dialog is coming.
  std::optional<bool> result;
  // The closure needs a name: its coroutine reaches the captures through the closure object, which
  // must live until the task has ended.
  auto flow = [&]() -> QCoro::Task<void> {
    result =
        co_await ensureOptimizerPermission(h.window.get(), h.controller->elevationView(), intent);
  };
  // A QCoro task starts at once, so the flow is already under way while the test goes on to wait
  // for the dialog.
  auto task = flow();
  // The answer must close any open dialog before runTask, because the flow waits for the dialog
  // and runTask waits for the flow.
  answer(h.awaitDialog([&] { return result.has_value(); }));
  runTask(std::move(task));
  settle();
  return result.value_or(false);
}

TEST(AdminPermissionFlows, OffWindowsEveryFlowProceedsWithoutAsking) {
  // gameMode is checked so that the Auto-Boost offer below would have a reason to ask on Windows.
  FlowHarness h({{BoostItemId::gameMode, true}});
  if (h.controller->platform().windows()) GTEST_SKIP() << "Windows asks; the tests below cover it";
  bool opened = false;
  EXPECT_TRUE(ensure(h, std::string("boost"), [&](ShellDialog* d) { opened = d != nullptr; }));
  EXPECT_FALSE(opened);

  std::vector<bool> set;
  runTask(setElevatedToggle(h.window.get(), h.controller->elevationView(), true,
                            [&](bool v) { set.push_back(v); }));
  // One call with the wanted value and no later false to take it back.
  EXPECT_EQ(set, std::vector<bool>{true});
  runTask(offerAdminForAutoBoost(h.window.get(), h.controller->elevationView()));
  settle();
  EXPECT_EQ(h.dialog(), nullptr);
  // Not even the rights are looked up, so the platform alone decides.
  EXPECT_EQ(h.runner.adminChecks, 0);
  EXPECT_EQ(h.runner.launches, 0);
}

TEST(AdminPermissionFlows, OnWindowsWithAdministratorRightsProceedsWithoutAsking) {
  FlowHarness h;
  if (!h.controller->platform().windows()) GTEST_SKIP() << kWindowsOnly;
  h.runner.admin = true;
  // Start-up may already have checked, so the test compares with a baseline: the flow adds exactly
  // one check.
  const int checksBefore = h.runner.adminChecks;
  bool opened = false;
  EXPECT_TRUE(ensure(h, std::string("boost"), [&](ShellDialog* d) { opened = d != nullptr; }));
  EXPECT_FALSE(opened);
  EXPECT_EQ(h.runner.adminChecks, checksBefore + 1);
  EXPECT_EQ(h.runner.launches, 0);
}

TEST(AdminPermissionFlows, WithoutRightsAnAcceptedOfferRelaunchesWithTheIntent) {
  FlowHarness h;
  if (!h.controller->platform().windows()) GTEST_SKIP() << kWindowsOnly;
  // Starts as true so that the check for an unticked box fails if the box was never read.
  bool ticked = true;
  QString body;
  const bool result = ensure(h, std::string("ai_fix"), [&](ShellDialog* d) {
    // Inside a lambda this leaves only the lambda; the checks after ensure still run.
    ASSERT_NE(d, nullptr);
    auto* box = d->findChild<KitCheckBox*>(QStringLiteral("always-run-as-admin"));
    ticked = box->isChecked();
    body = d->findChild<StyledText*>(QStringLiteral("admin-body"))->text();
    box->click();  // always run as administrator from now on
    d->button(QStringLiteral("admin-relaunch"))->click();
  });
  // False even though the relaunch worked: the caller must not carry on here, since the elevated
  // copy takes over.
  EXPECT_FALSE(result);  // the action does not run in this process
  EXPECT_FALSE(ticked);
  EXPECT_EQ(body, qs(english()->adminDialogBody()));
  EXPECT_EQ(h.runner.launches, 1);
  EXPECT_EQ(h.controller->pendingOptimizationReview(), std::optional<std::string>("ai_fix"));
  EXPECT_TRUE(h.controller->alwaysRunAsAdmin());
  EXPECT_EQ(h.storedAlwaysRunAsAdmin(), std::optional<bool>(true));
  EXPECT_EQ(h.telemetry->count("optimization.relaunch_elevated"), 1);
  // The exit may be asked for after the flow has returned, so it is waited for.
  EXPECT_TRUE(waitFor([&] { return !h.exits->empty(); }));
  EXPECT_EQ(*h.exits, std::vector<int>{0});
  EXPECT_EQ(h.snackText(), QString());
}

TEST(AdminPermissionFlows, WithoutRightsARefusalKeepsRunningAndSaysWhy) {
  struct Case {
    const char* name;
    bool relaunch;
    int launchExitCode;
    QString snack;
    bool cancelled;
    // The app state file cannot be written, so the selection cannot outlive the relaunch.
    bool stateUnwritable = false;
  };
  const QString failed = QStringLiteral(
      "Could not relaunch as administrator. Right-click Lanternwick and choose Run as "
      "administrator.");
  const QString notSaved =
      QStringLiteral("Could not save your selection. Lanternwick was not relaunched.");
  for (const Case& c : {Case{"dismissed", false, 0, QString(), false},
                        Case{"prompt refused", true, AdminRelaunchService::kCancelledExitCode,
                             qs(english()->adminPermissionCancelled()), true},
                        Case{"launch failed", true, 1, failed, false},
                        Case{"selection not saved", true, 0, notSaved, false, true}}) {
    SCOPED_TRACE(c.name);
    // A new app for each case, so that counters, messages and stored files do not carry over.
    FlowHarness h;
    if (!h.controller->platform().windows()) GTEST_SKIP() << kWindowsOnly;
    h.runner.launchExitCode = c.launchExitCode;
    if (c.stateUnwritable) {
      // A file where the state folder should be: the folder cannot be made, nothing is saved.
      const auto folder = h.dir.path() / AppStateService::kFolderName;
      // Cleared first, because a stream cannot open a path that is a directory.
      std::filesystem::remove_all(folder);
      std::ofstream(folder) << "not a folder";
    }
    const bool result = ensure(h, std::string("boost"), [&](ShellDialog* d) {
      ASSERT_NE(d, nullptr);
      if (c.relaunch) {
        d->button(QStringLiteral("admin-relaunch"))->click();
      } else {
        d->dismiss();
      }
    });
    EXPECT_FALSE(result);
    // The selection is saved before the elevated start. So "selection not saved" expects 0
    // launches, although its exit code of 0 would have meant success.
    EXPECT_EQ(h.runner.launches, c.relaunch && !c.stateUnwritable ? 1 : 0);
    EXPECT_EQ(h.snackText(), c.snack);
    // Only a refused Windows prompt counts as cancelled; dismissing the app's own dialog or a
    // failed launch does not.
    EXPECT_EQ(h.controller->elevationCancelled(), c.cancelled);
    EXPECT_EQ(h.controller->elevationSaveFailed(), c.stateUnwritable);
    // A relaunch that did not happen leaves no intent behind, even though one was passed in.
    EXPECT_EQ(h.controller->pendingOptimizationReview(), std::nullopt);
    EXPECT_FALSE(h.controller->alwaysRunAsAdmin());
    EXPECT_EQ(h.storedAlwaysRunAsAdmin(), std::nullopt);  // an unchanged box stores nothing
    // Gives a late exit the chance to show up before the list is expected to be empty.
    settle();
    EXPECT_TRUE(h.exits->empty());
  }
}

TEST(AdminPermissionFlows, AnElevatedSettingIsSwitchedOffUnlessTheRelaunchHappens) {
  struct Case {
    const char* name;
    bool value;
    bool relaunch;
    int launchExitCode;
    bool asks;
    // Every setter call in order. A switch-on is applied before the question, so {true, false}
    // means it was taken back, and {true} means it stays on for the relaunched copy.
    std::vector<bool> setterCalls;
  };
  for (const Case& c : {Case{"off never asks", false, false, 0, false, {false}},
                        Case{"dismissed", true, false, 0, true, {true, false}},
                        Case{"prompt refused",
                             true,
                             true,
                             AdminRelaunchService::kCancelledExitCode,
                             true,
                             {true, false}},
                        Case{"relaunched", true, true, 0, true, {true}}}) {
    SCOPED_TRACE(c.name);
    FlowHarness h;
    if (!h.controller->platform().windows()) GTEST_SKIP() << kWindowsOnly;
    h.runner.launchExitCode = c.launchExitCode;
    const int checksBefore = h.runner.adminChecks;
    std::vector<bool> calls;
    bool done = false;
    auto flow = [&]() -> QCoro::Task<void> {
      co_await setElevatedToggle(h.window.get(), h.controller->elevationView(), c.value,
                                 [&](bool v) { calls.push_back(v); });
      done = true;
    };
    auto task = flow();
    // Null for "off never asks", where the flow sets done without opening a dialog.
    ShellDialog* d = h.awaitDialog([&] { return done; });
    EXPECT_EQ(d != nullptr, c.asks);
    if (d) {
      EXPECT_EQ(d->findChild<StyledText*>(QStringLiteral("admin-body"))->text(),
                qs(english()->adminDescriptionElevatedSetting()));
      EXPECT_FALSE(d->findChild<KitCheckBox*>(QStringLiteral("always-run-as-admin"))->isChecked());
      if (c.relaunch) {
        d->button(QStringLiteral("admin-relaunch"))->click();
      } else {
        d->dismiss();
      }
    }
    runTask(std::move(task));
    EXPECT_EQ(calls, c.setterCalls);
    // Switching off needs no rights, so the check is not run at all.
    if (!c.value) {
      EXPECT_EQ(h.runner.adminChecks, checksBefore);
    }
    // A setting carries no intent, so nothing is pending even after a successful relaunch.
    EXPECT_EQ(h.controller->pendingOptimizationReview(), std::nullopt);
    if (c.relaunch && c.launchExitCode == 0) {
      // Waiting here also lets the exit callback run before the harness is torn down.
      EXPECT_TRUE(waitFor([&] { return !h.exits->empty(); }));
    }
  }
}

TEST(AdminPermissionFlows, AutoBoostOffersTheRelaunchOnlyForACheckedWindowsTweak) {
  using K = BoostItemId;
  struct Case {
    const char* name;
    BoostChecks plan;
    bool alwaysAdmin;
    bool elevated;
    bool asks;
  };
  // An item present but false counts like a missing one, and limiter items alone never lead to an
  // offer. The last two cases repeat the plan that asks, so only the stored choice or the existing
  // rights can be what stops the question.
  for (const Case& c :
       {Case{"nothing checked", {}, false, false, false},
        Case{"only limiter items", {{K::shaper, true}, {K::uploadHogs, true}}, false, false, false},
        Case{"tweak not checked", {{K::shaper, true}, {K::gameMode, false}}, false, false, false},
        Case{"checked tweak", {{K::shaper, false}, {K::gameMode, true}}, false, false, true},
        Case{"already always admin", {{K::gameMode, true}}, true, false, false},
        Case{"already elevated", {{K::gameMode, true}}, false, true, false}}) {
    SCOPED_TRACE(c.name);
    FlowHarness h(c.plan);
    if (!h.controller->platform().windows()) GTEST_SKIP() << kWindowsOnly;
    if (c.alwaysAdmin) runTask(h.controller->setAlwaysRunAsAdmin(true));
    // Set after start-up ran with false, so "already elevated" passes only if the flow does not
    // rely on an earlier answer.
    h.runner.admin = c.elevated;
    bool done = false;
    auto flow = [&]() -> QCoro::Task<void> {
      co_await offerAdminForAutoBoost(h.window.get(), h.controller->elevationView());
      done = true;
    };
    auto task = flow();
    ShellDialog* d = h.awaitDialog([&] { return done; });
    EXPECT_EQ(d != nullptr, c.asks);
    if (d) {
      EXPECT_EQ(d->findChild<StyledText*>(QStringLiteral("admin-body"))->text(),
                qs(english()->adminDescriptionAutoBoost()));
      // Ticked by default, so that Auto-Boost has the rights every time.
      EXPECT_TRUE(d->findChild<KitCheckBox*>(QStringLiteral("always-run-as-admin"))->isChecked());
      d->dismiss();
    }
    runTask(std::move(task));
    EXPECT_EQ(h.runner.launches, 0);
    // In "checked tweak" the box was ticked when the dialog was dismissed, yet the choice stays
    // false: dismissing does not save the box.
    EXPECT_EQ(h.controller->alwaysRunAsAdmin(), c.alwaysAdmin);
  }
}

}  // namespace
}  // namespace lanternwick::test
