// The three traffic-control panels over fake view models: what they show and what their
// controls call. With LANTERNWICK_TRAFFIC_SCREENSHOTS naming a folder (and
// LANTERNWICK_SCREENSHOT_FONTS the font files) they are also written as PNGs, English and
// German, wide and compact.
#include "app/core/signal_wait.h"
#include "app/features/traffic_control/ui/adaptive_traffic_panel.h"
#include "app/features/traffic_control/ui/connection_priority_panel.h"
#include "app/features/traffic_control/ui/traffic_panel_support.h"
#include "app/features/traffic_control/ui/upload_limit_section.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace lanternwick {
namespace {

using test::runTask;

// Stands in for the limiter and is its own change source. A test writes state directly and then
// calls changed() to make the section read it again; calls made by the section's controls come
// back through the overrides and are recorded in calls or written into state.
class FakeUploadLimiter : public UploadLimiterViewModel, public ChangeNotifier {
 public:
  UploadLimiterState uploadLimiterState() const override { return state; }
  ChangeSource& uploadLimiterChanges() override { return *this; }
  // Records the wish only and leaves state.running as the test set it, so a click on the switch
  // does not by itself change what the section shows.
  QCoro::Task<void> setUploadShaperEnabled(bool on) override {
    calls.push_back(on ? "on" : "off");
    co_return;
  }
  // Works as a round trip: the new settings replace the old ones first and the listeners are told
  // after, so a section that rebuilds on the notification already reads the new values. In the
  // other order it would redraw the old ones.
  void updateUploadLimitSettings(UploadLimitSettings s) override {
    state.settings = std::move(s);
    notifyListeners();
  }
  void pauseUploadLimiter(std::chrono::seconds d) override {
    // The duration is written in whole seconds, so a pause of one hour is recorded as
    // "pause:3600".
    calls.push_back("pause:" + std::to_string(d.count()));
  }
  void resumeUploadLimiter() override { calls.push_back("resume"); }
  QCoro::Task<std::optional<std::vector<SeenProgram>>> inspectUploadTraffic() override {
    // The gate is looked at once, when the call is made. An idle timer gives the answer straight
    // away; a running one suspends the coroutine until its timeout. A test that wants to see the
    // waiting state must therefore start the gate before it opens the dialog.
    if (inspectGate.isActive()) {
      SignalWait answered(std::chrono::milliseconds(-1));
      answered.wakeOn(&inspectGate, &QTimer::timeout);
      co_await answered;
    }
    // A member is copied by co_return, not moved from, so seen keeps its value and a second
    // inspection gives the same answer. It stays nullopt unless the test fills it.
    co_return seen;
  }
  QCoro::Task<void> refreshHelperStatus() override {
    calls.push_back("refresh");
    co_return;
  }
  QCoro::Task<void> startHelper() override { co_return; }
  void changed() { notifyListeners(); }

  // Public on purpose: tests change single fields and then call changed(). A write without that
  // call reaches no listener.
  UploadLimiterState state;
  std::optional<std::vector<SeenProgram>> seen;
  std::vector<std::string> calls;
  QTimer inspectGate;  // while active, the helper has not answered
};

// The same pattern for adaptive traffic: one object is both view model and change source, and
// state is what the panel reads. Starting, stopping and measuring leave state alone, so a session
// begins or ends only when a test sets the fields.
class FakeAdaptive : public AdaptiveTrafficViewModel, public ChangeNotifier {
 public:
  AdaptiveTrafficState adaptiveTrafficState() const override { return state; }
  ChangeSource& adaptiveTrafficChanges() override { return *this; }
  void configureAdaptiveTraffic(const AdaptiveTrafficController::Configuration& c) override {
    // Both parts of the configuration are optional, and an absent one leaves the stored value as
    // it was. Listeners are told once, after both have been applied, so they do not see half of a
    // change.
    if (c.rules) state.rules = *c.rules;
    if (c.automatic) state.automatic = *c.automatic;
    notifyListeners();
  }
  void useAdaptiveDefaults() override {}
  void clearAdaptiveMeasurements() override {}
  // The name is ignored, so every game has the same samples. This and savedBeforeFor share one
  // list, while afterFor returns during.
  std::vector<UsageMeasurement> beforeFor(const std::string&) const override { return before; }
  std::vector<UsageMeasurement> savedBeforeFor(const std::string&) const override { return before; }
  std::vector<UsageMeasurement> afterFor(const std::string&) const override { return during; }
  QCoro::Task<void> startAdaptiveTraffic() override {
    ++starts;
    co_return;
  }
  QCoro::Task<void> stopAdaptiveTraffic() override { co_return; }
  QCoro::Task<void> measureAdaptiveTraffic() override { co_return; }

  void notifyListenersForTest() { notifyListeners(); }
  AdaptiveTrafficState state;
  std::vector<UsageMeasurement> before;
  std::vector<UsageMeasurement> during;
  int starts = 0;
};

// Fake for the connection panel. Comparing and restoring finish at once without touching state, so
// progress, verdict and undo appear only as the test sets them.
class FakePriority : public ConnectionPriorityViewModel, public ChangeNotifier {
 public:
  ConnectionPriorityState connectionPriorityState() const override { return state; }
  ChangeSource& connectionPriorityChanges() override { return *this; }
  QCoro::Task<void> compareConnections() override { co_return; }
  // The link is taken by value, so the coroutine holds its own copy. Only the name is kept, and
  // changedMetrics is not filled: a test that wants the applied state sets it itself.
  QCoro::Task<void> preferConnection(NetworkLink link) override {
    preferred = link.name;
    co_return;
  }
  QCoro::Task<void> restoreConnectionPriority() override { co_return; }
  void notifyListenersForTest() { notifyListeners(); }
  ConnectionPriorityState state;
  std::string preferred;
};

// A window with the catalogue of one language for the panel under test.
struct ScreenHost {
  // The language is selected, and runTask has finished, before the window exists, so a panel added
  // later does not start in another language and change under the test. The tests declare their
  // model before the host: the host is destroyed first and takes the panel with it while the model
  // that panel refers to is still alive.
  explicit ScreenHost(const std::string& language) {
    preference = std::make_unique<LanguagePreference>(dir.path());
    runTask(preference->select(language));
    window = std::make_unique<QWidget>();
    new AppLocaleScope(*preference, window.get());
    layout = new QVBoxLayout(window.get());
  }
  // Searches the whole tree under the window and returns the first widget with that name that is a
  // T or derives from it; widgets of the same name but another type are passed over. Null means
  // there is none, which the tests use to prove absence. A notification or click can rebuild a
  // panel, so look a widget up again afterwards rather than keep the old pointer.
  template <typename T>
  T* find(const QString& name) const {
    // The kit's widgets carry no meta-object of their own: look up by name, then cast.
    for (auto* w : window->findChildren<QWidget*>(name)) {
      if (auto* t = dynamic_cast<T*>(w)) return t;
    }
    return nullptr;
  }
  // The order of these members matters. They are destroyed from the bottom up: the window goes
  // first with its panel and locale scope, then the preference the scope was built on, and last
  // the folder the preference was given.
  test::TempDir dir;
  std::unique_ptr<LanguagePreference> preference;
  std::unique_ptr<QWidget> window;
  QVBoxLayout* layout;
};

// Collects the text of each StyledText below root, not of root itself. It does not ask
// isVisible(), which would be false for everything in the tests that never show their window.
std::vector<QString> visibleTexts(QWidget* root) {
  std::vector<QString> out;
  for (auto* w : root->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<StyledText*>(w)) out.push_back(t->text());
  }
  return out;
}

// Looks for the needle inside one text at a time, so a phrase that the panel splits over two
// labels is not found.
bool showsText(QWidget* root, const QString& needle) {
  for (const auto& t : visibleTexts(root)) {
    if (t.contains(needle)) return true;
  }
  return false;
}

// The common starting point for a running limit. The idle ping and the floor are left at their
// defaults, which the tests rely on: the status shows a dash for the idle value, and the floor
// slider begins at 40%.
UploadLimiterState limitedState() {
  UploadLimiterState st;
  UploadLimitSettings::Values v;
  v.enabled = true;
  v.neverLimit = {"obs64.exe", "steam.exe"};
  v.alwaysLimit = {"onedrive.exe"};
  st.settings = UploadLimitSettings(v);
  st.running = true;
  // Chosen to show rounding: 9,960,000 bits per second are 9.96 Mbps, shown as 10.0 with the zero
  // kept. In the same way the ping of 23.6 below is shown as 24 ms.
  st.limitBps = 9'960'000;
  st.lastRttMs = 23.6;
  st.exempted = {"game.exe", "lanternwick.exe"};
  st.capped = {"onedrive.exe"};
  return st;
}

// The traffic panels' figures with decimals follow the language's form, as the other screens do.
TEST(TrafficPanelFigures, DecimalsInTheLanguagesForm) {
  // A default-constructed QLocale is a copy of the current default, kept so it can be put back at
  // the end. The checks between are EXPECT, not ASSERT, so a failed one does not skip the restore
  // and leave later tests with a foreign number format.
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // 4.25 is exact in binary and so a true tie between 4.2 and 4.3; the expected result pins
  // rounding upwards. The next check shows that a larger time, 42.4, loses its decimal altogether.
  EXPECT_EQ(priorityTime(4.25), QStringLiteral("4,3 ms"));
  EXPECT_EQ(priorityTime(42.4), QStringLiteral("42 ms"));
  // The argument is in bits per second: 2,500,000 divided by a million gives 2.5. The unit is not
  // part of the returned text.
  EXPECT_EQ(trafficMbps(2.5e6), QStringLiteral("2,5"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(priorityTime(4.25), QStringLiteral("4.3 ms"));
  EXPECT_EQ(trafficMbps(2.5e6), QStringLiteral("2.5"));
  QLocale::setDefault(previous);
}

TEST(UploadLimitSectionScreen, ShowsTheLimitAndSaysItExcludesTrafficPriorities) {
  FakeUploadLimiter model;
  ScreenHost host("en");
  model.state = limitedState();
  auto* section = new UploadLimitSection(model);
  host.layout->addWidget(section);
  // The figures come from limitedState: 9.96 Mbps becomes 10.0, 23.6 ms becomes 24, and the idle
  // ping that was never set becomes a dash. The programs outside the limit are the exempted ones,
  // not the neverLimit names of the settings.
  EXPECT_EQ(
      host.find<StyledText>(QStringLiteral("shaper-status"))->text(),
      QStringLiteral("Upload limited to 10.0 Mbps. Ping 24 ms (idle — ms). Outside the limit: "
                     "game.exe, lanternwick.exe."));
  EXPECT_TRUE(host.find<StyledText>(QStringLiteral("shaper-excludes-priorities"))
                  ->text()
                  .contains(QStringLiteral("traffic priorities cannot start")));
  // The same label has two wordings. While priorities are not active it says they cannot start;
  // once they are, it speaks of the session's end. The text is read right after changed(), without
  // running the event loop, so the section has to update within that call.
  model.state.trafficPrioritiesActive = true;
  model.changed();
  EXPECT_TRUE(host.find<StyledText>(QStringLiteral("shaper-excludes-priorities"))
                  ->text()
                  .contains(QStringLiteral("session ends")));
  model.state.error = "Could not connect to Lanternwick Helper.";
  model.state.errorCode = "not_running";
  model.changed();
  // A missing helper is not reported on the error line, even though both the sentence and the code
  // are set.
  EXPECT_EQ(host.find<StyledText>(QStringLiteral("shaper-error")), nullptr);
}

// The helper's refusal of the limit is said by its code in the window's language, never the
// helper's English sentence.
TEST(UploadLimitSectionScreen, AHelperRefusalIsSaidByItsCodeInTheLanguageShown) {
  struct Case {
    const char* language;
    const char* code;
    const char* text;
  };
  for (const auto& c : {
           Case{"en", "not_confirmed",
                "Windows did not confirm the change, so it is not in place."},
           Case{"de", "not_confirmed",
                "Windows hat die Änderung nicht bestätigt, sie ist daher nicht wirksam."},
           Case{"ru", "windows_refused", "Windows отклонила изменение."},
           Case{"de", "lease_lost",
                "Die Verbindung zu Lanternwick Helper ging verloren, daher wurde das Upload-Limit "
                "aufgehoben."},
       }) {
    SCOPED_TRACE(std::string(c.language) + " " + c.code);
    FakeUploadLimiter model;
    ScreenHost host(c.language);
    model.state = limitedState();
    // This sentence differs from every expected text, the English one included, so a match proves
    // that the code chose the words and the sentence was not passed through.
    model.state.error = "Bad state: Windows did not confirm the policy, so it is not in place.";
    model.state.errorCode = c.code;
    auto* section = new UploadLimitSection(model);
    host.layout->addWidget(section);
    auto* error = host.find<StyledText>(QStringLiteral("shaper-error"));
    // Stops here when the label is missing, because the next line would dereference null. The
    // trace above then tells which language and code were being tried.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QString::fromUtf8(c.text));
  }
}

TEST(UploadLimitSectionScreen, SpeaksTheWindowsLanguage) {
  FakeUploadLimiter model;
  model.state = limitedState();
  ScreenHost host("de");
  host.layout->addWidget(new UploadLimitSection(model));
  // The decimal comma in 10,0 shows that the number format follows the chosen language along with
  // the words.
  EXPECT_EQ(
      host.find<StyledText>(QStringLiteral("shaper-status"))->text(),
      QStringLiteral("Upload auf 10,0 Mbps begrenzt. Ping 24 ms (Leerlauf — ms). Außerhalb des "
                     "Limits: game.exe, lanternwick.exe."));
}

TEST(UploadLimitSectionScreen, AddingANameValidatesItAndMovesItBetweenLists) {
  FakeUploadLimiter model;
  ScreenHost host("en");
  model.state = limitedState();
  auto* section = new UploadLimitSection(model);
  host.layout->addWidget(section);
  // The name fields belong to the settings block, so it is opened before they are looked up.
  section->setSettingsExpanded(true);
  auto* always = host.find<QLineEdit>(QStringLiteral("field-always-limit"));
  ASSERT_NE(always, nullptr);
  // Typed without extension and with a capital, the name is stored as steam.exe. That name was in
  // the never-limit list, so it has to leave it: always becomes onedrive.exe and steam.exe, never
  // keeps only obs64.exe. A program is not to stand in both lists.
  always->setText(QStringLiteral("Steam"));
  // Emitting the signal takes the place of pressing Enter, so the field needs neither focus nor a
  // shown window.
  Q_EMIT always->returnPressed();
  EXPECT_EQ(model.state.settings.alwaysLimit(), (ExecutableNameSet{"onedrive.exe", "steam.exe"}));
  EXPECT_EQ(model.state.settings.neverLimit(), ExecutableNameSet{"obs64.exe"});
  // None of these is a plain file name: a full path, a relative path, one with quotes and
  // semicolons, and one with a dollar sign and brackets. Each must be turned down with the same
  // message.
  for (const char* bad : {"C:\\Games\\x.exe", "../x", "x';calc;'", "a$(b)"}) {
    // Looked up anew in each round, since the entry before may have rebuilt the section and its
    // fields.
    auto* field = host.find<QLineEdit>(QStringLiteral("field-never-limit"));
    field->setText(QString::fromUtf8(bad));
    Q_EMIT field->returnPressed();
    ASSERT_NE(host.find<StyledText>(QStringLiteral("error-never-limit")), nullptr) << bad;
    EXPECT_EQ(host.find<StyledText>(QStringLiteral("error-never-limit"))->text(),
              QStringLiteral("Enter an executable name such as game.exe."));
    // The refused text stays in the field so the user can correct it instead of typing it again.
    EXPECT_EQ(host.find<QLineEdit>(QStringLiteral("field-never-limit"))->text(),
              QString::fromUtf8(bad));
  }
  // After four refusals the list is still what the move of steam.exe left behind, so no refused
  // name got in, not even in a shortened form.
  EXPECT_EQ(model.state.settings.neverLimit(), ExecutableNameSet{"obs64.exe"});
}

// The floor slider stands on steps of five from 20 to 80, shows its value above the thumb and
// hands the chosen floor to the limiter.
TEST(UploadLimitSectionScreen, TheFloorSliderStepsByFiveAndLabelsItsThumb) {
  FakeUploadLimiter model;
  ScreenHost host("en");
  model.state = limitedState();
  auto* section = new UploadLimitSection(model);
  host.layout->addWidget(section);
  // The window gets a real size and is shown because the last check reads painted pixels.
  host.window->resize(700, 900);
  host.window->show();
  section->setSettingsExpanded(true);
  auto* slider = host.find<QSlider>(QStringLiteral("shaper-floor"));
  ASSERT_NE(slider, nullptr);
  // The slider counts steps, not percent: from 20 to 80 by fives is 60 / 5 = 12 steps. Position p
  // above the minimum means 20 + 5 * p percent.
  EXPECT_EQ(slider->maximum() - slider->minimum(), 12);
  EXPECT_EQ(host.find<StyledText>(QStringLiteral("shaper-floor-label"))->text(),
            QStringLiteral("Never limit below 40% of my upload speed"));
  // The default floor of 40% is step (40 - 20) / 5 = 4.
  EXPECT_EQ(slider->value(), slider->minimum() + 4);
  // Dragged to 45% and let go.
  slider->setSliderDown(true);
  // One step further is 20 + 5 * 5 = 45%. Since the slider is marked as held down, this counts as
  // dragging and must not reach the model yet; otherwise the settings would be written for each
  // step the thumb passes.
  slider->setSliderPosition(slider->minimum() + 5);
  EXPECT_EQ(model.state.settings.floorPercent(), 40);  // nothing while the thumb is held
  slider->setSliderDown(false);
  // Releasing the thumb hands the value over; the event loop runs once so that any work queued by
  // the release is done before the result is read.
  QCoreApplication::processEvents();
  // The limiter gets it, and the rebuilt slider stands there.
  EXPECT_EQ(model.state.settings.floorPercent(), 45);
  // The new settings notify the section, which rebuilds itself, so the earlier pointer must not be
  // used any more.
  slider = host.find<QSlider>(QStringLiteral("shaper-floor"));
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->value(), slider->minimum() + 5);
  // The thumb's label is painted over the slider: it shows on the grabbed picture.
  const QImage picture = slider->grab().toImage();
  bool accent = false;
  // Only the top 18 pixel rows are searched, the space above the thumb where the label stands. The
  // colour must match exactly, so blended edge pixels do not count. The loop tests accent as well
  // because break leaves only the inner loop.
  for (int y = 0; y < 18 && !accent; ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (picture.pixelColor(x, y) == lwColor(LanternwickColors::accent)) {
        accent = true;
        break;
      }
    }
  }
  EXPECT_TRUE(accent);
}

// Paused until five past three in the afternoon: the time on the 24-hour clock in every
// language, and only "Resume" in the button row.
TEST(UploadLimitSectionScreen, APauseShowsItsEndOnTheTwentyFourHourClock) {
  // Tomorrow rather than today, so the end of the pause lies ahead at whatever hour the test runs.
  // With today's date the pause would already be over in the evening. The expected text holds the
  // time alone, without the date.
  const QDateTime local(QDate::currentDate().addDays(1), QTime(15, 5));
  const DateTime until = DateTime::local(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch())));
  for (const auto& [language, text] : std::vector<std::pair<std::string, QString>>{
           {"en", QStringLiteral("Paused until 15:05. No limits are applied.")},
           {"de", QStringLiteral("Pausiert bis 15:05. Es werden keine Limits angewendet.")}}) {
    SCOPED_TRACE(language);
    FakeUploadLimiter model;
    model.state = limitedState();
    // Fresh values replace the settings only. The state still says the limiter is running with a
    // limit, so the test also shows that a pause wins over the running limit in the status line.
    UploadLimitSettings::Values v;
    v.enabled = true;
    v.pausedUntil = until;
    model.state.settings = UploadLimitSettings(v);
    ScreenHost host(language);
    auto* section = new UploadLimitSection(model, {}, host.window.get());
    host.layout->addWidget(section);
    section->setSettingsExpanded(true);
    EXPECT_EQ(host.find<StyledText>(QStringLiteral("shaper-status"))->text(), text);
    EXPECT_NE(host.find<KitButton>(QStringLiteral("shaper-resume")), nullptr);
    // The buttons for starting a pause give way to the resume button while one is in force.
    EXPECT_EQ(host.find<KitButton>(QStringLiteral("shaper-pause-1h")), nullptr);
  }
}

// The helper download is the window's flow: unavailable without one, busy while it runs.
TEST(UploadLimitSectionScreen, DownloadAndVerifyRunsTheWindowsFlowOnce) {
  FakeUploadLimiter model;
  // These fields together describe a Windows machine where the helper was asked, gave no answer
  // and has no service installed. That is the state in which the section offers the download.
  model.state.windows = true;
  model.state.helperStatusKnown = true;
  model.state.helperAnswered = false;
  model.state.helperServiceState = HelperServiceState::missing;
  model.state.error = "Could not connect to Lanternwick Helper.";
  model.state.errorCode = "not_running";
  ScreenHost host("en");
  // Built without a download flow: the button is still there, so the user sees what is needed, but
  // it cannot be pressed.
  auto* bare = new UploadLimitSection(model);
  host.layout->addWidget(bare);
  auto* unavailable = host.find<KitButton>(QStringLiteral("shaper-helper-download"));
  ASSERT_NE(unavailable, nullptr);
  EXPECT_EQ(unavailable->text(), QStringLiteral("Download and verify"));
  EXPECT_FALSE(unavailable->isEnabled());
  EXPECT_EQ(host.find<StyledText>(QStringLiteral("shaper-error")), nullptr);
  // Removed before the second section is added. Both use the same object names, and find() would
  // return the button of the first one.
  delete bare;

  QTimer gate;
  gate.setSingleShot(true);
  // An hour is far longer than the test runs, so the flow stays busy until the gate is restarted
  // with zero further down.
  gate.start(std::chrono::hours(1));
  std::vector<QWidget*> contexts;
  // The lambda is itself a coroutine. Its captures live in the lambda object, not in the
  // coroutine's frame, so the callable has to outlive a running flow, and gate and contexts must
  // outlive it too.
  auto* section = new UploadLimitSection(model, [&](QWidget* context) -> QCoro::Task<void> {
    contexts.push_back(context);
    SignalWait released(std::chrono::milliseconds(-1));
    released.wakeOn(&gate, &QTimer::timeout);
    co_await released;
  });
  host.layout->addWidget(section);
  auto* button = host.find<KitButton>(QStringLiteral("shaper-helper-download"));
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled());
  button->click();
  QCoreApplication::processEvents();
  // The flow was started once and was given the section itself as its context.
  EXPECT_EQ(contexts, std::vector<QWidget*>{section});
  button = host.find<KitButton>(QStringLiteral("shaper-helper-download"));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());  // busy
  gate.start(0);
  // The button is looked up in every round, because finishing the flow may rebuild the section and
  // replace it.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* again = host.find<KitButton>(QStringLiteral("shaper-helper-download"));
    return again && again->isEnabled();
  }));
  // Still one entry: neither the rebuild nor the end of the flow started it a second time.
  EXPECT_EQ(contexts.size(), 1u);
}

// What the helper sees: a spinner while it is asked, then the programs with their rates in the
// window's number format, in a dialog 560 wide.
TEST(UploadLimitSectionScreen, TheSeenDialogWaitsWithASpinnerAndSpeaksTheLocale) {
  FakeUploadLimiter model;
  SeenProgram program;
  program.traffic.name = "onedrive.exe";
  // 1,250,000 bytes are 10,000,000 bits; over 10 seconds that is 1 Mbps, which German writes as
  // 1,0.
  program.traffic.upBytes = 1'250'000;
  program.traffic.downBytes = 0;
  program.traffic.seconds = 10;
  program.trafficClass = TrafficClass::backgroundUpload;
  model.seen = std::vector<SeenProgram>{program};
  ScreenHost host("de");
  host.window->resize(1000, 800);
  host.window->show();
  auto* section = new UploadLimitSection(model);
  host.layout->addWidget(section);
  model.inspectGate.setSingleShot(true);
  // Started before the dialog opens, since the fake checks the gate only when it is asked. Started
  // later, the table would come at once and the spinner could not be observed.
  model.inspectGate.start(std::chrono::hours(1));
  section->showSeenDialog();
  auto* dialog = host.window->findChild<ShellDialog*>(QStringLiteral("shaper-see-dialog"));
  ASSERT_NE(dialog, nullptr);
  auto* waiting = dialog->findChild<QWidget*>(QStringLiteral("shaper-see-waiting"));
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->height(), 120);
  EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("shaper-see-table")), nullptr);
  // Restarting with zero makes the timer fire on the next turn of the event loop, and the
  // suspended inspection then returns its programs.
  model.inspectGate.start(0);
  ASSERT_TRUE(test::waitUntil(
      [&] { return dialog->findChild<QWidget*>(QStringLiteral("shaper-see-table")) != nullptr; }));
  const auto texts = visibleTexts(dialog);
  EXPECT_NE(std::find(texts.begin(), texts.end(), QStringLiteral("↑ 1,0")), texts.end());
  auto* content = dialog->findChild<QWidget*>(QStringLiteral("shaper-see-content"));
  ASSERT_NE(content, nullptr);
  // The window is 1000 wide, so it is the dialog's own limit of 560 that holds the content back.
  // The lower bound catches a dialog that shrinks to the width of its few short texts.
  EXPECT_LE(content->width(), 560);
  EXPECT_GE(content->width(), 400);
}

// The dialog grows to what the helper saw: with 1, 5 or 45 programs every row shows whole,
// none on top of another, the first 30 of them, scrolling where the window is too short.
TEST(UploadLimitSectionScreen, TheSeenDialogGrowsAndScrollsItsRows) {
  struct Case {
    int programs;
    int windowHeight;
  };
  // The cases vary one thing at a time: few rows with ample room, the same five rows in a low
  // window, and more programs than are listed in a middling and a tall window.
  for (const Case c : {Case{1, 800}, Case{5, 800}, Case{5, 420}, Case{45, 800}, Case{45, 1400}}) {
    SCOPED_TRACE(std::to_string(c.programs) + " programs, window " +
                 std::to_string(c.windowHeight));
    FakeUploadLimiter model;
    std::vector<SeenProgram> programs;
    for (int i = 0; i < c.programs; ++i) {
      SeenProgram program;
      program.traffic.name = "program-" + std::to_string(i) + ".exe";
      // Each program sends 1,000 bytes less than the one before, so no two are equal. The last of
      // 45 still has 1,000,000 - 44 * 1,000 = 956,000.
      program.traffic.upBytes = 1'000'000 - i * 1000;
      program.traffic.seconds = 10;
      program.trafficClass = TrafficClass::backgroundUpload;
      programs.push_back(program);
    }
    model.seen = programs;
    ScreenHost host("en");
    host.window->resize(1000, c.windowHeight);
    host.window->show();
    auto* section = new UploadLimitSection(model);
    host.layout->addWidget(section);
    section->showSeenDialog();
    auto* dialog = host.window->findChild<ShellDialog*>(QStringLiteral("shaper-see-dialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
      return dialog->findChild<QWidget*>(QStringLiteral("shaper-see-table")) != nullptr;
    }));
    // The table exists as soon as waitUntil returns, but its layout may still have events pending.
    // These rounds let the geometry settle before it is measured.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    auto* table = dialog->findChild<QWidget*>(QStringLiteral("shaper-see-table"));
    auto* grid = qobject_cast<QGridLayout*>(table->layout());
    ASSERT_NE(grid, nullptr);
    // At most 30 programs are listed, so 45 give 30 rows and 5 give 5.
    const int rows = std::min(c.programs, 30);
    ASSERT_EQ(grid->rowCount(), rows);
    // Holds the first pixel below the previous row. Starting at -1 lets the first row begin at 0,
    // and each later one must begin at or below the end of the row before.
    int bottom = -1;
    for (int r = 0; r < rows; ++r) {
      QWidget* name = grid->itemAtPosition(r, 0)->widget();
      EXPECT_GE(name->height(), name->sizeHint().height()) << "row " << r;
      EXPECT_GE(name->y(), bottom) << "row " << r << " overlaps the one above";
      bottom = name->y() + name->height();
    }
    auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("shaper-see-scroll"));
    ASSERT_NE(scroll, nullptr);
    // At least one whole row shows, and every row can be scrolled to.
    EXPECT_GE(scroll->viewport()->height(), grid->itemAtPosition(0, 0)->widget()->height());
    // The scroll range must be exactly the part of the table that does not fit: a table of 900 in
    // a viewport of 300 needs 600, and one that fits needs 0. A smaller range would leave the last
    // rows out of reach.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(),
              std::max(0, table->height() - scroll->viewport()->height()));
    if (c.programs <= 5 && c.windowHeight >= 800) {
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "a few rows need no scrolling";
    }
    // The dialog's card stays inside the window.
    QWidget* card =
        dialog->findChild<QWidget*>(QStringLiteral("shaper-see-content"))->parentWidget();
    // QRect::bottom() is y + height - 1, so a card that ends exactly on the window's lower edge
    // still passes.
    EXPECT_LE(card->geometry().bottom(), host.window->height());
    EXPECT_GE(card->geometry().top(), 0);
  }
}

TEST(AdaptiveTrafficPanelScreen, LocksConfigurationDuringASessionAndNamesTheLimiterConflict) {
  FakeAdaptive model;
  ScreenHost host("en");
  model.state.rules = {{"game.exe", UsageProfile::gaming, true}};
  // A recovery that is still pending blocks starting and measuring although no session is active.
  // Stopping stays possible.
  model.state.recoveryPending = true;
  auto* panel = new AdaptiveTrafficPanel(model);
  host.layout->addWidget(panel);
  EXPECT_FALSE(host.find<KitButton>(QStringLiteral("adaptive-start"))->isEnabled());
  EXPECT_FALSE(host.find<KitButton>(QStringLiteral("adaptive-measure"))->isEnabled());
  EXPECT_TRUE(host.find<KitButton>(QStringLiteral("adaptive-stop"))->isEnabled());
  EXPECT_NE(host.find<StyledText>(QStringLiteral("adaptive-recovery")), nullptr);

  // Next state: a session is active but no game has been named, which gives the waiting line, and
  // the running upload limiter gives the line about the conflict.
  model.state.recoveryPending = false;
  model.state.active = true;
  model.state.uploadLimiterRunning = true;
  model.notifyListenersForTest();
  EXPECT_FALSE(host.find<KitButton>(QStringLiteral("adaptive-add"))->isEnabled());
  EXPECT_NE(host.find<StyledText>(QStringLiteral("adaptive-waiting")), nullptr);
  EXPECT_NE(host.find<StyledText>(QStringLiteral("adaptive-shaper-excludes")), nullptr);

  model.state.active = false;
  // The session is over, yet adding stays off: with 32 rules the list is full. The entries may be
  // identical, as it is their number that matters here.
  model.state.rules.assign(32, {"x.exe", UsageProfile::gaming, true});
  model.notifyListenersForTest();
  EXPECT_FALSE(host.find<KitButton>(QStringLiteral("adaptive-add"))->isEnabled());
}

TEST(AdaptiveTrafficPanelScreen, TheVlanExplanationOpensAndStaysOpenAcrossRebuilds) {
  FakeAdaptive model;
  ScreenHost host("en");
  auto* panel = new AdaptiveTrafficPanel(model);
  host.layout->addWidget(panel);
  const QString help = QStringLiteral("VLAN");
  // Closed at first: only the heading, no explanation.
  auto* heading = host.find<KitButton>(QStringLiteral("adaptive-vlan"));
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(host.find<StyledText>(QStringLiteral("adaptive-vlan-help")), nullptr);
  heading->click();
  // The click may rebuild the panel through the event loop, so the explanation is looked for only
  // after it has run.
  QCoreApplication::processEvents();
  auto* shown = host.find<StyledText>(QStringLiteral("adaptive-vlan-help"));
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->text().contains(help));
  // A change of the model rebuilds the panel; the block stays open.
  model.notifyListenersForTest();
  ASSERT_NE(host.find<StyledText>(QStringLiteral("adaptive-vlan-help")), nullptr);
  // The heading is fetched again, because the rebuild may have replaced the button found earlier.
  host.find<KitButton>(QStringLiteral("adaptive-vlan"))->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(host.find<StyledText>(QStringLiteral("adaptive-vlan-help")), nullptr);
}

// Builds a comparison of two connections with Ethernet in use. The numbers 7 and 9 tell the links
// apart; a later test uses 9 to refer to Wi-Fi.
ConnectionPriorityResult twoLinks(PriorityVerdict verdict) {
  NetworkLink eth{7, "Ethernet", false, "192.0.2.2", 25, 0, true};
  NetworkLink wifi{9, "Wi-Fi", true, "192.0.2.3", 35, 0, true};
  ConnectionPriorityResult r;
  r.verdict = verdict;
  // Four attempts, one of them without an answer, which the panel shows as 1/4. Of the three
  // answers 9.96, 12.4 and 31.0 the middle one is 12.4, and the test expects 12 ms.
  LinkMeasurement a{eth, {12.4, 9.96, std::nullopt, 31.0}};
  LinkMeasurement b{wifi, {8.4, 9.1}};
  r.measurements = {a, b};
  r.inUse = a;
  // A better link is set only for a recommended switch; with any other verdict better stays empty.
  if (verdict == PriorityVerdict::switchRecommended) r.better = b;
  return r;
}

TEST(ConnectionPriorityPanelScreen, ShowsProgressVerdictAndMeasurements) {
  FakePriority model;
  ScreenHost host("en");
  model.state.result = twoLinks(PriorityVerdict::switchRecommended);
  model.state.comparing = true;
  model.state.progress = 0.4375;
  model.state.helperAvailable = true;
  auto* panel = new ConnectionPriorityPanel(model, false);
  host.layout->addWidget(panel);
  auto* compare = host.find<KitButton>(QStringLiteral("priority-compare"));
  // While a comparison runs, neither a second one nor a switch based on the earlier result can be
  // started. The old result stays on show meanwhile.
  EXPECT_FALSE(compare->isEnabled());
  EXPECT_FALSE(host.find<KitButton>(QStringLiteral("priority-prefer"))->isEnabled());
  EXPECT_TRUE(showsText(host.window.get(), QStringLiteral("12 ms")));
  EXPECT_TRUE(showsText(host.window.get(), QStringLiteral("1/4")));
  EXPECT_TRUE(showsText(host.window.get(), QStringLiteral("Ethernet (in use)")));

  model.state.comparing = false;
  model.state.helperAvailable = false;
  model.notifyListenersForTest();
  // Without the helper the switch button is gone, not just disabled, and a line saying that the
  // helper is needed appears.
  EXPECT_EQ(host.find<KitButton>(QStringLiteral("priority-prefer")), nullptr);
  EXPECT_NE(host.find<StyledText>(QStringLiteral("priority-needs-helper")), nullptr);

  model.state.helperAvailable = true;
  // 9 is the number twoLinks gives to Wi-Fi, the recommended link. The recommendation is thus
  // already in force, so the panel offers undoing it instead of applying it again.
  model.state.changedMetrics = {9};
  model.state.links = {model.state.result->measurements[0].link,
                       model.state.result->measurements[1].link};
  model.notifyListenersForTest();
  EXPECT_EQ(host.find<KitButton>(QStringLiteral("priority-prefer")), nullptr);
  EXPECT_NE(host.find<KitButton>(QStringLiteral("priority-undo")), nullptr);
  EXPECT_NE(host.find<StyledText>(QStringLiteral("priority-applied")), nullptr);
}

// A refusal from the helper is said in the window's language by its code; a helper that gave
// no code (or one this program does not know) is quoted.
TEST(ConnectionPriorityPanelScreen, TheHelpersRefusalIsSaidInTheWindowsLanguage) {
  struct Case {
    const char* language;
    std::optional<std::string> code;
    const char* shown;
  };
  // The helper's own English sentence, the same in every case. It may appear only where the code
  // is absent or unknown; the last two cases expect it unchanged even in a German and a Russian
  // window.
  const std::string sentence = "That adapter is no longer present.";
  const Case cases[] = {
      {"en", "adapter_missing", "That connection is no longer there. Compare again."},
      {"de", "adapter_missing",
       "Diese Verbindung ist nicht mehr vorhanden. Vergleichen Sie erneut."},
      {"ru", "not_running", "Lanternwick Helper не запущен, поэтому приоритет не изменён."},
      {"en", "not_allowed",
       "Lanternwick Helper takes changes only from the Lanternwick it was installed with. Start "
       "Lanternwick from its installed folder and try again."},
      {"de", "not_allowed",
       "Lanternwick Helper nimmt Änderungen nur von dem Lanternwick an, mit dem er installiert "
       "wurde. Starten Sie Lanternwick aus seinem Installationsordner und versuchen Sie es "
       "erneut."},
      {"ru", "not_allowed",
       "Lanternwick Helper принимает изменения только от той копии Lanternwick, с которой он был "
       "установлен. Запустите Lanternwick из папки установки и попробуйте ещё раз."},
      {"de", std::nullopt, "That adapter is no longer present."},
      {"ru", "some_future_code", "That adapter is no longer present."},
  };
  for (const auto& c : cases) {
    FakePriority model;
    ScreenHost host(c.language);
    model.state.error = sentence;
    model.state.errorCode = c.code;
    host.layout->addWidget(new ConnectionPriorityPanel(model, false));
    auto* error = host.find<StyledText>(QStringLiteral("priority-error"));
    // Ends the whole test when the label is missing, since the next line reads its text.
    ASSERT_NE(error, nullptr) << c.language;
    EXPECT_EQ(error->text(), QString::fromUtf8(c.shown))
        << c.language << " " << c.code.value_or("-");
  }
}

// ---- Screenshots, on request.

UsageMeasurement screenshotSample(double idle, double loaded, int minutesAgo) {
  // All samples share method, network, interface and location and differ only in time and latency,
  // so the measurements before and during a session are alike in everything but the figures to be
  // compared.
  UsageMeasurement m;
  m.method = "load:10:16:true";
  m.result.timestamp =
      DateTime::local(std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo));
  m.result.idleLatencyMs = idle;
  m.result.loadedLatencyUpMs = loaded;
  m.result.jitterMs = 2.1;
  m.result.downloadMbps = 240;
  m.result.uploadMbps = 38;
  m.result.context.networkFingerprint = "home";
  m.result.context.interfaceType = "ethernet";
  m.result.context.colo = "FRA";
  return m;
}

// Puts the panel in a scroll area, sizes the window to it and saves a picture. The scroll area
// takes ownership of the panel and the window's layout that of the scroll area, so pass a panel
// without another owner and use a new host for each picture.
void shoot(QWidget* panel, ScreenHost& host, int width, const QString& path) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setWidget(panel);
  scroll->setFrameShape(QFrame::NoFrame);
  host.layout->setContentsMargins(24, 24, 24, 24);
  host.layout->addWidget(scroll);
  host.window->resize(width, 900);
  host.window->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // Measured only after the panel has been laid out at the wanted width, since wrapped text makes
  // its height depend on that. The 48 are the margins of 24 above and below. A panel of 1200 gives
  // a window of 1248; one of 2500 is cut to 2000, and one of 300 is raised to 400.
  const int height = std::min(2000, panel->sizeHint().height() + 48);
  host.window->resize(width, std::max(400, height));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(host.window->grab().save(path)) << path.toStdString();
}

TEST(TrafficControlScreenshots, EnglishAndGermanWideAndCompact) {
  const char* out = std::getenv("LANTERNWICK_TRAFFIC_SCREENSHOTS");
  // Without the variable the test is skipped and leaves here, before it touches fonts, theme or
  // disk.
  if (!out) GTEST_SKIP() << "LANTERNWICK_TRAFFIC_SCREENSHOTS names no folder";
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  // Creates the folder with any missing parents; saving a picture does not create it and would
  // fail.
  QDir().mkpath(QString::fromUtf8(out));
  for (const std::string language : {"en", "de"}) {
    for (const int width : {1280, 720}) {
      // True for 720 and false for 1280. Only the connection panel takes this as an argument; the
      // other two are just given the narrower window.
      const bool compact = width < 1000;
      const QString tag =
          QString::fromStdString(language) + QStringLiteral("-") + QString::number(width);
      {
        FakeUploadLimiter model;
        ScreenHost host(language);
        model.state = limitedState();
        auto* section = new UploadLimitSection(model);
        // Opened so that the lists and the floor slider are in the picture too.
        section->setSettingsExpanded(true);
        shoot(section, host, width,
              QString::fromUtf8(out) + QStringLiteral("/upload-limiter-") + tag +
                  QStringLiteral(".png"));
      }
      {
        FakeAdaptive model;
        ScreenHost host(language);
        model.state.rules = {{"game.exe", UsageProfile::gaming, true},
                             {"steam.exe", UsageProfile::downloads, true},
                             {"teams.exe", UsageProfile::calls, false}};
        model.state.limitBackgroundUploads = true;
        model.state.uploadLimitMbps = 7;
        model.state.active = true;
        model.state.policiesApplied = true;
        model.state.activeProfile = UsageProfile::gaming;
        model.state.gameName = "Shooter";
        model.state.uploadLimiterRunning = true;
        // Four samples before the session with about 90 ms under load, and four during it with
        // about 40. The last argument is the age in minutes, falling from 20 to 6 and then from 3
        // to 0, so both lists run from oldest to newest and do not overlap.
        model.before = {screenshotSample(20, 90, 20), screenshotSample(21, 95, 15),
                        screenshotSample(19, 88, 10), screenshotSample(20, 92, 6)};
        model.during = {screenshotSample(15, 40, 3), screenshotSample(14, 38, 2),
                        screenshotSample(16, 41, 1), screenshotSample(15, 39, 0)};
        shoot(new AdaptiveTrafficPanel(model), host, width,
              QString::fromUtf8(out) + QStringLiteral("/adaptive-traffic-") + tag +
                  QStringLiteral(".png"));
      }
      {
        FakePriority model;
        ScreenHost host(language);
        model.state.result = twoLinks(PriorityVerdict::switchRecommended);
        model.state.helperAvailable = true;
        shoot(new ConnectionPriorityPanel(model, compact), host, width,
              QString::fromUtf8(out) + QStringLiteral("/connection-priority-") + tag +
                  QStringLiteral(".png"));
      }
    }
  }
  // What the helper sees, with a few programs and with many, and a refusal of the helper said
  // in the window's language.
  for (const std::string language : {"en", "de", "ru"}) {
    for (const int width : {1600, 900}) {
      for (const int programs : {5, 45}) {
        FakeUploadLimiter model;
        std::vector<SeenProgram> seen;
        const TrafficClass classes[] = {TrafficClass::backgroundUpload, TrafficClass::realTime,
                                        TrafficClass::stream, TrafficClass::webQuic};
        for (int i = 0; i < programs; ++i) {
          SeenProgram program;
          program.traffic.name = i == 0 ? "onedrive.exe" : "program-" + std::to_string(i) + ".exe";
          // Every third program, beginning with the second, uses UDP. The classes below go round
          // in fours, so protocol and class appear in varying pairs.
          program.traffic.protocol = i % 3 == 1 ? EndpointProtocol::udp : EndpointProtocol::tcp;
          // The rates fall with the row: the first program sends 12,500,000 bytes in 10 seconds,
          // which is 10 Mbps, the second half of that. Adding 1 and 2 to i also keeps the divisors
          // from being zero.
          program.traffic.upBytes = 12'500'000 / (i + 1);
          program.traffic.downBytes = 3'000'000 / (i + 2);
          program.traffic.seconds = 10;
          program.trafficClass = classes[i % 4];
          seen.push_back(program);
        }
        model.seen = seen;
        ScreenHost host(language);
        host.window->resize(width, 900);
        host.window->show();
        auto* section = new UploadLimitSection(model);
        host.layout->addWidget(section);
        section->showSeenDialog();
        test::waitUntil([&] {
          return host.window->findChild<QWidget*>(QStringLiteral("shaper-see-table")) != nullptr;
        });
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        // Language, width and number of programs make each name unique, for example
        // helper-sees-de-900-45.png, so no picture overwrites another.
        const QString tag = QString::fromStdString(language) + QStringLiteral("-") +
                            QString::number(width) + QStringLiteral("-") +
                            QString::number(programs);
        EXPECT_TRUE(host.window->grab().save(QString::fromUtf8(out) +
                                             QStringLiteral("/helper-sees-") + tag +
                                             QStringLiteral(".png")));
      }
      // Stands outside the loop over the programs, so the refused switch is drawn once for each
      // language and width.
      FakePriority model;
      ScreenHost host(language);
      model.state.result = twoLinks(PriorityVerdict::switchRecommended);
      model.state.helperAvailable = true;
      model.state.error = "That adapter is no longer present.";
      model.state.errorCode = "adapter_missing";
      shoot(new ConnectionPriorityPanel(model, width < 1000), host, width,
            QString::fromUtf8(out) + QStringLiteral("/connection-priority-refused-") +
                QString::fromStdString(language) + QStringLiteral("-") + QString::number(width) +
                QStringLiteral(".png"));
    }
  }
}

}  // namespace
}  // namespace lanternwick
