/*
 * Checks how the shell window starts, hides, closes, keeps its place and answers the application
 * code, with a real engine running a test application and fakes for the tray icon, counters,
 * network path and session end. A test calls start(), then acts from one of three sides: on the
 * window itself, through callbacks the fakes hold, or by method calls sent over the engine's
 * application messenger. Results are read from the window and from shared records the fakes write
 * into. Nearly everything depends on the Qt event loop, so tests drain events or wait with a
 * timeout before they look. The recorder on the tray channel must be gone before the window ends,
 * by end() or by stopRecording().
 */
#include "host/shell_window.h"

#include "event_pump.h"
#include "host_fakes.h"
#include "support/temp_dir.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

namespace lanternwick::test {
namespace {

const std::filesystem::path kTestAppProject = HOST_TEST_APP_PROJECT;

// Repeats a UTF-16 unit or text until the text has `units` units.
QString repeated(const QString& piece, int times) {
  // The count is of copies, not of units, so the result has times * piece.size() units. Callers
  // pass single letters, for which the two counts agree; a surrogate pair would give twice as many
  // units.
  return piece.repeated(times);
}
std::string utf8(const QString& text) {
  // Channel strings are std::string in UTF-8, while the limits under test count the UTF-16 units
  // of a QString. Titles are therefore built as QString and converted here on the way out.
  return text.toStdString();
}

// It counts as 2 in QString::size(), so the length of the letters before it decides whether a cut
// falls before, inside or after the pair.
const QString kSmile = QString::fromUtf8("\xF0\x9F\x98\x80");  // one surrogate pair

// Fixture that owns one window at a time and the records behind its fakes. The records are held by
// shared_ptr on both sides, so a test can still read what happened to the tray icon after the
// window has dropped it.
class ShellWindowTest : public ::testing::Test {
 protected:
  // Builds the window and returns once it is visible. Anything the window should find at creation,
  // such as placement_ or the tray's availability, has to be set before this call. The ASSERTs
  // leave only this function when they fail; the calling test goes on.
  void start(bool trayAvailable = true) {
    tray_->available = trayAvailable;
    ShellWindowParts parts;
    // The init capture copies the shared_ptr rather than capturing the fixture, so the factory
    // holds its own share of the record however long the window keeps it.
    parts.makeTrayIcon = [tray = tray_] { return std::make_unique<FakeTrayIcon>(tray); };
    // A factory and not a finished object, because the observer needs a messenger that is handed
    // over only when the factory is called.
    parts.makeObserver = [counters = counters_, kind = kind_,
                          notifier = notifier_](BinaryMessenger& messenger) {
      return std::make_unique<DesktopObserver>(
          messenger, std::make_unique<FakeCounterReader>(counters),
          std::make_unique<FakePathReader>(kind), std::make_unique<FakeChangeNotifier>(notifier));
    };
    parts.sessionEndWatcher = std::make_unique<FakeSessionEndWatcher>(session_);
    window_ = std::make_unique<ShellWindow>(EngineProject(kTestAppProject), std::move(parts));
    // Has to come before createTopLevel, which is where the window gets its opening position and
    // size.
    if (placement_) window_->setPlacementFile(*placement_);
    ASSERT_TRUE(
        window_->createTopLevel(QStringLiteral("Lanternwick"), QPoint(10, 10), QSize(1280, 720)))
        << window_->startError().toStdString();
    // Comes after createTopLevel has succeeded, since app() goes through the window's engine.
    // Calls the window sends to the application code on the tray channel end up in this recorder.
    appTray_ = std::make_unique<AppSideRecorder>(app(), "lanternwick/tray");
    // qWaitFor runs the event loop while it waits, which the first frame needs; a plain sleep
    // would leave the window hidden. It gives up after 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isVisible(); }, 10000))
        << "the window shows after the first frame";
  }

  // A test may already have called end() itself. The second run is harmless, because resetting an
  // empty pointer does nothing.
  void TearDown() override { end(); }
  void end() {
    appTray_.reset();
    window_.reset();
    drainEvents();
  }
  // The placement file as the program keeps it, or none.
  std::optional<WindowPlacement> kept() const {
    // Dereferences placement_, so it may be used only in tests that have set it.
    return WindowPlacementFile(*placement_).load().toOptional();
  }

  // engine() is null once the window has ended, so this and the call helpers below work only while
  // the window is running.
  BinaryMessenger& app() { return window_->engine()->appMessenger(); }
  // The recorder's channel lives on the engine's messenger: it goes before the window ends.
  void stopRecording() { appTray_.reset(); }
  MethodOutcome call(const std::string& channel, const std::string& method,
                     const EncodableValue& arguments = EncodableValue()) {
    // Plays the application's part: the call enters on the application side of the messenger, and
    // the window's handler produces the outcome.
    return callFromApp(app(), channel, method, arguments);
  }
  MethodOutcome tray(const std::string& method, const EncodableValue& arguments = {}) {
    return call("lanternwick/tray", method, arguments);
  }
  MethodOutcome notify(const EncodableValue& arguments) {
    return call("lanternwick/local_notifications", "show", arguments);
  }
  // Creates a marker and names it to the window over the lifecycle channel. The file has to exist
  // first, so that a later check for its absence proves a deletion and not merely that nothing was
  // written.
  std::filesystem::path nameMarker() {
    const std::filesystem::path marker = dir_.file("session-liveness.json");
    std::ofstream(marker) << "{}";
    const MethodOutcome outcome =
        call("lanternwick/lifecycle", "setLivenessMarker", EncodableMap{{"path", marker.string()}});
    EXPECT_EQ(outcome.kind, MethodOutcome::Kind::Success);
    return marker;
  }

  static void expectError(const MethodOutcome& outcome, const std::string& code,
                          const std::string& message) {
    // Stops this helper if the outcome is no error, since the error fields would then mean
    // nothing. The test that called it continues with its next check.
    ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Error);
    EXPECT_EQ(outcome.error.code, code);
    EXPECT_EQ(outcome.error.message, message);
    EXPECT_TRUE(outcome.error.details.isNull());
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the window and
  // whatever it may still write there.
  TempDir dir_;
  std::shared_ptr<TrayRecord> tray_ = std::make_shared<TrayRecord>();
  std::shared_ptr<CounterRecord> counters_ = std::make_shared<CounterRecord>();
  // The outer pointer is shared with the fake path reader; the inner optional can be emptied to
  // stand for no known kind.
  std::shared_ptr<std::optional<std::string>> kind_ =
      std::make_shared<std::optional<std::string>>("ethernet");
  std::shared_ptr<NotifierRecord> notifier_ = std::make_shared<NotifierRecord>();
  std::shared_ptr<SessionRecord> session_ = std::make_shared<SessionRecord>();
  std::unique_ptr<ShellWindow> window_;
  std::unique_ptr<AppSideRecorder> appTray_;
  // Left empty, start() gives the window no placement file at all.
  std::optional<std::filesystem::path> placement_;
};

// Builds the window by hand, because start() returns only when it is visible and the hidden phase
// before that is what counts here. The observer and session watcher are left out of the parts, so
// creation has to work without them.
TEST_F(ShellWindowTest, StartsHiddenAndShowsTheApplicationViewAfterItsFirstFrame) {
  tray_->available = true;
  ShellWindowParts parts;
  parts.makeTrayIcon = [tray = tray_] { return std::make_unique<FakeTrayIcon>(tray); };
  ShellWindow window(EngineProject(kTestAppProject), std::move(parts));
  ASSERT_TRUE(
      window.createTopLevel(QStringLiteral("Lanternwick"), QPoint(10, 10), QSize(1280, 720)));
  // No event loop has run since createTopLevel, so the first frame cannot yet have shown the
  // window.
  EXPECT_FALSE(window.isVisible()) << "nothing shows before the application code drew a frame";
  // Asks for the icon afresh at each call, so the same lambda serves the check before the window
  // shows and the wait after it. An icon with no sizes gives 0.
  const auto largestIcon = [&] {
    int largest = 0;
    for (const QSize size : window.windowIcon().availableSizes())
      largest = std::max(largest, size.width());
    return largest;
  };
  EXPECT_EQ(largestIcon(), 64) << "the icon's large sizes wait for the window";
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return largestIcon() == 256; }, 10000))
      << "the window's icon gets its large sizes once it is drawn";
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Lanternwick"));
  // The size asked for, fitted into the screen's free area (the test screen may be smaller).
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // boundedTo takes the smaller value of each dimension separately. On a free area of 1024 by 768,
  // 1280 by 720 becomes 1024 by 720.
  EXPECT_EQ(window.size(), QSize(1280, 720).boundedTo(area.size()));
  ASSERT_NE(window.engine()->view(), nullptr);
  EXPECT_EQ(window.engine()->view()->parentWidget(), &window);
  EXPECT_EQ(window.engine()->view()->size(), window.size()) << "the view fills the window";
  ASSERT_NE(window.engine()->view()->content(), nullptr);
  // Finding the test application's root object by name shows that its own content was loaded, not
  // just an empty view.
  EXPECT_EQ(window.engine()->view()->content()->objectName(), QStringLiteral("hostTestAppRoot"));
  EXPECT_TRUE(tray_->added);
  EXPECT_EQ(tray_->tip, QStringLiteral("Lanternwick"));
}

// A restart opens the window where it was left, as large and as maximised, on a screen that is
// there now; without a usable kept place it opens where a first start puts it.
TEST_F(ShellWindowTest, TheWindowOpensWhereItWasLeftOnTheScreensThereAreNow) {
  placement_ = dir_.file("window-placement.json");
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The first-start place is computed for the current screen instead of written down, so the table
  // also holds on a test screen smaller than 1280 by 720.
  const WindowRect first =
      fitInside({10, 10, 1280, 720}, {area.x(), area.y(), area.width(), area.height()});
  const QRect firstStart(first.x, first.y, first.width, first.height);
  struct Case {
    const char* name;
    std::string kept;
    QRect shown;  // for a normal window
    bool maximized;
  };
  // QRect::right() is x + width - 1, hence the + 1 for the true edge. On a free area of 1920 by
  // 1080 at the origin, the lost window lands at x = 1919 + 1 - 500 = 1420 and y = 1079 + 1 - 300
  // = 780, flush with the bottom right corner at its old size. The oversized one shrinks to the
  // whole area. A zero width counts as no placement, like text that cannot be parsed.
  const std::vector<Case> table = {
      {"as it was left", R"({"x":40,"y":30,"width":500,"height":300,"maximized":false})",
       QRect(40, 30, 500, 300), false},
      {"its screen is gone", R"({"x":5000,"y":4000,"width":500,"height":300,"maximized":false})",
       QRect(area.right() + 1 - 500, area.bottom() + 1 - 300, 500, 300), false},
      {"larger than the screen now",
       R"({"x":-100,"y":0,"width":9000,"height":7000,"maximized":false})", area, false},
      {"maximised", R"({"x":40,"y":30,"width":500,"height":300,"maximized":true})", QRect(), true},
      {"not a placement", "the window was somewhere", firstStart, false},
      {"no size", R"({"x":40,"y":30,"width":0,"height":300,"maximized":false})", firstStart, false},
  };
  for (const Case& c : table) {
    // Names the row in failure messages, including those raised inside start().
    SCOPED_TRACE(c.name);
    // Written after the previous round's end(), because a window stores its own place in this file
    // when it goes and would overwrite the row's text.
    std::ofstream(*placement_, std::ios::trunc) << c.kept;
    start();
    EXPECT_EQ(window_->isMaximized(), c.maximized);
    if (!c.maximized) {
      EXPECT_EQ(QRect(window_->pos(), window_->size()), c.shown);
    } else {
      // It returns to the size it was left at.
      EXPECT_EQ(window_->currentPlacement().normal, (WindowRect{40, 30, 500, 300}));
    }
    // Ends the window here and not through the next start(), which would replace window_ while the
    // recorder still sits on the old engine's messenger.
    end();
  }
}

// The place is kept when the window hides to the tray (the program often ends from there, or
// with the session), when the session ends and at the window's end; a kept file that could not
// be read is set aside, not written over.
TEST_F(ShellWindowTest, LeavingTheWindowKeepsItsPlaceForTheNextStart) {
  placement_ = dir_.file("window-placement.json");
  // Unreadable on purpose: the first save then has to move this text aside before it can write a
  // new placement.
  std::ofstream(*placement_) << "not a placement";
  start();
  window_->move(60, 50);
  window_->resize(640, 400);
  // Lets the move and resize take effect before closing, so the place stored is the new one.
  drainEvents();
  window_->close();  // to the tray
  drainEvents();
  ASSERT_FALSE(window_->isVisible());
  EXPECT_EQ(kept(), (WindowPlacement{{60, 50, 640, 400}, false}));
  // The old text survives under a numbered name next to the placement file.
  EXPECT_TRUE(std::filesystem::exists(dir_.file("window-placement.json.unreadable-1")));

  window_->showMainWindow();
  drainEvents();  // shown again, then maximised by the user
  window_->showMaximized();
  drainEvents();
  ASSERT_TRUE(session_->onSessionEnding);
  // Calls the callback directly, as the session watcher would. The kept rectangle is still the
  // normal one from before maximising, and only the flag changes, so the next start can open
  // maximised and still restore to 640 by 400.
  session_->onSessionEnding();
  EXPECT_EQ(kept(), (WindowPlacement{{60, 50, 640, 400}, true}));

  window_->showNormal();
  window_->move(70, 20);
  // Sets the size again along with the position, so the expected rectangle does not rest on what
  // showNormal brings back.
  window_->resize(640, 400);
  drainEvents();
  // Exit takes the engine and its messenger down, so the recorder has to go first.
  stopRecording();
  window_->runMenuCommand(ShellWindow::kExit);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->ended(); }, 5000));
  EXPECT_EQ(kept(), (WindowPlacement{{70, 20, 640, 400}, false}));

  // A full round trip: the second window gets nothing but the placement file from the first.
  end();
  start();
  EXPECT_EQ(window_->pos(), QPoint(70, 20));
  EXPECT_EQ(window_->size(), QSize(640, 400));
}

TEST_F(ShellWindowTest, ApplicationCodeThatCannotStartFailsCreationWithItsReason) {
  // Declared before the window, so the project folder is still there when the window is destroyed.
  TempDir empty;
  ShellWindowParts parts;
  parts.makeTrayIcon = [tray = tray_] { return std::make_unique<FakeTrayIcon>(tray); };
  ShellWindow window(EngineProject(empty.path()), std::move(parts));
  EXPECT_FALSE(
      window.createTopLevel(QStringLiteral("Lanternwick"), QPoint(10, 10), QSize(1280, 720)));
  // Only the start of the message is compared, because what follows it is not fixed text.
  EXPECT_TRUE(window.startError().startsWith(QStringLiteral("Application code not found: ")))
      << window.startError().toStdString();
  // Gives a show that was merely queued the chance to happen; without this the next two checks
  // would pass too early.
  drainEvents();
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(tray_->added) << "nothing shows, not even the tray icon";
}

// Covers the menu as it stands before the application sends a status. Boost is enabled at this
// point and End Active Session is not; the first status changes that according to its flags.
TEST_F(ShellWindowTest, TrayMenuHasItsEntriesInOrder) {
  start();
  struct Entry {
    int id;  // 0: separator
    const char* text;
    bool enabled;
  };
  // The ids are written as numbers, so a renumbered command constant fails here instead of
  // changing both sides at once.
  const std::vector<Entry> expected = {
      {1000, "Waiting for first test", false},
      {0, "", false},
      {1001, "Open Dashboard", true},
      {1002, "Run Quick Test", true},
      {1003, "Boost...", true},
      {1004, "Undo All Changes", true},
      {1005, "Toggle Network Overlay", true},
      {1006, "End Active Session", false},
      {0, "", false},
      {1007, "Exit", true},
  };
  ASSERT_NE(window_->trayMenu(), nullptr);
  EXPECT_EQ(tray_->menu, window_->trayMenu());
  const QList<QAction*> actions = window_->trayMenu()->actions();
  // An ASSERT, because the loop below indexes the actions by the expected count.
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const QAction* action = actions[static_cast<qsizetype>(i)];
    if (expected[i].id == 0) {
      EXPECT_TRUE(action->isSeparator()) << "entry " << i;
      continue;
    }
    EXPECT_EQ(action->data().toInt(), expected[i].id) << "entry " << i;
    EXPECT_EQ(action->text().toStdString(), expected[i].text) << "entry " << i;
    EXPECT_EQ(action->isEnabled(), expected[i].enabled) << expected[i].text;
  }
}

TEST_F(ShellWindowTest, TrayMenuCommandsShowTheWindowAndTellTheApplicationCode) {
  start();
  // QAction::trigger does nothing on a disabled action, and End Active Session starts out
  // disabled. Setting both here keeps the table independent of the initial status.
  window_->trayAction(ShellWindow::kBoost)->setEnabled(true);
  window_->trayAction(ShellWindow::kEndSession)->setEnabled(true);
  struct Case {
    int id;
    const char* sent;  // nullptr: nothing sent
    bool showsWindow;
  };
  // Commands that need the user to look at something bring the window up; the others run from the
  // tray without it. Exit is left out because it would end the window in the middle of the table.
  const std::vector<Case> cases = {
      {1001, nullptr, true},
      {1002, "tray.runQuickTest", false},
      {1003, "tray.openBoost", true},
      {1004, "tray.undoAllChanges", true},
      {1005, "tray.toggleOverlay", false},
      {1006, "tray.endSession", false},
  };
  for (const Case& c : cases) {
    // Hidden again for each row, so visibility afterwards can only come from this row's command.
    // The recorder is cleared for the same reason.
    window_->hide();
    appTray_->calls.clear();
    window_->trayAction(c.id)->trigger();
    drainEvents();
    EXPECT_EQ(window_->isVisible(), c.showsWindow) << c.id;
    if (c.sent == nullptr) {
      EXPECT_TRUE(appTray_->calls.empty()) << c.id;
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !appTray_->calls.empty(); }, 5000)) << c.id;
      EXPECT_EQ(appTray_->methods(), std::vector<std::string>{c.sent}) << c.id;
      EXPECT_TRUE(appTray_->calls.front().arguments.isNull()) << c.id;
    }
  }
}

// Exit must not take the path of the close button, which in this state would only hide the window.
// Besides the marker and the icon, the end also releases the menu and the engine, so both pointers
// read null afterwards.
TEST_F(ShellWindowTest, ExitFromTheMenuEndsTheWindowEvenWhileClosingHidesToTheTray) {
  start();
  const auto marker = nameMarker();
  ASSERT_TRUE(window_->minimizeToTray());
  stopRecording();
  window_->trayAction(ShellWindow::kExit)->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->ended(); }, 5000));
  EXPECT_FALSE(window_->minimizeToTray());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(std::filesystem::exists(marker)) << "an orderly end deletes the marker";
  EXPECT_TRUE(tray_->removed);
  EXPECT_EQ(window_->trayMenu(), nullptr);
  EXPECT_EQ(window_->engine(), nullptr);
}

TEST_F(ShellWindowTest, TrayClicksOpenTheMenuAndADoubleClickOpensTheWindow) {
  start();
  window_->hide();
  ASSERT_TRUE(tray_->activate);
  // Calls the callback the window left with the fake icon, in place of a real click.
  tray_->activate(TrayIcon::Activation::DoubleClick, QPoint(300, 300));
  EXPECT_TRUE(window_->isVisible());

  tray_->activate(TrayIcon::Activation::OpenMenu, QPoint(400, 500));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->trayMenu()->isVisible(); }, 5000));
  // QRect::bottom() is the last row inside the menu, one less than its edge. For a click at y =
  // 500 that row is 499.
  EXPECT_EQ(window_->trayMenu()->geometry().bottom() + 1, 500)
      << "the menu's bottom edge sits at the click";
  window_->trayMenu()->hide();
}

// Pins the defaults: minimising to the tray is on and asking is off. The marker stays because the
// program is still running, and the application code is told nothing.
TEST_F(ShellWindowTest, ClosingHidesToTheTrayByDefault) {
  start();
  const auto marker = nameMarker();
  window_->close();
  drainEvents();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(window_->ended());
  EXPECT_FALSE(tray_->removed);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(appTray_->calls.empty());
}

TEST_F(ShellWindowTest, ClosingAsksTheApplicationCodeWhenAskOnCloseIsSet) {
  start();
  // Only askOnClose is sent; minimising stays on from the default, and the question depends on it.
  ASSERT_EQ(tray("setMinimizeToTray", EncodableMap{{"askOnClose", true}}).kind,
            MethodOutcome::Kind::Success);
  window_->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !appTray_->calls.empty(); }, 5000));
  EXPECT_EQ(appTray_->methods(), std::vector<std::string>{"tray.closeRequested"});
  EXPECT_TRUE(window_->isVisible()) << "the window stays until the application code acts";
  EXPECT_FALSE(window_->ended());

  // The application code answers the question by hiding the window.
  EXPECT_EQ(tray("hideWindow").kind, MethodOutcome::Kind::Success);
  EXPECT_FALSE(window_->isVisible());
}

// Minimising keeps the window on the taskbar, so it can be reached even though there is no icon to
// open it from. This outranks both settings sent below.
TEST_F(ShellWindowTest, WithoutANotificationAreaClosingMinimisesAndAsksNothing) {
  start(/*trayAvailable=*/false);
  ASSERT_FALSE(tray_->added);
  // The first-run state: closing would hide to the tray after asking.
  ASSERT_EQ(tray("setMinimizeToTray", EncodableMap{{"enabled", true}, {"askOnClose", true}}).kind,
            MethodOutcome::Kind::Success);
  window_->close();
  drainEvents();
  EXPECT_TRUE(window_->isVisible()) << "hidden with no icon anywhere, it could not come back";
  EXPECT_TRUE(window_->isMinimized());
  EXPECT_FALSE(window_->ended());
  EXPECT_TRUE(appTray_->calls.empty()) << "no tray-or-quit question where there is no tray";
}

TEST_F(ShellWindowTest, ClosingEndsTheProgramOnceMinimizeToTrayIsOff) {
  start();
  const auto marker = nameMarker();
  ASSERT_EQ(tray("setMinimizeToTray", EncodableMap{{"enabled", false}, {"askOnClose", true}}).kind,
            MethodOutcome::Kind::Success);
  // close() ends the window before it returns, so the recorder cannot wait until afterwards.
  stopRecording();
  window_->close();
  // Ended at once: askOnClose only counts while minimising to the tray.
  EXPECT_TRUE(window_->ended());
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(tray_->removed);
}

// The session's end may still be called off or may cut the program short, so the marker goes at
// once while the window carries on.
TEST_F(ShellWindowTest, SessionEndDeletesTheMarkerWithoutEndingTheWindow) {
  start();
  const auto marker = nameMarker();
  ASSERT_TRUE(session_->onSessionEnding);
  session_->onSessionEnding();
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(window_->ended());
}

// The engine carries the reply, so the end has to wait until the reply is out. Ending inside the
// handler would leave the caller without its Success.
TEST_F(ShellWindowTest, TrayChannelExitApplicationRepliesThenEnds) {
  start();
  const auto marker = nameMarker();
  stopRecording();
  const MethodOutcome outcome = tray("exitApplication");
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_TRUE(outcome.value.isNull());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->ended(); }, 5000));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ShellWindowTest, TrayChannelSetMinimizeToTrayTakesOnlyBoolsThatArePresent) {
  start();
  struct Case {
    const char* name;
    EncodableValue arguments;
    bool minimize;
    bool ask;
  };
  // The rows build on each other, since the window keeps its settings between them. The first
  // turns minimising off; the second adds asking and leaves that alone; the next three carry
  // nothing usable and stay at false and true; the last sets both back to true and false.
  const std::vector<Case> cases = {
      {"enabled false", EncodableMap{{"enabled", false}}, false, false},
      {"askOnClose true alone", EncodableMap{{"askOnClose", true}}, false, true},
      {"wrong types", EncodableMap{{"enabled", "yes"}, {"askOnClose", 1}}, false, true},
      {"not a map", EncodableValue("enabled"), false, true},
      {"no argument", EncodableValue(), false, true},
      {"both", EncodableMap{{"enabled", true}, {"askOnClose", false}}, true, false},
  };
  for (const Case& c : cases) {
    const MethodOutcome outcome = tray("setMinimizeToTray", c.arguments);
    EXPECT_EQ(outcome.kind, MethodOutcome::Kind::Success) << c.name;
    EXPECT_TRUE(outcome.value.isNull()) << c.name;
    EXPECT_EQ(window_->minimizeToTray(), c.minimize) << c.name;
    EXPECT_EQ(window_->askOnClose(), c.ask) << c.name;
  }
}

TEST_F(ShellWindowTest, TrayChannelHidesAndShowsTheWindow) {
  start();
  MethodOutcome outcome = tray("hideWindow");
  EXPECT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_TRUE(outcome.value.isNull());
  EXPECT_FALSE(window_->isVisible());
  // Minimised and then hidden, so showWindow has two things to undo; making the window visible
  // alone would leave it minimised.
  window_->showMinimized();
  window_->hide();
  outcome = tray("showWindow");
  EXPECT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized()) << "shown restores from minimised";
}

TEST_F(ShellWindowTest, TrayChannelUpdateStatusSetsTipAndMenu) {
  start();
  // Flags that are not sent count as false: Boost was enabled at the start and is disabled after
  // this call. With no tooltip the tip is built from the title, and the separator after it stays
  // although no detail follows.
  MethodOutcome outcome = tray("updateStatus", EncodableMap{{"title", "Grade A"}});
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_TRUE(outcome.value.isNull());
  EXPECT_EQ(tray_->tip, QStringLiteral("Lanternwick - Grade A - "));
  EXPECT_EQ(window_->trayAction(1000)->text(), QStringLiteral("Grade A"));
  EXPECT_FALSE(window_->trayAction(1000)->isEnabled());
  EXPECT_FALSE(window_->trayAction(1003)->isEnabled());
  EXPECT_FALSE(window_->trayAction(1006)->isEnabled());
  EXPECT_TRUE(window_->trayAction(1002)->isEnabled());

  // A tooltip that is sent replaces the built tip entirely. The unknown menuBarText entry neither
  // fails the call nor shows anywhere.
  tray("updateStatus", EncodableMap{{"title", "Testing"},
                                    {"detail", "download"},
                                    {"tooltip", "Testing now"},
                                    {"isTesting", true},
                                    {"isSessionActive", true},
                                    {"canOptimize", true},
                                    {"menuBarText", "ignored"}});
  EXPECT_EQ(tray_->tip, QStringLiteral("Testing now"));
  EXPECT_EQ(window_->trayAction(1002)->text(), QStringLiteral("Testing Connection..."));
  EXPECT_FALSE(window_->trayAction(1002)->isEnabled());
  EXPECT_TRUE(window_->trayAction(1003)->isEnabled());
  EXPECT_TRUE(window_->trayAction(1006)->isEnabled());

  // A status replaces the one before and is not merged into it: the title "Testing" and the
  // tooltip are gone, and the default title appears in both menu and tip.
  tray("updateStatus", EncodableMap{{"isTesting", false}});
  EXPECT_EQ(window_->trayAction(1002)->text(), QStringLiteral("Run Quick Test"));
  EXPECT_TRUE(window_->trayAction(1002)->isEnabled());
  EXPECT_EQ(window_->trayAction(1000)->text(), QStringLiteral("Lanternwick connection health"));
  EXPECT_EQ(tray_->tip, QStringLiteral("Lanternwick - Lanternwick connection health - "));
}

// The application sends the entries in its language; the menu then names them so.
TEST_F(ShellWindowTest, TrayMenuTakesTheApplicationsLabels) {
  start();
  EXPECT_EQ(window_->trayAction(1001)->text(), QStringLiteral("Open Dashboard"));
  tray("updateStatus",
       EncodableMap{{"title", "Verbindung in Ordnung"},
                    {"menu", EncodableMap{{"openWindow", "Start \u00f6ffnen"},
                                          {"runQuickTest", "Schnelltest starten"},
                                          {"testing", "Verbindung wird getestet \u2026"},
                                          {"exit", "Beenden"}}}});
  EXPECT_EQ(window_->trayAction(1001)->text(), QStringLiteral("Start \u00f6ffnen"));
  EXPECT_EQ(window_->trayAction(1002)->text(), QStringLiteral("Schnelltest starten"));
  EXPECT_EQ(window_->trayAction(1007)->text(), QStringLiteral("Beenden"));
  // Labels outlast the status that brought them, unlike title and tooltip. This call has no menu
  // entry, yet the testing label sent earlier is the one shown.
  tray("updateStatus", EncodableMap{{"isTesting", true}});
  EXPECT_EQ(window_->trayAction(1002)->text(), QStringLiteral("Verbindung wird getestet \u2026"));
}

TEST_F(ShellWindowTest, TrayChannelUpdateStatusWithoutAMapIsAnErrorAndChangesNothing) {
  start();
  // Counting the changes catches a tip that was set again to the same text, which comparing the
  // text alone would miss.
  const int tipChanges = tray_->tipChanges;
  for (const EncodableValue& arguments :
       {EncodableValue(), EncodableValue("title"), EncodableValue(EncodableList{"a"})}) {
    expectError(tray("updateStatus", arguments), "ERR_INVALID_STATUS",
                "Desktop status payload was missing.");
  }
  EXPECT_EQ(tray_->tipChanges, tipChanges);
  EXPECT_EQ(tray_->tip, QStringLiteral("Lanternwick"));
  EXPECT_EQ(window_->trayAction(1000)->text(), QStringLiteral("Waiting for first test"));
  // An accepted status without canOptimize would have disabled Boost, so its still being enabled
  // shows that the refused payload was not applied as an empty one.
  EXPECT_TRUE(window_->trayAction(1003)->isEnabled());
}

TEST_F(ShellWindowTest, StatusTitleIsShortenedForTheMenuWithoutSplittingACharacter) {
  start();
  struct Case {
    const char* name;
    QString title;
    QString shown;
  };
  const QString ellipsis(QChar(0x2026));
  // The limit is 40 units including the ellipsis, so a longer title keeps at most 39. With 38
  // letters the pair takes units 39 and 40; keeping 39 would split it, so it is dropped and 38 + 1
  // = 39 units remain. With 37 letters the pair ends at unit 39 and stays, which gives 37 + 2 + 1
  // = 40.
  const std::vector<Case> cases = {
      {"40 units", repeated(QStringLiteral("a"), 40), repeated(QStringLiteral("a"), 40)},
      {"41 units", repeated(QStringLiteral("a"), 41), repeated(QStringLiteral("a"), 39) + ellipsis},
      {"pair opens at unit 39", repeated(QStringLiteral("a"), 38) + kSmile + QStringLiteral("bc"),
       repeated(QStringLiteral("a"), 38) + ellipsis},
      {"pair ends at unit 39", repeated(QStringLiteral("a"), 37) + kSmile + QStringLiteral("bc"),
       repeated(QStringLiteral("a"), 37) + kSmile + ellipsis},
  };
  for (const Case& c : cases) {
    tray("updateStatus", EncodableMap{{"title", utf8(c.title)}});
    EXPECT_EQ(window_->trayAction(1000)->text(), c.shown) << c.name;
    EXPECT_LE(window_->trayAction(1000)->text().size(), 40) << c.name;
  }
}

TEST_F(ShellWindowTest, StatusTooltipIsCutTo127UnitsWithoutSplittingACharacter) {
  start();
  // Unlike the menu title, the tip is cut without an ellipsis: 200 letters become the first 127.
  tray("updateStatus", EncodableMap{{"tooltip", utf8(repeated(QStringLiteral("t"), 200))}});
  EXPECT_EQ(tray_->tip, repeated(QStringLiteral("t"), 127));

  // The pair would straddle the cut: it goes whole.
  tray("updateStatus", EncodableMap{{"tooltip", utf8(repeated(QStringLiteral("u"), 126) + kSmile +
                                                     QStringLiteral("v"))}});
  EXPECT_EQ(tray_->tip, repeated(QStringLiteral("u"), 126));

  // Invalid UTF-8 (and so an empty tip) leaves the tip as it was.
  tray("updateStatus", EncodableMap{{"tooltip", std::string("bad \xC3\x28 text")}});
  EXPECT_EQ(tray_->tip, repeated(QStringLiteral("u"), 126));
}

TEST_F(ShellWindowTest, TrayChannelAnswersUnknownMethodsWithNotImplemented) {
  start();
  // Names match exactly, including case. Commands the window sends to the application code are not
  // accepted in the other direction, and neither is an empty name.
  for (const char* method : {"exit", "ExitApplication", "tray.runQuickTest", ""}) {
    EXPECT_EQ(tray(method).kind, MethodOutcome::Kind::NotImplemented) << method;
  }
}

TEST_F(ShellWindowTest, NotificationsChannelShowsBalloonsCutToTheirBuffers) {
  start();
  MethodOutcome outcome = call("lanternwick/local_notifications", "requestPermission");
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_EQ(outcome.value, EncodableValue(true));

  outcome = notify(EncodableMap{{"title", "Alert"}, {"body", "Latency rose"}});
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_EQ(outcome.value, EncodableValue(true));
  ASSERT_EQ(tray_->balloons.size(), 1U);
  EXPECT_EQ(tray_->balloons.back(),
            std::make_pair(QStringLiteral("Alert"), QStringLiteral("Latency rose")));

  // A balloon title holds 63 units and a body 255, both cut without an ellipsis.
  notify(EncodableMap{{"title", utf8(repeated(QStringLiteral("T"), 70))},
                      {"body", utf8(repeated(QStringLiteral("b"), 300))}});
  EXPECT_EQ(tray_->balloons.back().first, repeated(QStringLiteral("T"), 63));
  EXPECT_EQ(tray_->balloons.back().second, repeated(QStringLiteral("b"), 255));

  // Both texts are one unit too long, 62 + 2 = 64 and 254 + 2 = 256, and the cut would fall inside
  // the pair. The whole pair goes, leaving 62 and 254.
  notify(EncodableMap{{"title", utf8(repeated(QStringLiteral("T"), 62) + kSmile)},
                      {"body", utf8(repeated(QStringLiteral("b"), 254) + kSmile)}});
  EXPECT_EQ(tray_->balloons.back().first, repeated(QStringLiteral("T"), 62));
  EXPECT_EQ(tray_->balloons.back().second, repeated(QStringLiteral("b"), 254));

  // An empty or invalid body shows nothing; an invalid title shows the body without a title.
  const std::size_t shown = tray_->balloons.size();
  // A body that is present but unusable is no error: the call succeeds and its value false says
  // that nothing was shown.
  for (const std::string& body : {std::string(), std::string("\xFF\xFE")}) {
    outcome = notify(EncodableMap{{"title", "Alert"}, {"body", body}});
    ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
    EXPECT_EQ(outcome.value, EncodableValue(false));
  }
  EXPECT_EQ(tray_->balloons.size(), shown);
  outcome = notify(EncodableMap{{"title", std::string("\xC0\x80")}, {"body", "text"}});
  EXPECT_EQ(outcome.value, EncodableValue(true));
  EXPECT_EQ(tray_->balloons.back(), std::make_pair(QString(), QStringLiteral("text")));
}

TEST_F(ShellWindowTest, NotificationsChannelRefusesAMissingTitleOrBody) {
  start();
  // Missing or wrongly typed entries are refused with an error, in contrast to an empty string,
  // which is a valid argument. Both entries have to be strings.
  const std::vector<EncodableValue> bad = {
      EncodableValue(),
      EncodableValue("Alert"),
      EncodableMap{{"title", "Alert"}},
      EncodableMap{{"body", "text"}},
      EncodableMap{{"title", "Alert"}, {"body", 5}},
      EncodableMap{{"title", true}, {"body", "text"}},
  };
  for (const EncodableValue& arguments : bad) {
    expectError(notify(arguments), "ERR_INVALID_NOTIFICATION",
                "Notification title or body was missing.");
  }
  EXPECT_TRUE(tray_->balloons.empty());
  EXPECT_EQ(call("lanternwick/local_notifications", "cancel").kind,
            MethodOutcome::Kind::NotImplemented);
}

TEST_F(ShellWindowTest, WithoutATrayIconBalloonsAreRefusedAndOnlyTheMenuFollowsTheStatus) {
  start(/*trayAvailable=*/false);
  EXPECT_FALSE(window_->trayIconAdded());
  ASSERT_NE(window_->trayMenu(), nullptr) << "the menu exists without the icon";
  // The permission answer follows the presence of the icon, and the argument sent along has no
  // influence on it.
  MethodOutcome outcome = call("lanternwick/local_notifications", "requestPermission", "ignored");
  EXPECT_EQ(outcome.value, EncodableValue(false));
  outcome = notify(EncodableMap{{"title", "Alert"}, {"body", "text"}});
  EXPECT_EQ(outcome.value, EncodableValue(false));
  EXPECT_TRUE(tray_->balloons.empty());

  // The status still reaches the menu, while the tip is not touched even once without an icon to
  // carry it.
  tray("updateStatus", EncodableMap{{"title", "Grade B"}});
  EXPECT_EQ(tray_->tipChanges, 0);
  EXPECT_EQ(window_->trayAction(1000)->text(), QStringLiteral("Grade B"));

  stopRecording();
  window_->trayAction(ShellWindow::kExit)->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->ended(); }, 5000));
  EXPECT_FALSE(tray_->removed) << "no icon to remove";
}

// Naming a second marker replaces the first without deleting it. Both files exist beforehand, so
// the deletion shows which path was kept.
TEST_F(ShellWindowTest, LifecycleChannelKeepsTheLastMarkerPath) {
  start();
  const auto first = dir_.file("first");
  const auto second = dir_.file("second");
  std::ofstream(first) << "1";
  std::ofstream(second) << "2";
  EXPECT_EQ(
      call("lanternwick/lifecycle", "setLivenessMarker", EncodableMap{{"path", first.string()}})
          .kind,
      MethodOutcome::Kind::Success);
  const MethodOutcome outcome =
      call("lanternwick/lifecycle", "setLivenessMarker", EncodableMap{{"path", second.string()}});
  EXPECT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_TRUE(outcome.value.isNull());
  window_->deleteLivenessMarker();
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));

  for (const EncodableValue& arguments :
       {EncodableValue(), EncodableValue(second.string()), EncodableValue(EncodableMap{}),
        EncodableValue(EncodableMap{{"path", 7}})}) {
    expectError(call("lanternwick/lifecycle", "setLivenessMarker", arguments), "ERR_INVALID_MARKER",
                "Liveness marker path was missing.");
  }
  // Holds after the deletion too: deleting the file does not clear the remembered path.
  EXPECT_EQ(window_->livenessMarkerPath(), second) << "a refused call changes nothing";
  EXPECT_EQ(call("lanternwick/lifecycle", "clearLivenessMarker").kind,
            MethodOutcome::Kind::NotImplemented);
}

// The call succeeds, but the unusable path still replaces the good one named before it. With an
// empty path the deletion has no target, so the earlier marker stays on disk.
TEST_F(ShellWindowTest, AMarkerPathThatIsNotUtf8DeletesNothingLater) {
  start();
  const auto marker = nameMarker();
  EXPECT_EQ(call("lanternwick/lifecycle", "setLivenessMarker",
                 EncodableMap{{"path", marker.string() + "\xFF"}})
                .kind,
            MethodOutcome::Kind::Success);
  EXPECT_TRUE(window_->livenessMarkerPath().empty());
  window_->deleteLivenessMarker();
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(ShellWindowTest, ObserverChannelsAnswerThroughTheEngine) {
  // Only cores gets a value, and the sample expected below has that single entry.
  counters_->counters.cores = 8;
  start();
  MethodOutcome outcome = call("lanternwick/performance", "sample");
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_EQ(outcome.value, EncodableValue(EncodableMap{{"cores", std::int64_t{8}}}));
  outcome = call("lanternwick/network_path", "start");
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  // Revision 0 is the state at the start, before any change was reported; the kind comes from
  // kind_ through the fake path reader.
  EXPECT_EQ(outcome.value,
            EncodableValue(EncodableMap{{"revision", std::int64_t{0}}, {"kind", "ethernet"}}));
}

}  // namespace
}  // namespace lanternwick::test
