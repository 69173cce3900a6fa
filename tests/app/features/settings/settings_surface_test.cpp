// The Settings section over a plain view model: what each switch shows and calls, the start-at-
// login and beta rules, the update line, and the local-data flows.
#include "app/features/settings/ui/settings_surface.h"

#include "app/core/change_notifier.h"
#include "app/platform/platform_capabilities.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace lanternwick::test {
namespace {

using namespace std::chrono_literals;

// The Settings view model as plain fields; every setter records its call and keeps the value.
struct OpenNotifier : ChangeNotifier {
  using ChangeNotifier::notifyListeners;
};

// The boolean setters all end in set(), which logs the call, stores the value and notifies, so a
// test can check both what the section called and what it redraws. Settings that are not switches
// are plain public fields: a test fills them in before it builds the screen, because changing a
// field notifies nobody.
class FakeSettingsModel final : public ChangeNotifier, public SettingsViewModel {
 public:
  // The getters read with at(), which throws std::out_of_range for a missing key, so a new switch
  // needs its starting value here. The starting values are mixed on purpose of the checks: a
  // switch that showed a constant would fail for some of them.
  std::map<std::string, bool> values{
      {"launch", false},  {"tray", true},     {"telemetry", false}, {"performance", false},
      {"results", true},  {"syslog", false},  {"stack", false},     {"beta", false},
      {"motion", false},  {"compact", false}, {"admin", false},     {"runTest", true},
      {"adaptive", true}, {"confirm", true},  {"dial", false},      {"helper", false}};
  // One entry per setter call, in order, as key and new state: switching "tray" off adds
  // "tray=off".
  std::vector<std::string> calls;
  LaunchAtLoginSupport support = LaunchAtLoginSupport::supported;
  bool defaulted = false;
  std::optional<DesktopUpdateResult> update;
  int tests = 0, sessions = 2, entries = 5;
  // Left unset, exportSupportBundle() yields no path, which is how the export test gets its
  // failure.
  std::optional<std::string> bundlePath;
  bool clearSucceeds = true;
  int clears = 0;
  int updateChecks = 0;
  SettingsHelperRow helper;
  int helperStarts = 0;
  bool windows = true;
  std::optional<std::string> error;
  // A second notifier beside the model's own. Listeners of one hear nothing from the other, which
  // lets a test tell a switch that follows the monitor from a section that is rebuilt.
  OpenNotifier performanceMonitor;

  // Registers with the ChangeNotifier base, the same list that notifyListeners() in set() walks.
  // Listeners kept anywhere else would not hear of a change.
  ListenerId addListener(Listener listener) override {
    return ChangeNotifier::addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }
  using ChangeSource::addListener;

  // The value is stored before the listeners run, because a listener that rebuilds the section
  // reads the getters again at once and must find the new value.
  void set(const std::string& key, bool value) {
    calls.push_back(key + (value ? "=on" : "=off"));
    values[key] = value;
    notifyListeners();
  }
  // The key is taken by value so that the coroutine frame owns it; callers pass temporaries made
  // from literals. QCoro::Task starts at once and nothing here suspends, so the call is logged and
  // the value stored before the setter returns.
  QCoro::Task<void> setAsync(std::string key, bool value) {
    set(key, value);
    co_return;
  }

  TargetPlatform platform() const override {
    return windows ? TargetPlatform::windows : TargetPlatform::linux;
  }
  std::optional<UserFailure> lastError() const override { return error; }
  ChangeSource& performanceChanges() override { return performanceMonitor; }
  // The monitor changes sharing on its own and tells only its own listeners.
  void monitorSwitches(bool on) {
    values["performance"] = on;
    performanceMonitor.notifyListeners();
  }
  bool runTestOnLaunch() const override { return values.at("runTest"); }
  bool scheduledChecks = false;
  bool scheduledChecksOn() const override { return scheduledChecks; }
  void setRunTestOnLaunch(bool v) override { set("runTest", v); }
  bool speedTestAdaptive() const override { return values.at("adaptive"); }
  void setSpeedTestAdaptive(bool v) override { set("adaptive", v); }
  bool confirmBeforeOptimization() const override { return values.at("confirm"); }
  void setConfirmBeforeOptimization(bool v) override { set("confirm", v); }
  bool launchAtLoginEnabled() const override { return values.at("launch"); }
  bool launchAtLoginDefaulted() const override { return defaulted; }
  LaunchAtLoginSupport launchAtLoginSupport() const override { return support; }
  QCoro::Task<void> setLaunchAtLogin(bool v) override { return setAsync("launch", v); }
  bool closeToTray() const override { return values.at("tray"); }
  QCoro::Task<void> setCloseToTray(bool v) override { return setAsync("tray", v); }
  // Beta features force this on without touching the stored value: with telemetry false and beta
  // true it returns true, and it would return false again once beta is off. Performance sharing
  // works the same way.
  bool telemetryEnabled() const override { return values.at("telemetry") || values.at("beta"); }
  QCoro::Task<void> setTelemetryEnabled(bool v) override { return setAsync("telemetry", v); }
  bool performanceSharingEnabled() const override {
    return values.at("performance") || values.at("beta");
  }
  QCoro::Task<void> setPerformanceSharingEnabled(bool v) override {
    return setAsync("performance", v);
  }
  bool contributeAnonymousResults() const override { return values.at("results"); }
  void setContributeAnonymousResults(bool v) override { set("results", v); }
  bool systemLogConsentGranted() const override { return values.at("syslog"); }
  bool canReadSystemEvents() const override { return windows; }
  QCoro::Task<void> setSystemLogConsent(bool v) override { return setAsync("syslog", v); }
  bool networkStackConsentGranted() const override { return values.at("stack"); }
  QCoro::Task<void> setNetworkStackConsent(bool v) override { return setAsync("stack", v); }
  bool betaFeaturesEnabled() const override { return values.at("beta"); }
  QCoro::Task<void> setBetaFeaturesEnabled(bool v) override {
    // A refused request leaves two entries, "beta=refused" and then "beta=off", and notifies
    // twice. The error is set before the first notification, so whoever reacts to it can already
    // read the reason from lastError().
    if (v && betaRefused) {
      // As the controller does: the diagnostics could not be switched on, so beta stays off.
      calls.push_back("beta=refused");
      error = "Beta diagnostics could not be enabled: the telemetry store is read-only";
      notifyListeners();
      return setAsync("beta", false);
    }
    return setAsync("beta", v);
  }
  bool betaRefused = false;
  bool reduceMotion() const override { return values.at("motion"); }
  void setReduceMotion(bool v) override { set("motion", v); }
  bool compactLayout() const override { return values.at("compact"); }
  void setCompactLayout(bool v) override { set("compact", v); }
  bool alwaysRunAsAdmin() const override { return values.at("admin"); }
  QCoro::Task<void> setAlwaysRunAsAdmin(bool v) override { return setAsync("admin", v); }
  // Returns the row the test prepared. setHelperEnabled() changes only the "helper" entry in
  // values, so a click is logged but the row is drawn again in the same state.
  SettingsHelperRow settingsHelperRow() const override { return helper; }
  QCoro::Task<void> setHelperEnabled(bool v) override { return setAsync("helper", v); }
  QCoro::Task<void> startHelper() override {
    ++helperStarts;
    co_return;
  }
  // The two-way choice is stored as the boolean "dial": gauge is true, phaseList is false.
  // Choosing the gauge is therefore logged as "dial=on", like any other switch.
  SpeedTestHeroArm speedTestHeroArm() const override {
    return values.at("dial") ? SpeedTestHeroArm::gauge : SpeedTestHeroArm::phaseList;
  }
  QCoro::Task<void> setSpeedTestHeroArm(SpeedTestHeroArm arm) override {
    return setAsync("dial", arm == SpeedTestHeroArm::gauge);
  }
  int savedTestCount() const override { return tests; }
  int gamingSessionCount() const override { return sessions; }
  int timelineEntryCount() const override { return entries; }
  QCoro::Task<std::optional<std::string>> exportSupportBundle() override { co_return bundlePath; }
  // Counts the attempt whether or not it succeeds, so a test can wait for the call in both cases
  // and then look at what the user is told.
  QCoro::Task<bool> clearLocalHistory() override {
    ++clears;
    co_return clearSucceeds;
  }
  const std::optional<DesktopUpdateResult>& updateResult() const override { return update; }
  QCoro::Task<void> checkForUpdatesNow() override {
    ++updateChecks;
    co_return;
  }
};

// Lets a rebuild finish. Deferred deletes are sent explicitly because processEvents() does not
// reliably run them when no event loop is executing, and a replaced widget that still lived could
// be found by its name. Five rounds are made since handling one event may post others; each spends
// about 10 ms at most on taking new events.
void settingsSettle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// The window owns the surface as its Qt parent, so the raw pointer needs no delete. The surface
// works on the caller's model, so the model must outlive the screen: the tests declare the model
// first, and it is then destroyed last.
struct SettingsScreen {
  explicit SettingsScreen(FakeSettingsModel& model) {
    window.resize(1280, 900);
    surface = new SettingsSurface(model, &window);
    surface->resize(window.size());
    window.show();
    settingsSettle();
  }
  // Searches the window afresh on each call and gives null when the row is not there. After a
  // change that rebuilds the section, call it again instead of keeping the old pointer, which may
  // belong to a deleted switch.
  ToggleWithConsequence* toggle(const char* name) const {
    return window.findChild<ToggleWithConsequence*>(QString::fromLatin1(name));
  }
  // A missing widget and an empty text both give an empty string, so a check for emptiness also
  // passes when the row is left out.
  QString text(const char* name) const {
    auto* found = window.findChild<StyledText*>(QString::fromLatin1(name));
    return found ? found->text() : QString();
  }
  QWidget window;
  SettingsSurface* surface = nullptr;
};

TEST(SettingsSurface, EachSwitchShowsItsValueAndCallsItsSetter) {
  FakeSettingsModel model;
  SettingsScreen screen(model);
  struct Case {
    const char* widget;
    const char* key;
  };
  // All the cases share one model, so what a click changes stays changed for the later ones. Beta
  // features come last because switching them on holds the diagnostics and performance switches on
  // and disables them; placed earlier, they would spoil those two cases.
  const std::vector<Case> cases = {
      {"settings-test-on-launch", "runTest"},
      {"settings-adaptive-connections", "adaptive"},
      {"settings-confirm-optimization", "confirm"},
      {"settings-launch-at-login", "launch"},
      {"settings-close-to-tray", "tray"},
      {"settings-send-diagnostics", "telemetry"},
      {"settings-share-performance", "performance"},
      {"settings-share-results", "results"},
      {"settings-system-log", "syslog"},
      {"settings-network-stack", "stack"},
      {"settings-reduce-motion", "motion"},
      {"settings-always-admin", "admin"},
      {"settings-speed-dial", "dial"},
      {"settings-compact-layout", "compact"},
      {"settings-beta-features", "beta"},
  };
  for (const Case& c : cases) {
    ToggleWithConsequence* toggle = screen.toggle(c.widget);
    ASSERT_NE(toggle, nullptr) << c.widget;
    // Read before the click, as the click changes it. For "runTest", which starts as true, the
    // switch must show on, the log must end in "runTest=off", and the switch found afterwards must
    // show off.
    const bool before = model.values.at(c.key);
    EXPECT_EQ(toggle->value(), before) << c.widget;
    toggle->click();
    settingsSettle();
    ASSERT_FALSE(model.calls.empty()) << c.widget;
    EXPECT_EQ(model.calls.back(), std::string(c.key) + (before ? "=off" : "=on")) << c.widget;
    // The section is rebuilt from the model: the new switch shows the new value.
    EXPECT_EQ(screen.toggle(c.widget)->value(), !before) << c.widget;
  }
  // One call per case in total: no click reached a second setter, and no rebuild called a setter
  // by itself.
  EXPECT_EQ(model.calls.size(), cases.size());
}

// "Test on first launch" off does not mean that nothing runs at the first start while continuous
// monitoring is on: the switch says so.
TEST(SettingsSurface, TestOnFirstLaunchSaysThatMonitoringChecksAnyway) {
  const QString plain =
      QStringLiteral("Automatically test when the app opens with no saved history.");
  {
    FakeSettingsModel model;
    SettingsScreen screen(model);
    ToggleWithConsequence* toggle = screen.toggle("settings-test-on-launch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->accessibleName().contains(QStringLiteral("Continuous monitoring")))
        << toggle->accessibleName().toStdString();
  }
  FakeSettingsModel model;
  model.scheduledChecks = true;
  SettingsScreen screen(model);
  ToggleWithConsequence* toggle = screen.toggle("settings-test-on-launch");
  ASSERT_NE(toggle, nullptr);
  // Checks the two sentences as one string, so the warning must be added directly after the usual
  // explanation and not replace it.
  EXPECT_TRUE(
      toggle->accessibleName().contains(plain + QStringLiteral(" Continuous monitoring is on")))
      << toggle->accessibleName().toStdString();
}

TEST(SettingsSurface, BetaFeaturesHoldBothTelemetrySwitchesOn) {
  FakeSettingsModel model;
  // Written straight into the map, not through set(), so that the call log is still empty and the
  // check at the end sees only what the clicks did.
  model.values["beta"] = true;
  SettingsScreen screen(model);
  for (const char* name : {"settings-send-diagnostics", "settings-share-performance"}) {
    ToggleWithConsequence* toggle = screen.toggle(name);
    ASSERT_NE(toggle, nullptr);
    // Both stored values are still false here; the switches show on because the getters also look
    // at beta.
    EXPECT_TRUE(toggle->value()) << name;
    EXPECT_FALSE(toggle->isEnabled()) << name;
    EXPECT_TRUE(toggle->accessibleName().contains(
        QStringLiteral("Beta features require app diagnostics and performance telemetry.")))
        << name;
    // The click is made although the switch is disabled. The empty log afterwards proves that it
    // reached no setter, not merely that the switch looks disabled.
    toggle->click();
  }
  settingsSettle();
  EXPECT_TRUE(model.calls.empty());
}

TEST(SettingsSurface, StartAtLoginFollowsItsSupport) {
  struct Case {
    LaunchAtLoginSupport support;
    bool defaulted;
    bool enabled;
    const char* sentence;
  };
  // The support decides first, whether the switch can be used at all. Only where it is supported
  // does the defaulted flag matter, and then just for the sentence: the switch stays usable both
  // when it was turned on automatically and when it was not.
  const std::vector<Case> cases = {
      {LaunchAtLoginSupport::storeManaged, false, false, "Managed by Windows for Store installs"},
      {LaunchAtLoginSupport::unsupported, false, false, "Not available on this system."},
      {LaunchAtLoginSupport::supported, true, true, "Turned on automatically because"},
      {LaunchAtLoginSupport::supported, false, true, "Opens Lanternwick when you sign in"},
  };
  for (const Case& c : cases) {
    FakeSettingsModel model;
    model.support = c.support;
    model.defaulted = c.defaulted;
    SettingsScreen screen(model);
    ToggleWithConsequence* toggle = screen.toggle("settings-launch-at-login");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->isEnabled(), c.enabled) << c.sentence;
    EXPECT_TRUE(toggle->accessibleName().contains(QString::fromUtf8(c.sentence)))
        << toggle->accessibleName().toStdString();
  }
}

TEST(SettingsSurface, HelperRowFollowsTheServiceAndIsUnavailableOffWindows) {
  // Builds a row as it looks on Windows after a status has come in. An enabled value of nullopt
  // means that the status does not say whether the helper is on, and the service state then has to
  // explain why.
  const auto withStatus = [](std::optional<bool> enabled, HelperServiceState state) {
    SettingsHelperRow row;
    row.windows = true;
    row.statusKnown = true;
    row.enabled = enabled;
    row.serviceState = state;
    return row;
  };
  SettingsHelperRow offWindows;
  offWindows.statusKnown = true;
  offWindows.enabled = true;  // whatever a status says, nothing can be switched off Windows
  // Differs from the "stopped" case only in statusKnown, so it shows that an unknown status alone
  // hides the row, with its start button.
  SettingsHelperRow beforeFirstCheck = withStatus(std::nullopt, HelperServiceState::stopped);
  beforeFirstCheck.statusKnown = false;
  // The same state as "stopped" plus the flag: the sentence must stay, while the button changes
  // its label and is disabled.
  SettingsHelperRow starting = withStatus(std::nullopt, HelperServiceState::stopped);
  starting.starting = true;
  SettingsHelperRow failed = withStatus(std::nullopt, HelperServiceState::unavailable);
  failed.startFailed = true;
  struct Case {
    const char* name;
    SettingsHelperRow row;
    bool shown;
    bool value;
    bool enabled;
    const char* sentence;
    const char* startLabel;  // none: no start button
    bool failedShown;
  };
  // A known enabled value outweighs the service state. "off" and "stopped" both carry the state
  // stopped, but only the one without an enabled value offers the start button; "on" stays usable
  // even though its state is unavailable.
  const std::vector<Case> cases = {
      {"off Windows", offWindows, false, false, false, "", nullptr, false},
      {"before the first check", beforeFirstCheck, false, false, false, "", nullptr, false},
      {"on", withStatus(true, HelperServiceState::unavailable), true, true, true,
       "On. Measures traffic per program", nullptr, false},
      {"off", withStatus(false, HelperServiceState::stopped), true, false, true,
       "Off. Game servers are found with netstat only", nullptr, false},
      {"missing", withStatus(std::nullopt, HelperServiceState::missing), true, false, false,
       "Not installed.", nullptr, false},
      {"stopped", withStatus(std::nullopt, HelperServiceState::stopped), true, false, false,
       "its Windows service is stopped", "Start Helper", false},
      {"starting", starting, true, false, false, "its Windows service is stopped",
       "Starting Helper\u2026", false},
      {"unreachable", withStatus(std::nullopt, HelperServiceState::unavailable), true, false, false,
       "couldn\u2019t connect to the Helper", nullptr, false},
      {"start failed", failed, true, false, false, "couldn\u2019t connect to the Helper", nullptr,
       true},
  };
  for (const Case& c : cases) {
    FakeSettingsModel model;
    model.helper = c.row;
    SettingsScreen screen(model);
    ToggleWithConsequence* toggle = screen.toggle("settings-helper");
    ASSERT_EQ(toggle != nullptr, c.shown) << c.name;
    if (toggle) {
      EXPECT_EQ(toggle->value(), c.value) << c.name;
      EXPECT_EQ(toggle->isEnabled(), c.enabled) << c.name;
      EXPECT_TRUE(toggle->accessibleName().contains(QString::fromUtf8(c.sentence)))
          << c.name << ": " << toggle->accessibleName().toStdString();
      toggle->click();
      settingsSettle();
      // A usable switch logs the opposite of what it showed, so the "on" row expects "helper=off".
      // A disabled one is clicked too and must log nothing.
      const std::vector<std::string> expected =
          c.enabled ? std::vector<std::string>{c.value ? "helper=off" : "helper=on"}
                    : std::vector<std::string>{};
      EXPECT_EQ(model.calls, expected) << c.name;
    }
    // Looked up after the switch was clicked and the section settled, so the pointer belongs to
    // the current row. For the hidden rows this also checks that no button is left behind without
    // its switch.
    auto* start = screen.window.findChild<KitButton*>(QStringLiteral("settings-helper-start"));
    ASSERT_EQ(start != nullptr, c.startLabel != nullptr) << c.name;
    if (start) {
      EXPECT_EQ(start->text(), QString::fromUtf8(c.startLabel)) << c.name;
      const bool canStart = !c.row.starting;
      EXPECT_EQ(start->isEnabled(), canStart) << c.name;
      start->click();
      // Read straight after the click with no settling, so the click must reach startHelper()
      // synchronously. While a start is already running the button is disabled and the count stays
      // 0.
      EXPECT_EQ(model.helperStarts, canStart ? 1 : 0) << c.name;
    }
    // Checked for the hidden rows as well, where text() finds no widget and gives an empty string.
    EXPECT_EQ(screen.text("settings-helper-start-failed").isEmpty(), !c.failedShown) << c.name;
  }
}

TEST(SettingsSurface, UpdateLineFollowsTheLastCheck) {
  DesktopUpdateResult current;
  current.state = DesktopUpdateState::current;
  DesktopUpdateResult unavailable;
  unavailable.state = DesktopUpdateState::unavailable;
  // A critical result with no manifest filled in: the line must fall back to the general wording
  // and cannot depend on details from the manifest.
  DesktopUpdateResult criticalWithoutManifest;
  criticalWithoutManifest.state = DesktopUpdateState::critical;
  struct Case {
    std::optional<DesktopUpdateResult> result;
    const char* line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Not measured yet."},
      {current, "Lanternwick is up to date."},
      {unavailable, "Update check unavailable."},
      {criticalWithoutManifest, "Update available"},
  };
  for (const Case& c : cases) {
    FakeSettingsModel model;
    model.update = c.result;
    SettingsScreen screen(model);
    EXPECT_EQ(screen.text("settings-update-line"), QString::fromUtf8(c.line));
  }
  FakeSettingsModel model;
  SettingsScreen screen(model);
  auto* check = screen.window.findChild<KitButton*>(QStringLiteral("settings-check-updates"));
  ASSERT_NE(check, nullptr);
  check->click();
  // Waits for the model to be asked, then settles so that the surface can finish its side of the
  // check. The button is searched for again because it may have been rebuilt, and it must be
  // usable for another check.
  EXPECT_TRUE(waitUntil([&] { return model.updateChecks == 1; }, 5s));
  settingsSettle();
  EXPECT_TRUE(
      screen.window.findChild<KitButton*>(QStringLiteral("settings-check-updates"))->isEnabled());
}

TEST(SettingsSurface, AboutNamesTheRunningSystemAndTicksOnlyWhatItCanDo) {
  struct Case {
    bool windows;
    const char* label;
  };
  // The system is the one the model reports (the platform object's answer).
  for (const Case c : {Case{false, "Linux"}, Case{true, "Windows"}}) {
    SCOPED_TRACE(c.label);
    FakeSettingsModel model;
    model.windows = c.windows;
    SettingsScreen screen(model);
    // The marks are named after the number of the enum value, so the name follows the order of
    // AppCapability. A missing mark gives an empty string, which fails both comparisons below.
    auto mark = [&](AppCapability capability) {
      auto* found = screen.window.findChild<QLabel*>(
          QStringLiteral("settings-capability-mark-%1").arg(static_cast<int>(capability)));
      return found ? found->accessibleName() : QString();
    };
    EXPECT_EQ(screen.text("settings-platform"), QString::fromLatin1(c.label));
    EXPECT_TRUE(screen.text("settings-capability-footer").startsWith(QString::fromLatin1(c.label)))
        << screen.text("settings-capability-footer").toStdString();
    // PowerShell or /proc lists the running programs, so games can be detected on both.
    EXPECT_EQ(mark(AppCapability::gameDetection), QStringLiteral("available"));
    // Expected in both rounds: running on Windows is not enough to earn this tick.
    EXPECT_EQ(mark(AppCapability::systemOptimization), QStringLiteral("unavailable"));
    // A tick is drawn green (0xFF4ADE80).
    auto* tick = screen.window.findChild<QLabel*>(
        QStringLiteral("settings-capability-mark-%1")
            .arg(static_cast<int>(AppCapability::connectionTesting)));
    ASSERT_NE(tick, nullptr);
    const QImage drawn = tick->pixmap().toImage();
    // Looks for one pixel of the tick's colour and stops at the first. Each channel may differ by
    // up to 11, so red may be 63 to 85 around 0x4A (74), which leaves room for small drawing
    // differences. The alpha limit skips the faint pixels at the edges.
    bool green = false;
    for (int y = 0; y < drawn.height() && !green; ++y) {
      for (int x = 0; x < drawn.width() && !green; ++x) {
        const QColor color = drawn.pixelColor(x, y);
        green = color.alpha() > 128 && std::abs(color.red() - 0x4A) < 12 &&
                std::abs(color.green() - 0xDE) < 12 && std::abs(color.blue() - 0x80) < 12;
      }
    }
    EXPECT_TRUE(green);
  }
}

TEST(SettingsSurface, DeletingAllDataListsTheCountsAndSaysSoOnlyAfterSuccess) {
  for (const bool succeeds : {true, false}) {
    FakeSettingsModel model;
    model.clearSucceeds = succeeds;
    // Set before the screen is built, so the reason is there to be read when clearing fails.
    if (!succeeds) model.error = "Could not save the state file.";
    SettingsScreen screen(model);
    EXPECT_EQ(screen.text("settings-saved-tests"), QStringLiteral("0"));
    auto* action =
        screen.window.findChild<QAbstractButton*>(QStringLiteral("settings-delete-app-data"));
    ASSERT_NE(action, nullptr);
    action->click();
    settingsSettle();
    auto* dialog = screen.window.findChild<ShellDialog*>(QStringLiteral("settings-delete-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto* tests = dialog->findChild<StyledText*>(QStringLiteral("settings-delete-tests"));
    ASSERT_NE(tests, nullptr);
    // The dialog repeats the count of the section, and a count of zero is still listed and takes
    // the plural.
    EXPECT_EQ(tests->text(), QStringLiteral("0 saved tests"));
    dialog->answer(true);
    EXPECT_TRUE(waitUntil([&] { return model.clears == 1; }, 5s));
    settingsSettle();
    // Both messages are searched for in every round, among all the snack bars present. A failure
    // must give its reason and must not also claim success, and a success must not show the
    // failure text.
    bool told = false;
    bool toldWhy = false;
    for (QWidget* bar : screen.window.findChildren<QWidget*>(QStringLiteral("snack-bar"))) {
      told = told || bar->accessibleName() == QStringLiteral("Local history cleared.");
      toldWhy = toldWhy ||
                bar->accessibleName() ==
                    QStringLiteral("Local history was not cleared: Could not save the state file.");
    }
    EXPECT_EQ(told, succeeds);
    EXPECT_EQ(toldWhy, !succeeds);
  }
  // Cancel clears nothing.
  FakeSettingsModel model;
  SettingsScreen screen(model);
  screen.window.findChild<QAbstractButton*>(QStringLiteral("settings-delete-app-data"))->click();
  settingsSettle();
  auto* dialog = screen.window.findChild<ShellDialog*>(QStringLiteral("settings-delete-dialog"));
  ASSERT_NE(dialog, nullptr);
  dialog->answer(false);
  // The condition is never true, so this simply runs for the full 300 ms. A clear that was started
  // in spite of the cancel gets time to show up in the count.
  waitUntil([] { return false; }, 300ms);
  settingsSettle();
  EXPECT_EQ(model.clears, 0);
}

TEST(SettingsSurface, WindowsOnlyRowsAreLeftOutElsewhere) {
  for (const bool windows : {true, false}) {
    SCOPED_TRACE(windows);
    FakeSettingsModel model;
    model.windows = windows;
    // The platform and the helper row carry separate Windows flags, and both must agree with the
    // case. The status is known and the helper on in both rounds, so the missing helper row can
    // only come from the platform.
    model.helper.windows = windows;
    model.helper.statusKnown = true;
    model.helper.enabled = true;
    SettingsScreen screen(model);
    EXPECT_EQ(screen.toggle("settings-close-to-tray") != nullptr, windows);
    EXPECT_EQ(screen.toggle("settings-always-admin") != nullptr, windows);
    EXPECT_EQ(screen.toggle("settings-helper") != nullptr, windows);
    // Beta features stay, but can be switched only on Windows and say why elsewhere.
    ToggleWithConsequence* beta = screen.toggle("settings-beta-features");
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->isEnabled(), windows);
    EXPECT_EQ(beta->accessibleName().contains(
                  QStringLiteral("Nothing here changes system settings on this platform.")),
              !windows);
  }
}

// The AI doctor reads the event log only where there is one it can read: elsewhere the switch
// names no Windows tool, stays off whatever was stored, and cannot be switched.
TEST(SettingsSurface, TheSystemLogSwitchIsUnavailableWhereNoEventLogIsRead) {
  for (const bool windows : {true, false}) {
    SCOPED_TRACE(windows);
    FakeSettingsModel model;
    model.windows = windows;
    // Consent is stored as granted in both rounds and the fake's getter returns it unchanged. Off
    // Windows the switch must still show off, so the section has to combine the consent with
    // canReadSystemEvents().
    model.values["syslog"] = true;
    SettingsScreen screen(model);
    ToggleWithConsequence* log = screen.toggle("settings-system-log");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->isEnabled(), windows);
    EXPECT_EQ(log->value(), windows);
    EXPECT_EQ(log->accessibleName().contains(QStringLiteral("Windows Event Viewer")), windows);
    EXPECT_EQ(log->accessibleName().contains(QStringLiteral("Not available on this system")),
              !windows);
  }
}

TEST(SettingsSurface, ThePerformanceSwitchFollowsTheMonitor) {
  FakeSettingsModel model;
  SettingsScreen screen(model);
  ToggleWithConsequence* sharing = screen.toggle("settings-share-performance");
  ASSERT_NE(sharing, nullptr);
  EXPECT_FALSE(sharing->value());
  // Only the monitor tells: the section itself is not rebuilt, the switch follows.
  model.monitorSwitches(true);
  settingsSettle();
  // The same pointer as before shows that the switch was updated in place and not replaced, so its
  // value can be read through the old pointer.
  EXPECT_EQ(screen.toggle("settings-share-performance"), sharing);
  EXPECT_TRUE(sharing->value());
  model.monitorSwitches(false);
  settingsSettle();
  EXPECT_FALSE(screen.toggle("settings-share-performance")->value());
}

TEST(SettingsSurface, AFailedExportSaysWhy) {
  FakeSettingsModel model;
  model.error = "Permission denied";
  SettingsScreen screen(model);
  screen.window.findChild<QAbstractButton*>(QStringLiteral("settings-export-bundle"))->click();
  // A fixed wait of 150 ms, as there is no counter for exports to wait on. It gives the task and
  // the snack bar time to run.
  waitUntil([] { return false; }, 150ms);
  settingsSettle();
  auto* bar = screen.window.findChild<QWidget*>(QStringLiteral("snack-bar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->accessibleName(),
            QStringLiteral("Could not write the support bundle: Permission denied"));
}

TEST(SettingsSurface, BetaFeaturesThatCouldNotBeTurnedOnSayWhy) {
  FakeSettingsModel model;
  model.betaRefused = true;
  SettingsScreen screen(model);
  // The fake logs the refusal, sets the error and then stores beta as off, so the model ends where
  // it began and the switch must return to off.
  screen.toggle("settings-beta-features")->click();
  waitUntil([] { return false; }, 150ms);
  settingsSettle();
  EXPECT_FALSE(screen.toggle("settings-beta-features")->value());
  auto* bar = screen.window.findChild<QWidget*>(QStringLiteral("snack-bar"));
  ASSERT_NE(bar, nullptr);
  // The model's error is shown word for word, without a lead-in such as the one the failed export
  // puts before its reason.
  EXPECT_EQ(
      bar->accessibleName(),
      QStringLiteral("Beta diagnostics could not be enabled: the telemetry store is read-only"));
}

}  // namespace
}  // namespace lanternwick::test
