/*
 * Runs a real engine against small test modules and checks how it starts application code, reports
 * failures, adds fonts, calls back after a frame and ends its plugins. Tests of the start call
 * run() on a project folder with a module in it, then talk to that module over a MethodChannel.
 * Tests of frames, plugins and the view skip run() and play the application's part themselves by
 * setting the content or using the application's messenger. Replies and frames come through the Qt
 * event loop, so the tests wait for them instead of expecting them at once.
 */
#include "engine/engine.h"
#include "engine/app_code_error.h"
#include "engine/app_code_loader.h"
#include "engine/asset_fonts.h"
#include "engine/method_channel.h"
#include "engine/screen_dpi.h"
#include "event_pump.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace lanternwick::test {
namespace {

// Both folders come from the build as macros: one module starts normally, the other loads but
// lacks the entry point.
const std::filesystem::path kTestAppProject = ENGINE_TEST_APP_PROJECT;
const std::filesystem::path kNoEntryProject = ENGINE_TEST_NO_ENTRY_PROJECT;

EngineProject projectWithArguments(const std::filesystem::path& folder,
                                   std::vector<std::string> arguments) {
  EngineProject project(folder);
  project.setEntryPointArguments(std::move(arguments));
  return project;
}

TEST(EngineProject, NamesTheFilesInsideTheProjectFolder) {
  const EngineProject project(std::filesystem::path("data"));
  EXPECT_EQ(project.assetFolder(), std::filesystem::path("data") / "assets");
  EXPECT_EQ(project.icuDataPath(), std::filesystem::path("data") / "icudtl.dat");
  EXPECT_EQ(project.applicationCodePath(), std::filesystem::path("data") / "app.so");
}

TEST(Engine, StartsTheApplicationCodeThroughItsEntryPoint) {
  // The second argument is a single character of two UTF-8 bytes; it must reach the application
  // code unchanged, which the "arguments" call below checks.
  Engine engine(projectWithArguments(kTestAppProject, {"--launched-at-login", "\xc3\xa9"}),
                QSize(640, 480));
  engine.run();
  EXPECT_TRUE(engine.running());

  // The module set its root widget and answers on the application side.
  ASSERT_NE(engine.view()->content(), nullptr);
  EXPECT_EQ(engine.view()->content()->objectName(), QStringLiteral("testAppRoot"));
  MethodChannel channel(engine.messenger(), "lanternwick_test/app");
  EXPECT_EQ(runTask(channel.callMethod("echo", EncodableMap{{"k", 1.5}})),
            EncodableValue(EncodableMap{{"k", 1.5}}));
  EXPECT_EQ(runTask(channel.callMethod("arguments")),
            EncodableValue(EncodableList{"--launched-at-login", "\xc3\xa9"}));

  try {
    // An engine starts its code once. The second call must throw, and FAIL catches the case where
    // it returns normally.
    engine.run();
    FAIL() << "started twice";
  } catch (const AppCodeError& error) {
    EXPECT_EQ(error.kind(), AppCodeError::Kind::AlreadyStarted);
  }
}

TEST(Engine, ApplicationCodeThatCannotBeStartedGivesAClearError) {
  TempDir notAModule;
  // The stream is a temporary, so the file is written and closed before the engine tries to load
  // it.
  std::ofstream(notAModule.file(EngineProject::kApplicationCodeFileName)) << "not a module";
  TempDir empty;

  struct Case {
    const char* name;
    EngineProject project;
    AppCodeError::Kind kind;
    const char* messageStart;
  };
  // The rows follow the order in which a start can fail: the file is missing, it does not load, it
  // has no entry point, or the entry point returns a status other than success.
  const std::vector<Case> cases = {
      {"no file", EngineProject(empty.path()), AppCodeError::Kind::MissingFile,
       "Application code not found: "},
      {"not a module", EngineProject(notAModule.path()), AppCodeError::Kind::NotLoadable,
       "Application code could not be loaded: "},
      {"no entry point", EngineProject(kNoEntryProject), AppCodeError::Kind::MissingEntryPoint,
       "Application code has no entry point \"lanternwick_app_main\": "},
      {"entry point refuses", projectWithArguments(kTestAppProject, {"--refuse-start"}),
       AppCodeError::Kind::StartFailed, "Application code failed to start (status 3): "},
  };
  for (const auto& c : cases) {
    // Each row gets a new engine, so a failed start cannot influence the next one.
    Engine engine(c.project);
    try {
      engine.run();
      // ADD_FAILURE records the problem and goes on, so the remaining rows still run.
      ADD_FAILURE() << c.name << ": started";
    } catch (const AppCodeError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.name;
      // rfind with position 0 can match only at the start, so this is a prefix test. What follows
      // the prefix is left open, since it varies with the machine.
      EXPECT_EQ(std::string(error.what()).rfind(c.messageStart, 0), 0U)
          << c.name << ": " << error.what();
    }
    EXPECT_FALSE(engine.running()) << c.name;
  }
}

// The project's typefaces are added as the engine starts the application code: a good face, a
// file that only looks like one, and a file that is no font at all.
TEST(Engine, RunAddsTheProjectsFontsBeforeTheApplicationCodeStarts) {
  const QStringList shipped =
      QDir(QStringLiteral(LANTERNWICK_TEST_FONT_DIR)).entryList({QStringLiteral("*.ttf")});
  // The font files are fetched separately, so their absence skips the test instead of failing it.
  if (!shipped.contains(QStringLiteral("IBMPlexMono-Regular.ttf"))) {
    GTEST_SKIP() << "fonts not prepared (scripts/fetch-fonts)";
  }
  TempDir project;
  const EngineProject paths(project.path());
  std::filesystem::create_directories(paths.fontFolder());
  // The module is copied in because fonts are looked for in the same project folder as the code.
  std::filesystem::copy_file(EngineProject(kTestAppProject).applicationCodePath(),
                             paths.applicationCodePath());
  std::filesystem::copy_file(
      std::filesystem::path(LANTERNWICK_TEST_FONT_DIR) / "IBMPlexMono-Regular.ttf",
      paths.fontFolder() / "IBMPlexMono-Regular.ttf");
  // The broken file has the right extension, so it is tried and reported as failed. The text file
  // is passed over and must appear in neither list.
  std::ofstream(paths.fontFolder() / "Broken.ttf") << "not a font";
  std::ofstream(paths.fontFolder() / "README.txt") << "IBM Plex Mono";

  Engine engine(paths, QSize(320, 200));
  engine.run();
  const FontFileRegistration& fonts = engine.assetFonts();
  EXPECT_TRUE(fonts.folderFound);
  EXPECT_EQ(fonts.added.size(), 1);
  EXPECT_TRUE(fonts.added.value(0).endsWith(u"/IBMPlexMono-Regular.ttf"));
  EXPECT_EQ(fonts.failed.size(), 1);
  EXPECT_TRUE(fonts.failed.value(0).endsWith(u"/Broken.ttf"));
  // The application code found the family in the font database as it started.
  MethodChannel channel(engine.messenger(), "lanternwick_test/app");
  // The module is asked for the families it saw at its own start. Looking in the font database
  // from here would not show that the fonts were there in time.
  const EncodableValue families = runTask(channel.callMethod("families"));
  const auto* list = families.getIf<EncodableList>();
  ASSERT_NE(list, nullptr);
  EXPECT_NE(std::find(list->begin(), list->end(), EncodableValue("IBM Plex Mono")), list->end());

  // Files given as already added are left alone; a project without fonts adds nothing.
  const FontFileRegistration again =
      addFontFiles(paths.fontFolder(), {fonts.added.value(0), fonts.failed.value(0)});
  EXPECT_EQ(again.skipped, QStringList({fonts.failed.value(0), fonts.added.value(0)}));
  EXPECT_TRUE(again.added.isEmpty());
  EXPECT_TRUE(again.failed.isEmpty());
  // A missing folder is reported through the flag and is not an error.
  EXPECT_FALSE(addFontFiles(project.file("no-such-folder")).folderFound);
}

TEST(AppCodeLoader, ResolvesTheEntryPointOfAModule) {
  EXPECT_NE(AppCodeLoader::resolveEntryPoint(EngineProject(kTestAppProject).applicationCodePath()),
            nullptr);
}

TEST(Engine, NextFrameCallbackWaitsForContentAndRunsOnceAfterAnOffscreenFrame) {
  // The "data" folder is never opened here, because run() is not called.
  Engine engine(EngineProject(std::filesystem::path("data")), QSize(320, 200));
  int calls = 0;
  engine.addNextFrameCallback([&] { ++calls; });
  drainEvents();
  // Without content there is no frame, so the request has to stay pending however often the event
  // loop turns.
  EXPECT_EQ(calls, 0) << "no frame before the application code set its content";

  auto* content = new QLabel(QStringLiteral("content"));
  engine.view()->setContent(content);
  // The view stays hidden, so no window system paint can trigger the callback; the frame has to be
  // drawn off screen.
  ASSERT_FALSE(engine.view()->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }));
  // Further turns of the loop would reveal a callback that was kept and run again.
  drainEvents();
  EXPECT_EQ(calls, 1);

  // A later request waits for the next frame, and runs once too.
  int laterCalls = 0;
  engine.addNextFrameCallback([&] { ++laterCalls; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return laterCalls == 1; }));
  drainEvents();
  EXPECT_EQ(laterCalls, 1);
  EXPECT_EQ(calls, 1);
}

// The off-screen frame is drawn a band of rows at a time: every row of a view taller than a
// few bands, the last band a short one, must still be painted before the callbacks run.
TEST(Engine, TheOffscreenFrameDrawsEveryRowOfTheView) {
  struct PaintedArea : QWidget {
    QRegion painted;
    // Regions are added up, so painting in several bands still ends as one area that can be
    // compared with the whole widget.
    void paintEvent(QPaintEvent* event) override { painted += event->region(); }
  };
  // The sizes cover an ordinary view, a tall one whose height leaves a short last band, and a
  // single row.
  for (const QSize size : {QSize(320, 200), QSize(320, 517), QSize(40, 1)}) {
    Engine engine(EngineProject(std::filesystem::path("data")), size);
    auto* content = new PaintedArea;
    engine.view()->setContent(content);
    bool called = false;
    QRegion paintedWhenCalled;
    engine.addNextFrameCallback([&] {
      called = true;
      // The area is copied inside the callback. Reading it after the wait could include rows
      // painted too late.
      paintedWhenCalled = content->painted;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }));
    EXPECT_EQ(paintedWhenCalled, QRegion(content->rect())) << size.width() << "x" << size.height();
    EXPECT_EQ(content->size(), size);
  }
}

TEST(Engine, NextFrameCallbackRunsAfterAPaintWhenShown) {
  Engine engine(EngineProject(std::filesystem::path("data")), QSize(320, 200));
  struct PaintCounter : QLabel {
    using QLabel::QLabel;
    int paints = 0;
    void paintEvent(QPaintEvent* event) override {
      ++paints;
      QLabel::paintEvent(event);
    }
  };
  auto* content = new PaintCounter(QStringLiteral("content"));
  engine.view()->setContent(content);
  engine.view()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(engine.view()));
  // Showing the window causes paints of its own. They are drained first so that the count taken
  // below is a settled one.
  drainEvents();
  // -1 means not called yet, which a real count of paints can never be.
  int paintsWhenCalled = -1;
  const int paintsBefore = content->paints;
  engine.addNextFrameCallback([&] { paintsWhenCalled = content->paints; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return paintsWhenCalled >= 0; }));
  // Strictly more, because the callback must follow a new paint and not be satisfied by an earlier
  // one.
  EXPECT_GT(paintsWhenCalled, paintsBefore);
}

TEST(Engine, RegistrarsAreKeptByNameAndTheirPluginsEndWithTheEngine) {
  // Declared outside the engine's scope, since the plugins write to it from their destructors.
  std::vector<std::string> destroyed;
  struct Recorder : Plugin {
    Recorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    ~Recorder() override { log->push_back(name); }
    std::vector<std::string>* log;
    std::string name;
  };
  {
    Engine engine(EngineProject(std::filesystem::path("data")));
    PluginRegistrar& first = engine.registrarForPlugin("FirebaseCorePluginCApi");
    // The same name gives the same registrar, not a second one; the addresses are compared.
    EXPECT_EQ(&first, &engine.registrarForPlugin("FirebaseCorePluginCApi"));
    EXPECT_EQ(first.view(), engine.view());
    first.addPlugin(std::make_unique<Recorder>(&destroyed, "a"));
    first.addPlugin(std::make_unique<Recorder>(&destroyed, "b"));

    // A plugin's channel on its registrar's messenger answers the application code.
    MethodChannel pluginChannel(first.messenger(), "lanternwick_test/plugin");
    pluginChannel.setMethodCallHandler(
        [](const MethodCall&, MethodResult result) { result.success(true); });
    // The same channel name on the application's messenger reaches the plugin's handler from the
    // other side.
    MethodChannel appChannel(engine.appMessenger(), "lanternwick_test/plugin");
    EXPECT_EQ(runTask(appChannel.callMethod("m")), EncodableValue(true));
    EXPECT_TRUE(destroyed.empty());
  }
  // Plugins end in the reverse order of their addition, so a later one may still rely on an
  // earlier one.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"b", "a"}));
}

TEST(Engine, TheViewMayBeDeletedByTheWindowThatHoldsIt) {
  auto window = std::make_unique<QWidget>();
  Engine engine(EngineProject(std::filesystem::path("data")));
  engine.view()->setParent(window.get());
  // Deleting a QWidget deletes its children, the view among them. The engine must notice and
  // return null instead of keeping a dangling pointer.
  window.reset();
  EXPECT_EQ(engine.view(), nullptr);
  engine.addNextFrameCallback([] {});  // no view: nothing to wait for, and no crash
}

TEST(ScreenDpi, ReportsTheNearestScreenEvenForAPointOffEveryScreen) {
  // The test expects a screen at 96 DPI. The second point lies outside every screen and must still
  // get a usable value, not 0.
  EXPECT_EQ(screenDpiNear(QPoint(5, 5)), 96);
  EXPECT_EQ(screenDpiNear(QPoint(-100000, 100000)), 96);
}

}  // namespace
}  // namespace lanternwick::test
