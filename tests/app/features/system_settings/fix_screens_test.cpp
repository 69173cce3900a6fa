// The Fix section's screens over a real optimisation controller (ledger, Boost) and a scripted
// Windows: the changes list's order, names and actions, undo all with its confirmation, and the
// Boost panel's tiles. With LANTERNWICK_FIX_SCREENSHOTS naming a folder (and
// LANTERNWICK_SCREENSHOT_FONTS the font files) the section is also written as PNGs, English and
// German, wide and compact.
#include "app/features/system_settings/ui/fix_surface.h"
#include "app/features/system_settings/ui/macos_fix_panel.h"

#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/platform/platform_capabilities.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/rich_body.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_command_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>

namespace lanternwick {
namespace {

using test::runTask;

// The application as the Fix section sees it, over a real optimisation controller.
class FakeFix final : public FixViewModel, public ChangeNotifier {
 public:
  // Sets up the real controller over scripted parts: commands answered by the runner,
  // recommendations by a loopback server, and the rest by the hooks below. The changes and Boost
  // are loaded before the constructor returns, so a screen built on the model finds the ledger
  // already read.
  explicit FakeFix(const std::filesystem::path& folder)
      : backup_(folder, commands_, clock_), api_(http_, server_.url(QString())) {
    OptimizationHooks h;
    h.notify = [this] { notifyListeners(); };
    h.telemetry = [](std::string, Json, std::string) {};
    h.reportError = [](std::exception_ptr, Json) {};
    h.windowsTarget = [] { return true; };
    h.firstUseAccepted = [] { return true; };
    h.platformMessage = [] { return std::string(); };
    h.selectedProfile = [] { return ProfileType::gaming; };
    h.customSettingIds = [] { return std::vector<std::string>{}; };
    h.refreshElevation = []() -> QCoro::Task<bool> { co_return true; };
    // Reads the member at the time of the call, so a test can let the connection fail after the
    // model has been built.
    h.connectionSurvived = [this]() -> QCoro::Task<bool> { co_return connectionSurvives; };
    h.suspendMonitoring = [] {};
    h.resumeMonitoring = [] {};
    h.recordOperation = [](OptimizationOperation) {};
    h.saveState = []() -> QCoro::Task<void> { co_return; };
    h.lastError = [this] { return lastError_; };
    h.setLastError = [this](std::optional<UserFailure> failure) {
      lastError_ = std::move(failure);
    };
    h.clearPendingReview = [] {};
    // These two keys are the sessions. Their undo goes to undoSession below and not through
    // Windows commands.
    h.isSessionKey = [](const std::string& key) {
      return key == "shaper" || key == "appPriorities";
    };
    // Notes the key first, so failed attempts are listed too, then answers with the failure the
    // test set. An empty value means that the undo worked.
    h.undoSession = [this](ChangeEntry entry) -> QCoro::Task<std::optional<std::string>> {
      undone.push_back(entry.key);
      co_return sessionUndoFailure;
    };
    h.liveSessions = [](const ChangeLedger&) {
      return std::vector<std::pair<std::string, LiveSession>>{};
    };
    h.trafficRecoveryPending = [this] { return recoveryPending; };
    BoostHostHooks b;
    // Never elevated, so Boost items that need administrator rights are skipped and the relaunch
    // offers appear.
    b.isElevated = [] { return false; };
    b.hasSpeedTest = [] { return true; };
    b.helperAvailable = [] { return std::optional<bool>(true); };
    b.isWired = [] { return std::optional<bool>(true); };
    b.lastUploadRise = [] { return std::optional<double>(84); };
    b.shaperRunning = [this] { return shaperOn; };
    b.startShaper = []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
    b.stopShaper = [](bool) -> QCoro::Task<void> { co_return; };
    b.cappedApps = [this] { return capped; };
    b.setUploadHogs = [](bool) -> QCoro::Task<std::optional<std::string>> {
      co_return std::nullopt;
    };
    b.uploadHogsOn = [] { return true; };
    // The lag check gives no reading, which leads a Boost run to its "could not measure" result.
    b.measureUploadLag = []() -> QCoro::Task<std::optional<UploadLagReading>> {
      co_return std::nullopt;
    };
    b.isBusy = [] { return false; };
    b.windowsBuild = [] { return std::optional<int>(22631); };
    controller_ = std::make_unique<OptimizationController>(commands_, backup_, api_, folder, clock_,
                                                           std::move(h), std::move(b));
    // The screens listen to the model alone, so notifications of the change ledger and of Boost
    // are passed on through it.
    controller_->changes().addListener([this] { notifyListeners(); });
    controller_->boost().addListener([this] { notifyListeners(); });
    runTask(controller_->changes().load());
    runTask(controller_->boost().ensureLoaded());
  }
  // Waits for pending writes while the hooks, which point into this object, and the data folder
  // still exist.
  ~FakeFix() override {
    runTask(controller_->changes().flush());
    runTask(controller_->boost().flush());
  }

  // The model is its own source of change notifications; a widget that listens here hears the
  // ledger and Boost as well.
  ChangeSource& fixChanges() override { return *this; }
  OptimizationController& optimization() override { return *controller_; }
  TargetPlatform platform() const override {
    return windows ? TargetPlatform::windows : TargetPlatform::linux;
  }
  bool compactLayout() const override { return compact; }
  bool reduceMotion() const override { return lessMotion; }
  const std::optional<std::string>& pendingOptimizationReview() const override { return review_; }
  std::optional<FixOperationFailure> lastOperationFailure() const override { return failure; }
  bool elevationCancelled() const override { return false; }
  bool elevationSaveFailed() const override { return relaunchSaveFails; }
  // Counts the request and always reports that no relaunch happened. Which reason the screen gives
  // then depends on elevationSaveFailed.
  QCoro::Task<bool> relaunchElevated(std::optional<std::string>) override {
    ++relaunches;
    co_return false;
  }
  bool shaperRunning() const override { return shaperOn; }
  std::optional<double> shaperLimitBps() const override { return limit; }
  std::vector<std::string> alwaysLimitNames() const override { return {"onedrive.exe"}; }
  std::optional<double> lastUploadRiseMs() const override { return 84; }
  bool trafficRecoveryPending() const override { return recoveryPending; }
  bool trafficSessionActive() const override { return false; }
  bool showConnectionPriority() const override { return false; }
  void acceptFirstUseWarning() override {}
  QCoro::Task<void> startAdaptiveTraffic() override { co_return; }

  // A test should set these plain members before it builds the widget: assigning them notifies
  // nobody, so a screen that is already shown would not redraw by itself.
  bool windows = true;
  bool connectionSurvives = true;
  bool compact = false;
  bool lessMotion = false;
  bool shaperOn = false;
  std::vector<std::string> capped{"onedrive.exe"};
  bool recoveryPending = false;
  // A relaunch stops before the prompt because the selection could not be saved.
  bool relaunchSaveFails = false;
  int relaunches = 0;
  std::optional<double> limit;
  std::optional<FixOperationFailure> failure;
  std::optional<std::string> sessionUndoFailure;
  std::vector<std::string> undone;
  test::ScriptedCommandRunner& runner() { return runner_; }

 private:
  // 480,000 hours are 20,000 days after the epoch, 4 October 2024. A fixed start keeps the
  // recorded times the same from run to run.
  ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::hours(480'000))};
  // The order of these members matters: the command service is built on the runner, the backup
  // service on the commands and the clock, and the API client on the HTTP client and the server's
  // address.
  test::ScriptedCommandRunner runner_;
  WindowsCommandService commands_{runner_};
  SettingsBackupService backup_;
  HttpClient http_;
  // The backend's recommendations: Game Mode only.
  test::LoopbackHttpServer server_{[](const test::RecordedRequest&) {
    // The same body answers each request, whatever path was asked for.
    return test::answer(
        200,
        R"({"recommendations":[{"id":"win-game-mode","setting":"Game Mode","path":"p","recommendedState":"enable"}]})");
  }};
  OsSettingsApiClient api_;
  std::unique_ptr<OptimizationController> controller_;
  std::optional<UserFailure> lastError_;
  std::optional<std::string> review_;

 public:
  void setPendingReview(std::optional<std::string> intent) { review_ = std::move(intent); }
};

// Holds what a screen needs around it: a data folder, a language, the model and a window. A widget
// is handed to show() and then looked up by object name through find().
struct FixHost {
  // `prepare` sees the data folder before the model first reads it.
  explicit FixHost(const std::string& language = "en",
                   const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    // The language is chosen before the window gets its locale scope, so widgets built later find
    // their texts in that language from the start.
    preference = std::make_unique<LanguagePreference>(dir.path());
    runTask(preference->select(language));
    window = std::make_unique<QWidget>();
    // Given the window as its parent, the scope is owned by it and needs no other handle.
    new AppLocaleScope(*preference, window.get());
    layout = new QVBoxLayout(window.get());
    if (prepare) prepare(dir.path());
    model = std::make_unique<FakeFix>(dir.path());
  }
  ~FixHost() {
    // The window goes first, because its widgets use the model. The deferred deletions are then
    // run by hand, while the model still exists, so no widget waiting for deletion outlives it.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  template <typename T>
  T* find(const QString& name) const {
    // Looks widgets up by name as plain QWidgets and picks the type with dynamic_cast. Hidden
    // widgets are found as well, and the result is null when none has the type.
    for (auto* w : window->findChildren<QWidget*>(name)) {
      if (auto* t = dynamic_cast<T*>(w)) return t;
    }
    return nullptr;
  }
  // The rows of the changes list, top to bottom, by their keys.
  std::vector<std::string> rowKeys() const {
    std::vector<std::pair<int, std::string>> rows;
    for (auto* w : window->findChildren<QWidget*>()) {
      const std::string name = w->objectName().toStdString();
      // Row names share the prefix "change-" with other parts of the list, so those are left out
      // one by one. A new widget named with this prefix would show up as a row until it is
      // excluded here. "changes-undo-all" does not match, since an "s" follows "change".
      if (name.rfind("change-", 0) == 0 && name.rfind("change-state-", 0) != 0 &&
          name.rfind("change-undo-", 0) != 0 && name != "change-focus" &&
          name != "change-recovery" && name != "change-focus-candidate") {
        // Stores the height in the window together with the key. "change-" has seven characters,
        // so "change-win:win-rss" gives "win:win-rss".
        rows.emplace_back(w->mapTo(window.get(), QPoint(0, 0)).y(), name.substr(7));
      }
    }
    // Sorts by height, so the result reflects what is seen and not the order in which the widgets
    // were created.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> keys;
    for (const auto& row : rows) keys.push_back(row.second);
    return keys;
  }
  void show(QWidget* child, int width = 1280) {
    layout->addWidget(child);
    window->resize(width, 1400);
    window->show();
    // Several rounds, because handling one event can post others, such as a layout request after a
    // resize.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Declared first and so destroyed last, after the model has flushed its files into the folder.
  test::TempDir dir;
  std::unique_ptr<LanguagePreference> preference;
  std::unique_ptr<FakeFix> model;
  std::unique_ptr<QWidget> window;
  QVBoxLayout* layout;
};

// Widgets of a type under a parent (the kit's widgets carry no meta-object of their own).
template <typename T>
std::vector<T*> widgetsOf(QWidget* parent, const QString& name = {}) {
  std::vector<T*> out;
  for (auto* w : parent->findChildren<QWidget*>(name)) {
    if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
  }
  return out;
}
template <typename T>
T* widgetOf(QWidget* parent, const QString& name) {
  const auto all = widgetsOf<T>(parent, name);
  return all.empty() ? nullptr : all.front();
}

// A ledger with one entry of each state: active, changed since, undone, could not undo.
void fillLedger(FakeFix& model) {
  // Leaves four entries, three of them active. The loopback setting is detected at its applied
  // value and stays active; win-rss was set from "0" to "1" but is detected at "2", so it becomes
  // changed since. The shaper and appPriorities are sessions.
  auto& changes = model.optimization().changes();
  changes.record("win:win-loopback-large-mtu", ChangeKind::persistent, ChangeEntrySource::boost,
                 "Disabled", "Enabled", true, {Json{{"value", "Enabled"}}});
  changes.record("shaper", ChangeKind::session, ChangeEntrySource::shaper);
  changes.record("win:win-rss", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0",
                 true, {Json{{"value", "0"}}});
  changes.reconcile({{"win:win-rss", "2"}, {"win:win-loopback-large-mtu", "Disabled"}});
  // Recorded after the reconcile, and absent from its report in any case, so it stays active.
  changes.record("appPriorities", ChangeKind::session, ChangeEntrySource::appPriorities);
}

TEST(FixScreensTest, ADamagedRecordOfChangesIsSaidToBeUnreadableNotEmpty) {
  // The text stops in the middle of a string, as a write cut short would leave it, so it is no
  // valid JSON.
  const std::string cut = "{\"version\":1,\"entries\":[{\"key\":\"win:win-rss\",\"kind\":\"pers";
  FixHost host("en", [&cut](const std::filesystem::path& folder) {
    std::ofstream(folder / "changes.json", std::ios::binary) << cut;
  });
  host.show(new ChangesList(*host.model, std::nullopt, [] {}, {}));
  // "No changes" would be a false statement here: nothing is known about what was changed, so the
  // empty text must not appear.
  EXPECT_EQ(host.find<StyledText>(QStringLiteral("changes-empty")), nullptr);
  auto* notice = host.find<StyledText>(QStringLiteral("changes-record-unreadable"));
  ASSERT_NE(notice, nullptr);
  const auto& changes = host.model->optimization().changes();
  EXPECT_EQ(changes.fileState(), LedgerFileState::unreadable);
  // The notice has to name the path of the copy that was set aside, or the user could not find the
  // old record.
  EXPECT_TRUE(notice->text().contains(QString::fromStdString(changes.keptAsideCopy().string())))
      << notice->text().toStdString();
}

TEST(FixScreensTest, ARecordOfANewerVersionIsSaidToBeReadOnly) {
  FixHost host("en", [](const std::filesystem::path& folder) {
    // The text is valid JSON with an empty list, so only the version number can bring up the
    // notice.
    std::ofstream(folder / "changes.json", std::ios::binary) << R"({"version":7,"entries":[]})";
  });
  host.show(new ChangesList(*host.model, std::nullopt, [] {}, {}));
  EXPECT_NE(host.find<StyledText>(QStringLiteral("changes-record-newer")), nullptr);
}

TEST(FixScreensTest, ChangesListOrdersNamesAndUndoesEntriesAndBoostTilesShowNeeds) {
  FixHost host;
  fillLedger(*host.model);
  // The second argument names the entry to focus, here the one that was changed since.
  host.show(new ChangesList(*host.model, std::string("win:win-rss"), [] {}, {}));

  // Changed since first, then the active ones, newest first.
  const auto keys = host.rowKeys();
  ASSERT_EQ(keys.size(), 4U);
  // Only the first place is checked by key: the model's clock is not moved between the records, so
  // the three active entries share one time.
  EXPECT_EQ(keys[0], "win:win-rss");
  EXPECT_NE(host.find<StyledText>(QStringLiteral("change-state-win:win-rss")), nullptr);
  const auto strings = appStrings(host.window.get());
  // The loopback setting has a name in the catalogue. win-rss is shown by its id, with the "win:"
  // prefix taken off.
  EXPECT_EQ(changeEntryName(
                *strings, *host.model,
                *host.model->optimization().changes().ledger().find("win:win-loopback-large-mtu")),
            QStringLiteral("Loopback large MTU"));
  EXPECT_EQ(changeEntryName(*strings, *host.model,
                            *host.model->optimization().changes().ledger().find("win:win-rss")),
            QStringLiteral("win-rss"));
  // The focused entry's first action carries the focus.
  EXPECT_NE(host.find<KitButton>(QStringLiteral("change-focus")), nullptr);

  // Undo all counts only what it would put back (the changed-since entry is left alone).
  auto* undoAll = host.find<KitButton>(QStringLiteral("changes-undo-all"));
  ASSERT_NE(undoAll, nullptr);
  // Four entries less the one that was changed since; the number on the button must match what the
  // undo will really touch.
  EXPECT_EQ(undoAll->text(), QStringLiteral("Undo all (3)"));

  // One undo of a session entry goes to its feature and the row turns undone.
  ASSERT_NE(host.find<KitButton>(QStringLiteral("change-undo-shaper")), nullptr);
  // Runs the undo on the controller and not through the button, so the list can learn of it only
  // by the notification.
  runTask(host.model->optimization().changes().undo("shaper"));
  EXPECT_EQ(host.model->optimization().changes().ledger().find("shaper")->status,
            ChangeStatus::undone);
  EXPECT_EQ(host.model->undone, std::vector<std::string>{"shaper"});
  // The list has rebuilt itself by now: an undone entry offers no undo.
  EXPECT_EQ(host.find<KitButton>(QStringLiteral("change-undo-shaper")), nullptr);
  // Every widget the list built belongs to the window once replaced ones are gone: a stray
  // parentless one would never be freed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Looks at all widgets of the application, not only the window's children, since a widget
  // without a parent could not be found from the window. The host's window is the only one allowed
  // to have none.
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->parentWidget() == nullptr && widget != host.window.get()) {
      ADD_FAILURE() << "stray widget " << widget->metaObject()->className() << " "
                    << widget->objectName().toStdString();
    }
  }

  // Boost's tiles in the same window: what each item needs.

  host.model->shaperOn = true;
  // In bits per second: 7,400,000 appears as 7.4 Mbps below. The limit and the running flag are
  // set before the panel is built.
  host.model->limit = 7'400'000;
  host.layout->addWidget(new BoostPanel(*host.model, {}));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // Joins the texts found inside one tile, so a check does not depend on which label carries the
  // words. A missing tile gives an empty text, which fails the checks.
  auto textOf = [&](const char* tile) {
    QStringList out;
    if (auto* w = host.window->findChild<QWidget*>(QString::fromUtf8(tile))) {
      for (auto* child : w->findChildren<QWidget*>()) {
        if (auto* t = dynamic_cast<StyledText*>(child)) out << t->text();
      }
    }
    return out.join(QStringLiteral("|"));
  };
  EXPECT_TRUE(textOf("boost-item-shaper").contains(QStringLiteral("Limiting to 7.4 Mbps")));
  // Follows from the model's isElevated hook, which answers false.
  EXPECT_TRUE(textOf("boost-item-gameMode").contains(QStringLiteral("Needs admin")));
  EXPECT_TRUE(textOf("boost-item-uploadHogs").contains(QStringLiteral("onedrive.exe")));
  EXPECT_NE(host.find<PrimaryAction>(QStringLiteral("boost-now")), nullptr);
  runTask(host.model->optimization().changes().flush());
}

// A checked item that will be skipped carries a grey badge, one that runs a green one, an
// unchecked one an empty circle; what a skipped item needs shows whole in its chip.
TEST(FixScreensTest, ASkippedItemLooksSkippedAndSaysWhatItNeeds) {
  using C = LanternwickColors;
  // Run in three languages because the chip's text varies in length, and the fit of that text is
  // part of what is checked.
  for (const std::string language : {"en", "de", "ru"}) {
    SCOPED_TRACE(language);
    FixHost host(language);
    host.show(new BoostPanel(*host.model, {}, host.window.get()));
    std::set<QString> seen;
    // Walks the controller's own plan, so items added to Boost later are checked without a change
    // here.
    for (const auto& entry : host.model->optimization().boost().plan()) {
      const QString name = QString::fromUtf8(boostItemName(entry.item.id).data());
      auto* mark = host.window->findChild<QAbstractButton*>(QStringLiteral("boost-toggle-") + name);
      if (!mark) continue;  // not shown on this PC
      const BoostBadge badge = boostBadge(entry);
      const QString expected = badge == BoostBadge::runs      ? QStringLiteral("runs")
                               : badge == BoostBadge::skipped ? QStringLiteral("skipped")
                                                              : QStringLiteral("unchecked");
      EXPECT_EQ(mark->property("badge").toString(), expected) << name.toStdString();
      seen.insert(expected);
      // The badge's middle is drawn in its state's colour.
      const QImage drawn = mark->grab().toImage();
      // The point is given in logical pixels, while the grabbed image has device pixels; without
      // the factor a high-resolution screen would be sampled in the wrong place.
      const QColor middle = drawn.pixelColor(QPoint(26, 21) * drawn.devicePixelRatio());
      // An unchecked item is an empty circle, so its middle has no state colour to compare with.
      if (badge != BoostBadge::unchecked) {
        const QColor want = lwColor(badge == BoostBadge::runs ? C::good : C::textMuted);
        // Adds up the differences of the three channels and allows less than 40 in all, which
        // leaves room for blended edges but not for a different state's colour.
        EXPECT_LT(std::abs(middle.red() - want.red()) + std::abs(middle.green() - want.green()) +
                      std::abs(middle.blue() - want.blue()),
                  40)
            << name.toStdString();
      }
      auto* tile = host.window->findChild<QWidget*>(QStringLiteral("boost-item-") + name);
      ASSERT_NE(tile, nullptr);
      if (auto* chip = widgetOf<StyledText>(tile, QStringLiteral("boost-chip"))) {
        EXPECT_FALSE(chip->text().isEmpty());
        EXPECT_TRUE(chip->isVisible());
        // The label must be at least as high as its text needs at this width, or wrapped lines
        // would be cut off.
        EXPECT_GE(chip->height(), chip->heightForWidth(chip->width()))
            << chip->text().toStdString();
        // Maps the chip's right edge into the tile, so a chip that runs out over the side is
        // caught.
        EXPECT_LE(chip->mapTo(tile, QPoint(chip->width(), 0)).x(), tile->width())
            << chip->text().toStdString();
      }
    }
    // Guards against an empty pass: items without a toggle are skipped above, so the loop alone
    // would succeed even if no badge had been looked at.
    EXPECT_TRUE(seen.count(QStringLiteral("runs")));
    EXPECT_TRUE(seen.count(QStringLiteral("skipped")));
    runTask(host.model->optimization().changes().flush());
  }
}

// The item the fix action marked has a full cyan outline, 1.5 px; the Shaper otherwise a faint
// cyan one and the rest the ordinary border, 1 px.
TEST(FixScreensTest, BoostPanelOutlinesTheMarkedItemInFullCyan) {
  using C = LanternwickColors;
  // No mark, a mark on the Shaper, which has an outline of its own, and a mark on an ordinary
  // item.
  const std::optional<BoostItemId> marks[] = {std::nullopt, BoostItemId::shaper,
                                              BoostItemId::gameMode};
  for (const auto& mark : marks) {
    SCOPED_TRACE(mark ? boostItemName(*mark) : std::string_view("none"));
    FixHost host;
    // Set before the panel is built, which reads the mark when it makes its tiles.
    host.model->optimization().boost().focusItem = mark;
    host.show(new BoostPanel(*host.model, {}));
    for (const BoostItemId id :
         {BoostItemId::shaper, BoostItemId::gameMode, BoostItemId::uploadHogs}) {
      const std::string name(boostItemName(id));
      SCOPED_TRACE(name);
      auto* tile = host.find<FrameBox>(QString::fromStdString("boost-item-" + name));
      ASSERT_NE(tile, nullptr);
      ASSERT_TRUE(tile->border().has_value());
      const QColor border = *tile->border();
      // With no mark the optional is empty and equals none of the ids, so this branch is passed
      // over for all three tiles.
      if (mark == id) {
        EXPECT_EQ(border, lwColor(C::accent));
        EXPECT_EQ(tile->borderWidth(), 1.5);
      } else if (id == BoostItemId::shaper) {
        // rgb() leaves the transparency out, so this line compares the hue alone; the next one
        // checks that the outline is less than half opaque.
        EXPECT_EQ(border.rgb(), lwColor(C::accent).rgb());
        EXPECT_LT(border.alpha(), 128);
        EXPECT_EQ(tile->borderWidth(), 1);
      } else {
        EXPECT_EQ(border, lwColor(C::border));
        EXPECT_EQ(tile->borderWidth(), 1);
      }
    }
  }
}

TEST(FixScreensTest, UndoAllAsksFirstListsWhatItLeavesAloneAndCountsTheOutcome) {
  FixHost host;
  fillLedger(*host.model);
  // Both session undos, of the shaper and of appPriorities, will report this failure.
  host.model->sessionUndoFailure = "recovery_pending";
  // An empty widget is enough: the dialog only needs a window that is shown.
  host.show(new QWidget);
  bool done = false;
  // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
  // variable that outlives the run.
  auto flow = [&]() -> QCoro::Task<void> {
    co_await confirmUndoAll(host.window.get(), *host.model, {});
    done = true;
  };
  // Starts the flow, which then waits for the dialog's answer. The result is kept in a variable so
  // the test can go on while it waits.
  auto task = flow();
  ShellDialog* dialog = nullptr;
  // The dialog is looked for again at each poll, as it may appear only after some events have been
  // handled.
  ASSERT_TRUE(test::waitUntil([&] {
    dialog = host.window->findChild<ShellDialog*>();
    return dialog != nullptr;
  }));
  std::vector<QString> texts;
  for (auto* w : dialog->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<StyledText*>(w)) texts.push_back(t->text());
  }
  auto has = [&](const QString& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  EXPECT_TRUE(has(QStringLiteral("These will be put back:")));
  EXPECT_TRUE(has(QStringLiteral("Left alone, because they were changed since:")));
  // win-rss must be named under the changes left alone, since its detected value "2" is not the
  // one that was applied.
  EXPECT_TRUE(has(QStringLiteral("•  win-rss")));
  EXPECT_TRUE(has(QStringLiteral("Windows will ask for administrator permission once.")));
  EXPECT_TRUE(host.model->undone.empty());  // nothing before the answer
  // Gives the dialog's positive answer directly, without a click on its button.
  dialog->answer(true);
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  const auto& ledger = host.model->optimization().changes().ledger();
  // The session undos ran; the one that failed stays on with its reason.
  EXPECT_EQ(ledger.find("appPriorities")->status, ChangeStatus::couldNotUndo);
  // Undo all leaves this entry's state as it was, so it is neither undone nor marked as failed.
  EXPECT_EQ(ledger.find("win:win-rss")->status, ChangeStatus::changedSince);
}

TEST(FixScreensTest, AiSuggestionsOfferApplyOnlyWhenNothingRunsOrBlocksIt) {
  const std::vector<FixHostFixView> fixes{
      {"win-rss", "Receive Side Scaling", "Receive work sits on one core."},
      {"win-eee", "Energy-Efficient Ethernet", "Adds delay on this adapter."}};
  // An id in `applying` stands for a run in progress, and a text in `reason` for a block. Either
  // one has to disable all the Apply buttons.
  struct Case {
    const char* name;
    std::optional<std::string> applying;
    std::optional<std::string> reason;
    QString rssLabel;
    bool enabled;
  };
  for (const auto& c : std::vector<Case>{
           {"idle", std::nullopt, std::nullopt, QStringLiteral("Apply"), true},
           {"one being applied", std::string("win-rss"), std::nullopt,
            QStringLiteral("Applying..."), false},
           {"not offered here", std::nullopt, std::string("Apply is only supported on Windows."),
            QStringLiteral("Apply"), false}}) {
    SCOPED_TRACE(c.name);
    FixHost host;
    std::vector<std::string> applied;
    // Stands in for the real apply and only notes the id, so a click can be checked without
    // changing a setting.
    auto apply = [&applied](std::string id) -> QCoro::Task<void> {
      applied.push_back(std::move(id));
      co_return;
    };
    host.show(new AiSuggestionsBlock(fixes, c.applying, c.reason, apply, host.window.get()));
    auto* rss = host.find<KitButton>(QStringLiteral("fix-ai-apply-win-rss"));
    auto* eee = host.find<KitButton>(QStringLiteral("fix-ai-apply-win-eee"));
    ASSERT_NE(rss, nullptr);
    ASSERT_NE(eee, nullptr);
    // Only the button of the fix being applied changes its label; the other one keeps "Apply" but
    // is disabled as well, so two runs cannot overlap.
    EXPECT_EQ(rss->text(), c.rssLabel);
    EXPECT_EQ(eee->text(), QStringLiteral("Apply"));
    EXPECT_EQ(rss->isEnabled(), c.enabled);
    EXPECT_EQ(eee->isEnabled(), c.enabled);
    EXPECT_EQ(host.find<StyledText>(QStringLiteral("fix-ai-disabled")) != nullptr,
              c.reason.has_value());
    // Clicked in each case, also when disabled: the click must then reach nobody, and the list of
    // applied ids stays empty.
    eee->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied,
              c.enabled ? std::vector<std::string>{"win-eee"} : std::vector<std::string>{});
  }
}

TEST(FixScreensTest, SectionShowsSuggestionsOnlyWithProposalsAndReviewsOpenTheirPages) {
  // The first round has no proposals and goes on to the review pages; the second only checks that
  // the block appears and where.
  for (const bool withFixes : {false, true}) {
    SCOPED_TRACE(withFixes);
    FixHost host;
    std::vector<std::string> opened;
    FixSurfaceActions actions;
    if (withFixes) actions.hostFixes = {{"win-rss", "Receive Side Scaling", "One core is busy."}};
    actions.openSetting = [&opened](const std::string& id) {
      opened.push_back(id);
      // Plays a settings page that Windows fails to open, for this one id.
      return id != "review-captures";
    };
    auto* surface =
        new FixSurface(*host.model, std::move(actions), std::nullopt, host.window.get());
    host.show(surface);
    auto* suggestions = host.find<QWidget>(QStringLiteral("fix-ai-suggestions"));
    EXPECT_EQ(suggestions != nullptr, withFixes);
    auto* changes = host.find<QWidget>(QStringLiteral("fix-changes"));
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(host.find<QWidget>(QStringLiteral("mac-fix-dns")), nullptr);  // macOS only
    if (suggestions) {
      // Compared in window coordinates, as the two blocks need not share a parent.
      EXPECT_LT(suggestions->mapTo(host.window.get(), QPoint(0, 0)).y(),
                changes->mapTo(host.window.get(), QPoint(0, 0)).y());
    }
    if (withFixes) continue;
    // The settings to review sit in Boost's Advanced group, which starts closed.
    EXPECT_EQ(host.find<QWidget>(QStringLiteral("fix-system-reviews")), nullptr);
    auto* advanced = host.find<KitButton>(QStringLiteral("boost-group-advanced"));
    ASSERT_NE(advanced, nullptr);
    advanced->click();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    ASSERT_NE(host.find<QWidget>(QStringLiteral("fix-system-reviews")), nullptr);
    auto* adapters = host.find<KitButton>(QStringLiteral("fix-review-win-game-mode"));
    ASSERT_NE(adapters, nullptr);
    EXPECT_EQ(adapters->text(), QStringLiteral("Open settings"));
    adapters->click();
    // Checked between the two clicks: a page that opened leaves no message, so the bar found later
    // can only come from the second click.
    EXPECT_EQ(host.window->findChild<QWidget*>(QStringLiteral("snack-bar")), nullptr);
    auto* captures = host.find<KitButton>(QStringLiteral("fix-review-review-captures"));
    ASSERT_NE(captures, nullptr);
    captures->click();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // The failed page was asked for too, so the message follows a real attempt.
    EXPECT_EQ(opened, (std::vector<std::string>{"win-game-mode", "review-captures"}));
    auto* bar = host.window->findChild<QWidget*>(QStringLiteral("snack-bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(
        bar->accessibleName().startsWith(QStringLiteral("Could not open Windows Settings.")));
  }
}

// The notice of a request left by an administrator relaunch is in the window's language.
TEST(FixScreensTest, APendingReviewIsSaidInTheWindowsLanguage) {
  // Each row holds the language, the stored intent and the whole sentence. An intent with a name
  // of its own, like ai_fix, is put into the language's words, while "boost" is shown as it
  // stands.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"en", "ai_fix",
       "Ready to review your AI fix request. Return to AI Doctor and review the proposed fix, then "
       "press the "
       "action again. No settings have been changed."},
      {"de", "boost",
       "Bereit, Ihre Anfrage „boost“ zu prüfen. Prüfen Sie das gewählte Profil oder die Sicherung, "
       "und drücken "
       "Sie dann die Aktion erneut. Es wurden keine Einstellungen geändert."},
      {"ru", "ai_fix",
       "Можно проверить ваш запрос «исправление от ИИ». Вернитесь в AI Doctor и проверьте "
       "предложенное "
       "исправление, затем снова нажмите на действие. Никакие настройки не изменены."}};
  for (const auto& [language, intent, sentence] : cases) {
    SCOPED_TRACE(language);
    FixHost host(language);
    // Set before the surface is built, because this setter does not notify.
    host.model->setPendingReview(intent);
    host.show(new FixSurface(*host.model, FixSurfaceActions{}, std::nullopt, host.window.get()));
    auto* notice = host.find<StyledText>(QStringLiteral("fix-pending-review"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text().toStdString(), sentence);
  }
}

// A target glides its panel's top to a tenth of the way down in 220 ms (a jump for less
// motion); "Open App priorities" jumps the adaptive panel's top to the top of the view.
TEST(FixScreensTest, ATargetGlidesIntoPlaceAndAppPrioritiesJumpToTheTop) {
  // Both rounds must end at the same scroll positions; they differ only in how the first one is
  // reached.
  for (const bool lessMotion : {false, true}) {
    SCOPED_TRACE(lessMotion);
    FixHost host;
    host.model->lessMotion = lessMotion;
    host.model->recoveryPending = true;
    fillLedger(*host.model);
    FixSurfaceActions actions;
    actions.adaptiveTrafficPanel = [] {
      auto* panel = new QWidget;
      panel->setObjectName(QStringLiteral("test-adaptive"));
      // A fixed height gives this panel a definite size in the body, so the panels below it get a
      // stable place.
      panel->setFixedHeight(300);
      return panel;
    };
    auto* surface =
        new FixSurface(*host.model, std::move(actions), std::nullopt, host.window.get());
    host.show(surface);
    // Makes the window much lower than the 1400 pixels that show() gave it, so the body overflows
    // and there is something to scroll.
    host.window->resize(1280, 420);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The section's body now shown (a rebuild retires the one before).
    const auto shownBody = [&]() -> QScrollArea* {
      // Only direct children count, so a scroll area nested inside one of the panels is not taken
      // for the section's body.
      for (auto* area :
           surface->findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (area->isVisible()) return area;
      }
      return nullptr;
    };
    surface->setTarget(DesktopTarget::fixChanges());
    QCoreApplication::processEvents();
    // Fetched after the target is set, since that may rebuild the section and put another body in
    // place.
    QScrollArea* body = shownBody();
    ASSERT_NE(body, nullptr);
    QScrollBar* bar = body->verticalScrollBar();
    const auto topOf = [&](const QString& key) {
      QWidget* panel = body->widget()->findChild<QWidget*>(key);
      EXPECT_NE(panel, nullptr) << key.toStdString();
      // Measured against the scrolled content and not the window, so the value stays the same
      // wherever the bar stands.
      return panel ? panel->mapTo(body->widget(), QPoint(0, 0)).y() : -1;
    };
    // The panel's top less a tenth of the visible height, kept within the bar's range. With a top
    // of 900 and a view 400 high the goal is 860; if the bar ends at 700, it is 700.
    const int wanted = std::clamp(
        topOf(QStringLiteral("fix-changes")) - body->viewport()->height() / 10, 0, bar->maximum());
    // A goal of zero would make the test worthless, because a bar that never moved would pass.
    ASSERT_GT(wanted, 0);
    auto* glide = surface->findChild<QPropertyAnimation*>(QStringLiteral("fix-scroll-glide"));
    if (lessMotion) {
      // With less motion no animation object may exist at all; the bar is already in place.
      EXPECT_EQ(glide, nullptr);
    } else {
      ASSERT_NE(glide, nullptr);
      EXPECT_EQ(glide->duration(), 220);
      EXPECT_EQ(glide->endValue().toInt(), wanted);
      // The animation can no longer be found once it has finished. Waiting for that, and not for a
      // fixed time, keeps a slow machine from failing the test.
      ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return surface->findChild<QPropertyAnimation*>(QStringLiteral("fix-scroll-glide")) ==
               nullptr;
      }));
    }
    EXPECT_EQ(bar->value(), wanted);

    // Back to the top, so the jump that follows starts from a known place.
    bar->setValue(0);
    const int adaptiveTop = topOf(QStringLiteral("test-adaptive"));
    // The panel's top must be reachable: if the bar ended before it, the exact comparison below
    // could not hold.
    ASSERT_LE(adaptiveTop, bar->maximum());
    KitButton* open = nullptr;
    for (auto* button :
         body->widget()->findChildren<QWidget*>(QStringLiteral("changes-open-app-priorities"))) {
      // The assignment inside the condition is meant: the loop ends at the first widget that
      // really is a KitButton.
      if ((open = dynamic_cast<KitButton*>(button))) break;
    }
    ASSERT_NE(open, nullptr);
    open->click();
    QCoreApplication::processEvents();
    // Checked after one round of events in both cases, so this move is a jump even where motion is
    // allowed.
    EXPECT_EQ(bar->value(), adaptiveTop);
  }
}

// "Relaunch as administrator" under a failure for lack of rights: a relaunch that did not happen
// says why, in the chosen language.
TEST(FixScreensTest, ARelaunchThatDidNotHappenSaysWhy) {
  struct Case {
    const char* name;
    std::string language;
    bool saveFails;
    QString snack;
  };
  // The model's relaunch fails in all three cases. `saveFails` decides the reason: the selection
  // could not be saved, or the elevated start itself did not happen.
  for (const Case& c :
       {Case{"not saved", "en", true,
             QStringLiteral("Could not save your selection. Lanternwick was not relaunched.")},
        Case{"not saved, German", "de", true,
             QStringLiteral(
                 "Ihre Auswahl konnte nicht gespeichert werden. Lanternwick wurde nicht neu "
                 "gestartet.")},
        Case{"not launched", "en", false,
             QStringLiteral(
                 "Could not relaunch as administrator. Right-click Lanternwick and choose Run "
                 "as administrator.")}}) {
    SCOPED_TRACE(c.name);
    FixHost host(c.language);
    host.model->relaunchSaveFails = c.saveFails;
    // The code for missing administrator rights is what brings the relaunch button up under the
    // failure.
    host.model->failure = FixOperationFailure{std::string("Administrator privileges are required."),
                                              std::string("ERR_NOT_ELEVATED")};
    auto* surface = new FixSurface(*host.model, FixSurfaceActions{}, DesktopTarget::fixChanges(),
                                   host.window.get());
    host.show(surface);
    auto* relaunch = host.find<KitButton>(QStringLiteral("fix-relaunch-elevated"));
    ASSERT_NE(relaunch, nullptr);
    relaunch->click();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // One click makes one request; a second one could mean a second administrator prompt.
    EXPECT_EQ(host.model->relaunches, 1);
    auto* bar = host.window->findChild<QWidget*>(QStringLiteral("snack-bar"));
    ASSERT_NE(bar, nullptr);
    // The message is read from the accessible name, so the check also covers what a screen reader
    // is given.
    EXPECT_EQ(bar->accessibleName(), c.snack);
  }
}

TEST(FixScreensTest, OffWindowsTheNoticeCarriesTheStatusTheOptimisationDetailAndTheCapabilities) {
  FixHost host;
  // Makes the model report Linux, before the surface decides which parts to build.
  host.model->windows = false;
  auto* surface = new FixSurface(*host.model, FixSurfaceActions{}, std::nullopt, host.window.get());
  host.show(surface);
  auto* notice = host.find<QWidget>(QStringLiteral("fix-platform-limited"));
  ASSERT_NE(notice, nullptr);
  auto* status = widgetOf<StatusLine>(notice, QStringLiteral("fix-platform-status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->status(), SurfaceStatus::notMeasured);
  EXPECT_EQ(status->shownText(), QStringLiteral("UNKNOWN"));
  auto* detail = widgetOf<StyledText>(notice, QStringLiteral("fix-platform-detail"));
  ASSERT_NE(detail, nullptr);
  // Linux's own detail, naming the Windows-only parts as unavailable (not the Windows sentence
  // about administrator approval).
  EXPECT_EQ(
      detail->text(),
      QStringLiteral(
          "Boost, the upload limiter, app priorities and connection priority change Windows "
          "settings: on Linux they are not available, and nothing on this computer is changed."));
  // One row per capability of the profile, ticked only where it is available.
  const auto profile = PlatformCapabilities::forTarget(*appStrings(surface), TargetPlatform::linux);
  // The loop below takes its expectations from this profile, so the fixed number makes sure that
  // it is neither empty nor has grown unnoticed.
  ASSERT_EQ(profile.capabilities.size(), 6u);
  for (const auto& state : profile.capabilities) {
    // The row's name carries the capability's number in the enum, so each row is tied to its
    // capability and not to its place in the list.
    auto* line = host.find<QWidget>(
        QStringLiteral("fix-capability-%1").arg(static_cast<int>(state.capability)));
    ASSERT_NE(line, nullptr);
    const bool available = state.availability == CapabilityAvailability::available;
    EXPECT_EQ(line->findChild<QWidget*>(QStringLiteral("fix-capability-available")) != nullptr,
              available);
    // Together with the check above, each row carries exactly one of the two marks.
    EXPECT_EQ(line->findChild<QWidget*>(QStringLiteral("fix-capability-unavailable")) != nullptr,
              !available);
    // The title may be in any of the row's labels, so all of them are searched.
    bool titled = false;
    for (auto* text : widgetsOf<StyledText>(line))
      titled = titled || text->text() == QString::fromStdString(state.title);
    EXPECT_TRUE(titled) << state.title;
  }
  // Looks for part of a sentence only, so the wording around it may change.
  bool supporting = false;
  for (auto* text : widgetsOf<StyledText>(notice)) {
    supporting = supporting || text->text().contains(QStringLiteral("remain available on Linux"));
  }
  EXPECT_TRUE(supporting);
}

TEST(FixScreensTest, AFailedAutomaticRestoreIsAWhatToDoCallout) {
  FixHost host;
  auto& model = *host.model;
  // Makes the connection check after the change fail, which is what sets off the automatic
  // restore.
  model.connectionSurvives = false;
  auto* surface = new FixSurface(model, FixSurfaceActions{}, std::nullopt, host.window.get());
  host.show(surface);
  auto& optimization = model.optimization();
  runTask(optimization.fetchRecommendations());
  // The answer to the detection: the setting reads 0, while the recommendation wants it enabled,
  // so there is something to apply.
  model.runner().then(test::ScriptedStep::answer(0, "0\r\n"));
  runTask(optimization.detectCurrentSettings());
  optimization.recomputeStatus();
  // Written, the connection did not survive, and putting the old value back is refused.
  for (const auto& step :
       {test::ScriptedStep::answer(0, "0\r\n"), test::ScriptedStep::answer(0, ""),
        test::ScriptedStep::answer(0, "1\r\n"), test::ScriptedStep::answer(0, "1\r\n"),
        test::ScriptedStep::answer(1, "", "Access is denied."),
        test::ScriptedStep::answer(0, "1\r\n")}) {
    // The answers are used up in this order, so an extra or missing command in the controller
    // would shift them. The fifth, with exit code 1, is the refusal of the put-back; the last
    // still reads 1, the changed value.
    model.runner().then(step);
  }
  runTask(optimization.optimizeNow(optimization.activeRecommendations(), "boost"));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // Checks both optional values before they are dereferenced below, and that the run really ended
  // in a failed restore.
  ASSERT_TRUE(optimization.lastOutcome() && optimization.lastOutcome()->rollbackFailureMessage);
  auto* callout = host.find<WhatToDoCallout>(QStringLiteral("fix-recovery-callout"));
  ASSERT_NE(callout, nullptr);
  EXPECT_FALSE(callout->muted());
  QStringList texts;
  for (auto* text : widgetsOf<StyledText>(callout)) texts << text->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("SETTINGS MAY STILL BE MODIFIED")))
      << texts.join(QStringLiteral("|")).toStdString();
  const QString body = texts.join(QStringLiteral("\n"));
  EXPECT_TRUE(body.contains(QStringLiteral("the automatic restore also failed")));
  // The refused put-back in the catalogue's words, not the command's English sentence.
  EXPECT_TRUE(body.contains(QStringLiteral("Windows did not accept putting a setting back.")))
      << body.toStdString();
  // The raw message kept with the outcome must not reach the callout, not even next to the
  // translated sentence.
  EXPECT_FALSE(
      body.contains(QString::fromStdString(*optimization.lastOutcome()->rollbackFailureMessage)));
}

// The last failed attempt is said by its timeline code in the window's language; the English
// sentence the timeline keeps beside it is not shown.
TEST(FixScreensTest, TheLastFailureIsSaidInTheLanguageShown) {
  struct Case {
    const char* language;
    const char* code;
    QString text;
  };
  // The expected text depends on the code and the language only; the English sentence given to the
  // model is the same in all three cases.
  for (const auto& c : {
           Case{"en", "ERR_NOT_ELEVATED",
                QStringLiteral("Last attempt failed: Lanternwick is not running as administrator, "
                               "so it did not change these settings.")},
           Case{"de", "ERR_NOT_ELEVATED",
                QStringLiteral("Letzter Versuch fehlgeschlagen: Lanternwick läuft nicht als "
                               "Administrator und hat diese Einstellungen daher nicht geändert.")},
           Case{"ru", "rollback_failed",
                QStringLiteral("Последняя попытка не удалась: Изменения внести не удалось, и "
                               "вернуть ваши настройки тоже не получилось.")},
       }) {
    SCOPED_TRACE(c.language);
    FixHost host(c.language);
    // The text beside the code is deliberately unlike the expected ones, so a screen that showed
    // it would be noticed.
    host.model->failure = FixOperationFailure{
        std::string("Automatic restore also failed: Access is denied."), std::string(c.code)};
    auto* surface = new FixSurface(*host.model, FixSurfaceActions{}, DesktopTarget::fixChanges(),
                                   host.window.get());
    host.show(surface);
    auto* failure = host.find<StyledText>(QStringLiteral("fix-last-failure"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(), c.text);
    EXPECT_FALSE(failure->text().contains(QStringLiteral("Access is denied")));
  }
}

TEST(FixScreensTest, MacosFixPanelShowsReviewProposalAndOutcome) {
  FixHost host;
  auto* dns = new MacosFixPanel(*host.model, MacosFixKind::dns, host.window.get());
  auto* connection = new MacosFixPanel(*host.model, MacosFixKind::connection, host.window.get());
  // Each call adds its panel to the same window, so both are shown together.
  host.show(dns);
  host.show(connection);
  auto lines = [&](QWidget* panel) {
    // Collects only the labels with this name; notes such as "no proposal" or a failure have other
    // names and do not count as lines.
    QStringList out;
    for (auto* text : widgetsOf<StyledText>(panel, QStringLiteral("mac-fix-line")))
      out << text->text();
    return out;
  };
  auto applyOf = [](QWidget* panel) {
    return widgetOf<KitButton>(panel, QStringLiteral("mac-fix-apply"));
  };

  MacosFixReview automatic{MacosFixKind::dns, "Automatic", "Wi-Fi", "MISSING",
                           "1.1.1.1 1.0.0.1", 23.4,        {}};
  dns->setState(automatic, std::nullopt, false);
  // 23.4 ms is shown rounded to 23. There is a proposal and no outcome yet, so the panel shows the
  // proposal and offers Apply.
  EXPECT_EQ(lines(dns), (QStringList{QStringLiteral("Wi-Fi: Automatic DNS"),
                                     QStringLiteral("Proposed DNS servers: 1.1.1.1 1.0.0.1"),
                                     QStringLiteral("Before: 23 ms")}));
  ASSERT_NE(applyOf(dns), nullptr);
  EXPECT_TRUE(applyOf(dns)->isEnabled());

  // The fastest link is the one in use: nothing to apply.
  MacosFixReview fastest{MacosFixKind::connection,
                         "Automatic",
                         "",
                         R"(["Wi-Fi"])",
                         std::nullopt,
                         12.0,
                         {{"en0", 12.0, "Wi-Fi"}, {"en1", 30.0, "USB LAN"}}};
  connection->setState(fastest, std::nullopt, false);
  // Wi-Fi at 12 ms is already in use and faster than USB LAN at 30 ms, so the panel lists both and
  // says that it proposes nothing.
  EXPECT_EQ(lines(connection),
            (QStringList{QStringLiteral("Wi-Fi: 12 ms"), QStringLiteral("USB LAN: 30 ms"),
                         QStringLiteral("Before: 12 ms")}));
  EXPECT_NE(widgetOf<StyledText>(connection, QStringLiteral("mac-fix-no-proposal")), nullptr);
  EXPECT_EQ(applyOf(connection), nullptr);

  // Applied: before and after instead of the proposal, and no Apply until the next Measure.
  dns->setState(automatic, MacosFixOutcome{std::nullopt, 11.6, 23.4}, false);
  // The outcome holds the later reading first: 11.6 becomes "After: 12 ms" and 23.4 "Before: 23
  // ms". The proposal line is gone because it has been carried out.
  EXPECT_EQ(lines(dns),
            (QStringList{QStringLiteral("Wi-Fi: Automatic DNS"), QStringLiteral("Before: 23 ms"),
                         QStringLiteral("After: 12 ms")}));
  EXPECT_EQ(applyOf(dns), nullptr);

  // Off macOS the controller refuses the measurement: the panel says the step failed.
  auto* measure = widgetOf<KitButton>(dns, QStringLiteral("mac-fix-measure"));
  ASSERT_NE(measure, nullptr);
  measure->click();
  ASSERT_TRUE(test::waitUntil(
      [&] { return widgetOf<StyledText>(dns, QStringLiteral("mac-fix-failed")) != nullptr; }));
  // The failed measurement adds its message but keeps the three lines of the last result.
  EXPECT_EQ(lines(dns).size(), 3);
}

// The texts of the result box, top to bottom.
std::vector<std::string> boostResultTexts(QWidget* box) {
  // Pairs each text with its height in the box; buttons are put in brackets so the expected lists
  // can tell them from labels.
  std::vector<std::pair<int, QString>> found;
  for (auto* w : box->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<StyledText*>(w); t && !t->text().isEmpty()) {
      found.emplace_back(t->mapTo(box, QPoint(0, 0)).y(), t->text());
    }
    if (auto* b = dynamic_cast<KitButton*>(w))
      found.emplace_back(b->mapTo(box, QPoint(0, 0)).y(),
                         QStringLiteral("[") + b->text() + QStringLiteral("]"));
  }
  // Only the height is compared and the sort is stable, so widgets on one line keep the order in
  // which they were found, as with the two buttons side by side.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.second.toStdString());
  return out;
}

// Builds a reading from the idle and the loaded delay. The lag shown is the difference: 20 idle
// and 100 loaded give +80 ms.
UploadLagReading boostReading(double idle, double loaded) {
  UploadLagReading r;
  r.idleMs = idle;
  r.loadedMs = loaded;
  return r;
}

TEST(FixScreensTest, BoostResultBoxSaysWhatTheRunDid) {
  struct Case {
    const char* name;
    BoostRun run;
    std::vector<std::string> lines;  // empty: no box at all
  };
  BoostRun measured;
  // The lag falls from 80 to 30 ms, which the box calls a real improvement.
  measured.before = boostReading(20, 100);
  measured.after = boostReading(20, 50);
  BoostRun unmeasured;
  unmeasured.applied = {BoostItemId::gameMode};
  // The helper stopped: the only item failed, so nothing may be called applied.
  BoostRun nothingApplied;
  nothingApplied.failed = {{BoostItemId::shaper, "Could not connect to Lanternwick Helper."}};
  BoostRun automatic;
  // An automatic run with no reading, no failure and nothing skipped has nothing to tell, so no
  // box is made.
  automatic.automatic = true;
  BoostRun notHelped;
  // A drop from 40 to 30 ms counts as normal variation. Because the Shaper was on, the box also
  // offers to turn it off and points to the router guide.
  notHelped.shaperOn = true;
  notHelped.before = boostReading(20, 60);
  notHelped.after = boostReading(20, 50);
  BoostRun failed = measured;
  // The names in the box do not follow this order: Flow Control is listed first. The text that
  // starts with the code not_applied is not repeated as a line, while the command's own failure
  // is.
  failed.failed = {{BoostItemId::sendOffload, "not_applied: send offload"},
                   {BoostItemId::flowControl, "Set-NetAdapterAdvancedProperty failed"}};
  BoostRun threeTexts;
  threeTexts.automatic = true;
  // All three items are named, but only the first two failure texts are shown.
  threeTexts.failed = {{BoostItemId::quickSend, "first"},
                       {BoostItemId::bbr2, "second"},
                       {BoostItemId::spreadLoad, "third"}};
  BoostRun needsAdmin;
  needsAdmin.automatic = true;
  // Two items lack administrator rights and one lacks the helper. The button says "2 more",
  // because a relaunch would not bring the helper.
  needsAdmin.skipped = {{BoostItemId::gameMode, BoostSkipReason::needsAdmin},
                        {BoostItemId::quickSend, BoostSkipReason::needsAdmin},
                        {BoostItemId::shaper, BoostSkipReason::needsHelper}};
  const std::vector<Case> cases = {
      {"before and after",
       measured,
       {"Last Boost", "Upload lag: +80 ms before, +30 ms after (same check).",
        "A real improvement."}},
      {"no readings",
       unmeasured,
       {"Last Boost",
        "Couldn't measure upload lag (no reply from the test). The changes were still applied."}},
      {"no readings and nothing applied",
       nothingApplied,
       {"Last Boost", "Couldn't measure upload lag (no reply from the test). Nothing was changed.",
        "Didn't apply: Shaper.", "Could not connect to Lanternwick Helper."}},
      {"no readings of an automatic run", automatic, {}},
      {"the Shaper did not help",
       notHelped,
       {"Last Boost", "Upload lag: +40 ms before, +30 ms after (same check).",
        "Within normal test-to-test variation.",
        "The Shaper didn't cut your upload lag here. The lag may come from downloads or another "
        "device, which a "
        "limit on your router fixes.",
        "[Turn the Shaper off]", "[Router guide]"}},
      {"failed items",
       failed,
       {"Last Boost", "Upload lag: +80 ms before, +30 ms after (same check).",
        "A real improvement.", "Didn't apply: Flow Control, Send Offload.",
        "Set-NetAdapterAdvancedProperty failed"}},
      {"three failure texts",
       threeTexts,
       {"Last Boost", "Didn't apply: Quick Send, BBR2, Spread Load.", "first", "second"}},
      {"skipped for rights", needsAdmin, {"Last Boost", "[Relaunch as admin for 2 more]"}},
  };
  // One window serves all the cases, so each box has to be deleted before the next one is shown.
  FixHost host;
  const auto strings = appStrings(host.window.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pressed;
    BoostResultActions actions;
    actions.turnOffShaper = [&] { pressed.push_back("off"); };
    actions.openRouterGuide = [&] { pressed.push_back("guide"); };
    actions.relaunchForMore = [&] { pressed.push_back("relaunch"); };
    // The box comes back without a parent, or as null when there is nothing to say. show() puts it
    // into the window's layout.
    QWidget* box = boostResultBox(*strings, c.run, actions);
    if (c.lines.empty()) {
      // No lines expected means that there must be no box, not an empty one.
      EXPECT_EQ(box, nullptr);
      continue;
    }
    ASSERT_NE(box, nullptr);
    host.show(box);
    EXPECT_EQ(boostResultTexts(box), c.lines);
    if (auto* failedLine = widgetOf<StyledText>(box, QStringLiteral("boost-failed-items"))) {
      EXPECT_EQ(failedLine->style().color, lwColor(LanternwickColors::bad));
    }
    // Presses every button that the box offers, so an extra one would show up in the list of
    // calls.
    for (auto* button : widgetsOf<KitButton>(box)) {
      EXPECT_TRUE(button->isEnabled());
      button->click();
    }
    // The expected calls are chosen by the case's name, so renaming a case in the table means
    // changing it here too.
    const std::vector<std::string> expected =
        std::string(c.name) == "the Shaper did not help" ? std::vector<std::string>{"off", "guide"}
        : std::string(c.name) == "skipped for rights"    ? std::vector<std::string>{"relaunch"}
                                                         : std::vector<std::string>{};
    EXPECT_EQ(pressed, expected);
    // Takes the box out of the window, and with it the actions that refer to this round's
    // `pressed`.
    delete box;
  }
}

// The helper's fixed failure texts are shown in the screen's language, like the rest of the box.
TEST(FixScreensTest, BoostFailureTextsOfTheHelperFollowTheLanguage) {
  // The window stays English while the German texts are passed in, so the box must use the texts
  // it is given and not the window's language.
  FixHost host;
  BoostRun run;
  run.failed = {{BoostItemId::shaper, "Could not connect to Lanternwick Helper."}};
  const auto german = lookupAppLocalizations({"de", "", ""});
  QWidget* box = boostResultBox(*german, run, {});
  ASSERT_NE(box, nullptr);
  host.show(box);
  const auto lines = boostResultTexts(box);
  EXPECT_NE(std::find(lines.begin(), lines.end(), german->helperErrorUnreachable()), lines.end());
  // The only item failed and there was no reading, so the box must say that nothing was applied.
  EXPECT_NE(std::find(lines.begin(), lines.end(), german->boostNoMeasurementNothingApplied()),
            lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Could not connect to Lanternwick Helper."),
            lines.end());
  delete box;
}

// A Boost item's failure that carries its code (a refusal of Lanternwick Helper, a settings run
// that was put back) is said by the code in the window's language, never by the English sentence
// beside it.
TEST(FixScreensTest, BoostFailuresWithACodeAreSaidInTheLanguageShown) {
  // `line` is the expected sentence, or null when it is taken from the language's own catalogue
  // instead.
  struct Case {
    const char* language;
    BoostItemId item;
    const char* failure;
    const char* line;
  };
  for (const auto& c : {
           Case{"de", BoostItemId::shaper,
                "not_confirmed: Bad state: Windows did not confirm the policy, so it is not in "
                "place.",
                "Windows hat die Änderung nicht bestätigt, sie ist daher nicht wirksam."},
           Case{"ru", BoostItemId::shaper,
                "helper_off: Lanternwick Helper is turned off in Settings.", nullptr},
           Case{"ru", BoostItemId::quietUpdates,
                "optimize_rolled_back: Applying settings failed: Access is denied.",
                "Изменения внести не удалось, поэтому ваши настройки остались прежними."},
       }) {
    SCOPED_TRACE(std::string(c.language) + " " + c.failure);
    FixHost host;
    BoostRun run;
    // The code is the part before the first colon; the sentence after it may contain colons of its
    // own, as "Bad state:" does.
    run.failed = {{c.item, c.failure}};
    const auto strings = lookupAppLocalizations({c.language, "", ""});
    QWidget* box = boostResultBox(*strings, run, {});
    ASSERT_NE(box, nullptr);
    host.show(box);
    const auto lines = boostResultTexts(box);
    // A null line is used by the helper_off case alone, so the text for a helper that is turned
    // off is the right fallback.
    const std::string expected = c.line ? std::string(c.line) : strings->helperErrorTurnedOff();
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    // Searches each line for parts of the three English sentences, since one might be attached to
    // a translated line and not stand alone.
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("Windows did not confirm"), std::string::npos) << line;
      EXPECT_EQ(line.find("Applying settings failed"), std::string::npos) << line;
      EXPECT_EQ(line.find("turned off in Settings"), std::string::npos) << line;
    }
    delete box;
  }
}

// A run over the real Boost controller without administrator rights or a reading: the panel's
// box says it could not measure and offers the relaunch for the tweaks it skipped, which goes
// through the administrator step before the run.
TEST(FixScreensTest, ARunWithoutRightsOffersTheRelaunchThroughThePermissionStep) {
  FixHost host;
  std::vector<std::string> intents;
  int runs = 0;
  FixSurfaceActions actions;
  // Agrees to each request and notes its intent, which shows that the step was asked before the
  // run.
  actions.permission = [&intents](QWidget*, std::string intent) -> QCoro::Task<bool> {
    intents.push_back(intent);
    co_return true;
  };
  // Only counts the call. The real run is started on the controller below, so this counter can
  // rise only through the relaunch button.
  actions.runBoost = [&runs]() -> QCoro::Task<void> {
    ++runs;
    co_return;
  };
  auto* surface = new FixSurface(*host.model, std::move(actions), std::nullopt, host.window.get());
  host.show(surface);
  // Before a run there must be no box, so the one found later belongs to the run.
  EXPECT_EQ(host.find<QWidget>(QStringLiteral("boost-result-box")), nullptr);
  runTask(host.model->optimization().boost().run());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  ASSERT_NE(host.find<QWidget>(QStringLiteral("boost-result-box")), nullptr);
  EXPECT_NE(host.find<StyledText>(QStringLiteral("boost-result-no-measurement")), nullptr);
  auto* relaunch = host.find<KitButton>(QStringLiteral("boost-relaunch-for-more"));
  ASSERT_NE(relaunch, nullptr);
  // Only the beginning is compared, because the number depends on how many items in the plan need
  // administrator rights.
  EXPECT_TRUE(relaunch->text().startsWith(QStringLiteral("Relaunch as admin for ")));
  relaunch->click();
  // The click starts a chain that asks for permission and then runs, so the test waits for the end
  // of it before it reads the intents.
  ASSERT_TRUE(test::waitUntil([&] { return runs == 1; }));
  EXPECT_EQ(intents, std::vector<std::string>{"boost"});
}

// Each tile explains itself; the Shaper's and Upload Hogs' settings buttons open the limiter's
// settings, and are unavailable where nobody supplies that screen.
TEST(FixScreensTest, BoostTilesExplainThemselvesAndLeadToTheShaperSettings) {
  FixHost host;
  std::vector<QWidget*> opened;
  BoostPanelActions actions;
  // Notes the widget that it is handed; two entries at the end mean that both buttons reached it.
  actions.shaperSettings = [&opened](QWidget* context) -> QCoro::Task<void> {
    opened.push_back(context);
    co_return;
  };
  auto* panel = new BoostPanel(*host.model, actions);
  host.show(panel);
  auto* info = host.find<KitButton>(QStringLiteral("boost-info-gameMode"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->toolTip(), QStringLiteral("What this does"));
  info->click();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  auto* dialog = host.window->findChild<ShellDialog*>(QStringLiteral("boost-explain-dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<StyledText*>(QStringLiteral("dialog-title"))->text(),
            QStringLiteral("Game Mode"));
  EXPECT_TRUE(widgetOf<StyledText>(dialog, QStringLiteral("boost-explain-text"))
                  ->text()
                  .startsWith(QStringLiteral("Turns on Windows Game Mode")));
  ASSERT_NE(dialog->button(QStringLiteral("boost-explain-dismiss")), nullptr);
  // Checked after the ASSERT above, as the button is dereferenced here.
  EXPECT_EQ(dialog->button(QStringLiteral("boost-explain-dismiss"))->text(),
            QStringLiteral("Dismiss"));
  dialog->button(QStringLiteral("boost-explain-dismiss"))->click();

  EXPECT_EQ(host.find<KitButton>(QStringLiteral("boost-settings-gameMode")), nullptr);  // a tweak
  for (const char* name : {"boost-settings-shaper", "boost-settings-uploadHogs"}) {
    auto* settings = host.find<KitButton>(QString::fromUtf8(name));
    ASSERT_NE(settings, nullptr) << name;
    EXPECT_EQ(settings->toolTip(), QStringLiteral("Shaper settings"));
    settings->click();
  }
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  // One call from the Shaper's button and one from Upload Hogs': both lead to the same settings.
  EXPECT_EQ(opened.size(), 2U);

  // Without the screen the buttons show as unavailable.
  auto* bare = new BoostPanel(*host.model, {});
  // The second panel joins the first in one window, so the names now occur twice; the next lookup
  // therefore searches below `bare` only.
  host.layout->addWidget(bare);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  auto* unavailable = widgetOf<KitButton>(bare, QStringLiteral("boost-settings-shaper"));
  ASSERT_NE(unavailable, nullptr);
  // The button stays visible but disabled, so a missing settings screen does not end in a click
  // that does nothing.
  EXPECT_FALSE(unavailable->isEnabled());
}

// A tap on a tile toggles it; a long press explains it and changes nothing.
TEST(FixScreensTest, ATapTogglesATileAndALongPressExplainsIt) {
  FixHost host;
  auto* panel = new BoostPanel(*host.model, {}, host.window.get());
  host.show(panel);
  // Asks the controller's plan anew each time, so the test sees the stored choice and not what a
  // tile happens to show.
  auto checkedOf = [&](BoostItemId id) {
    for (const auto& entry : host.model->optimization().boost().plan()) {
      if (entry.item.id == id) return entry.checked;
    }
    return false;
  };
  // Looked up again for each use: a toggle can rebuild the panel, and a kept pointer would then
  // refer to a deleted tile.
  auto tileOf = [&] { return host.find<FrameBox>(QStringLiteral("boost-item-steadyEthernet")); };
  ASSERT_NE(tileOf(), nullptr);
  const bool before = checkedOf(BoostItemId::steadyEthernet);
  // Long press: the explanation, no toggle.
  QTest::mousePress(tileOf(), Qt::LeftButton, {}, QPoint(150, 40));
  // The button is still held down here, so the explanation must come from the length of the press
  // and not from the release.
  ASSERT_TRUE(test::waitUntil([&] {
    return host.window->findChild<ShellDialog*>(QStringLiteral("boost-explain-dialog")) != nullptr;
  }));
  // The release that ends a long press must not count as a tap, which the next check confirms.
  QTest::mouseRelease(tileOf(), Qt::LeftButton, {}, QPoint(150, 40));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(checkedOf(BoostItemId::steadyEthernet), before);
  // Closed before the tap, so the dialog does not cover the tile.
  host.window->findChild<ShellDialog*>(QStringLiteral("boost-explain-dialog"))->dismiss();
  // Tap: toggled.
  QTest::mouseClick(tileOf(), Qt::LeftButton, {}, QPoint(150, 40));
  ASSERT_TRUE(test::waitUntil([&] { return checkedOf(BoostItemId::steadyEthernet) != before; }));
  EXPECT_EQ(tileOf()->accessibleName(), QStringLiteral("Steady Ethernet"));
}

// With no app in the always-limit list, Upload Hogs says "Pick apps first", and that leads to
// the Shaper's settings.
TEST(FixScreensTest, PickAppsFirstLeadsToTheShaperSettings) {
  FixHost host;
  // Emptied before the panel is built, since the list of capped apps decides between the chip and
  // this button.
  host.model->capped.clear();
  int opened = 0;
  BoostPanelActions actions;
  actions.shaperSettings = [&opened](QWidget*) -> QCoro::Task<void> {
    ++opened;
    co_return;
  };
  host.show(new BoostPanel(*host.model, actions));
  auto* pick = host.find<KitButton>(QStringLiteral("boost-pick-apps"));
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->text(), QStringLiteral("Pick apps first"));
  pick->click();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(opened, 1);
}

// The limiter's megabits follow the window's language: a comma in German.
TEST(FixScreensTest, TheLimitIsWrittenInTheLanguagesNumberFormat) {
  // Both texts come from the same limit, so the only differences are the words and the decimal
  // sign.
  for (const auto& [language, shaperName, chip] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"en", "Shaper (upload limit) · Limiting upload to 7.4 Mbps", "Limiting to 7.4 Mbps"},
           {"de", "Shaper (Upload-Limit) · Upload auf 7,4 Mbps begrenzt",
            "Begrenzt auf 7,4 Mbps"}}) {
    SCOPED_TRACE(language);
    FixHost host(language);
    host.model->shaperOn = true;
    host.model->limit = 7'400'000;
    // The changes list names the Shaper from its ledger entry, so there has to be one for
    // changeEntryName to work on.
    host.model->optimization().changes().record("shaper", ChangeKind::session,
                                                ChangeEntrySource::shaper);
    host.show(new BoostPanel(*host.model, {}, host.window.get()));
    const auto strings = appStrings(host.window.get());
    // The name carries the limit that holds now, read from the model; the entry itself was
    // recorded without any value.
    EXPECT_EQ(changeEntryName(*strings, *host.model,
                              *host.model->optimization().changes().ledger().find("shaper"))
                  .toStdString(),
              shaperName);
    auto* tile = host.window->findChild<QWidget*>(QStringLiteral("boost-item-shaper"));
    ASSERT_NE(tile, nullptr);
    auto* line = widgetOf<StyledText>(tile, QStringLiteral("boost-chip"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), chip);
    runTask(host.model->optimization().changes().flush());
  }
}

// ---- Screenshots, on request.

TEST(FixScreenshots, EnglishGermanAndRussianWideAndCompact) {
  // Without this variable the test is skipped, so an ordinary run writes no pictures.
  const char* out = std::getenv("LANTERNWICK_FIX_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "LANTERNWICK_FIX_SCREENSHOTS names no folder";
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  // Creates the folder together with any missing parents, as saving a picture does not create
  // folders.
  QDir().mkpath(QString::fromUtf8(out));
  for (const std::string language : {"en", "de", "ru"}) {
    for (const int width : {1600, 900}) {
      FixHost host(language);
      // 900 gives the compact layout and 1600 the wide one.
      host.model->compact = width < 1000;
      host.model->shaperOn = true;
      host.model->limit = 7'400'000;
      // Set so the pictures also show the failure line with its relaunch button.
      host.model->failure = FixOperationFailure{
          std::string("Administrator privileges are required."), std::string("ERR_NOT_ELEVATED")};
      fillLedger(*host.model);
      FixSurfaceActions actions;
      actions.hostFixes = {
          {"win-rss", "Receive Side Scaling", "Receive work sits on one processor core."},
          {"win-eee", "Energy-Efficient Ethernet", "Power saving on this adapter adds delay."}};
      // These actions do nothing. They are supplied so their buttons appear as available in the
      // pictures.
      actions.applyHostFix = [](std::string) -> QCoro::Task<void> { co_return; };
      actions.openSetting = [](const std::string&) { return true; };
      actions.shaperSettings = [](QWidget*) -> QCoro::Task<void> { co_return; };
      actions.runBoost = []() -> QCoro::Task<void> { co_return; };
      actions.adaptiveTrafficPanel = [] {
        auto* placeholder = new QWidget;
        placeholder->setFixedHeight(1);
        return placeholder;
      };
      auto* surface = new FixSurface(*host.model, std::move(actions), DesktopTarget::fixChanges(),
                                     host.window.get());
      host.layout->setContentsMargins(0, 0, 0, 0);
      host.show(surface, width);
      const QString tag =
          QString::fromStdString(language) + QStringLiteral("-") + QString::number(width);
      // The whole section, top (Boost) and bottom (changes).
      auto* body = surface->findChild<QScrollArea*>();
      ASSERT_NE(body, nullptr);
      // Lower than the 1400 pixels of show(), so the body has to scroll and the top and bottom
      // become two pictures.
      host.window->resize(width, 900);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      // The target set above leads to the changes, so the bar is put back to show Boost first.
      body->verticalScrollBar()->setValue(0);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      // save() returns false when the file cannot be written, which makes the test fail instead of
      // leaving a picture out silently.
      EXPECT_TRUE(host.window->grab().save(QString::fromUtf8(out) + QStringLiteral("/fix-boost-") +
                                           tag + QStringLiteral(".png")));
      body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_TRUE(host.window->grab().save(
          QString::fromUtf8(out) + QStringLiteral("/fix-changes-") + tag + QStringLiteral(".png")));
      // What a run without rights or a reading leaves in the result box, and an item explained.
      runTask(host.model->optimization().boost().run());
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      if (QWidget* box = surface->findChild<QWidget*>(QStringLiteral("boost-result-box"))) {
        // Scrolls just far enough for the box to be seen, with 40 pixels of space above or below
        // it.
        body->ensureWidgetVisible(box, 0, 40);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(host.window->grab().save(QString::fromUtf8(out) +
                                             QStringLiteral("/fix-result-") + tag +
                                             QStringLiteral(".png")));
      } else {
        // A run without rights has skipped items to report, so a missing box is an error and not
        // just a picture less.
        ADD_FAILURE() << "no result box";
      }
      body->verticalScrollBar()->setValue(0);
      if (auto* info = widgetOf<KitButton>(surface, QStringLiteral("boost-info-shaper")))
        info->click();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_TRUE(host.window->grab().save(
          QString::fromUtf8(out) + QStringLiteral("/fix-explain-") + tag + QStringLiteral(".png")));
      // Closes the explanation again, so it does not lie over the next picture.
      if (auto* dialog =
              host.window->findChild<ShellDialog*>(QStringLiteral("boost-explain-dialog"))) {
        dialog->dismiss();
      }
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      // The settings to review, inside the opened Advanced group.
      if (auto* advanced = widgetOf<KitButton>(surface, QStringLiteral("boost-group-advanced")))
        advanced->click();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      QWidget* reviews = surface->findChild<QWidget*>(QStringLiteral("fix-system-reviews"));
      // The reviews exist only once the Advanced group is open, so this also checks that the click
      // above worked.
      ASSERT_NE(reviews, nullptr);
      body->ensureWidgetVisible(reviews, 0, 40);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_TRUE(host.window->grab().save(
          QString::fromUtf8(out) + QStringLiteral("/fix-reviews-") + tag + QStringLiteral(".png")));
    }
    // Off Windows: the notice with its status line, the detail and the capability list.
    for (const int width : {1280, 720}) {
      FixHost host(language);
      host.model->windows = false;
      host.model->compact = width < 1000;
      auto* surface =
          new FixSurface(*host.model, FixSurfaceActions{}, std::nullopt, host.window.get());
      host.layout->setContentsMargins(0, 0, 0, 0);
      host.show(surface, width);
      host.window->resize(width, 900);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      const QString tag =
          QString::fromStdString(language) + QStringLiteral("-") + QString::number(width);
      // The language and width in the tag keep the six pictures of this kind from overwriting one
      // another.
      EXPECT_TRUE(host.window->grab().save(QString::fromUtf8(out) +
                                           QStringLiteral("/fix-other-platform-") + tag +
                                           QStringLiteral(".png")));
    }
  }
}

}  // namespace
}  // namespace lanternwick
