/*
 * Checks the host's window geometry, the kept window placement, text conversion and plug-in
 * registration against fixed expected results. The geometry and text-cutting tests walk tables and
 * stream the row's name or input into the failure, so a broken row can be told from its
 * neighbours. The placement file test is one sequence on one path: each step starts from what the
 * step before left on disk, so its steps cannot be reordered. The plug-in test collects its calls
 * through a namespace-level pointer to a local log.
 */
#include "host/plugin_libraries.h"
#include "host/text_conversion.h"
#include "host/window_geometry.h"
#include "host/window_placement.h"

#include "engine/engine.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick::test {
namespace {

TEST(WindowGeometry, ScalesWithTheMonitorsDpiAndTruncates) {
  struct Case {
    int dpi;
    WindowRect physical;
  };
  const std::vector<Case> table = {
      {96, {10, 10, 1280, 720}},   {120, {12, 12, 1600, 900}},  {144, {15, 15, 1920, 1080}},
      {192, {20, 20, 2560, 1440}}, {168, {17, 17, 2240, 1260}},  // 17.5 truncates toward zero
  };
  for (const Case& c : table) {
    EXPECT_EQ(scaleForDpi(kMainWindowRect, c.dpi), c.physical) << c.dpi;
    // Qt takes device-independent pixels and scales them itself.
    EXPECT_EQ(toDeviceIndependent(c.physical, c.dpi), kMainWindowRect) << c.dpi;
  }
}

// A window larger than the area is cut to its size, and one that sticks out is moved just far
// enough: at x 900 with width 1280 the right edge is 2180, past 1920, so x becomes 640. An area of
// zero size leaves the window as it was.
TEST(WindowGeometry, FitsTheScreensFreeAreaAtAnyScale) {
  struct Case {
    const char* name;
    WindowRect window;
    WindowRect available;
    WindowRect fitted;
  };
  // 1600 x 1000 at 150 %: Qt's free area is 1067 x 640 device-independent pixels (taskbar off).
  const std::vector<Case> table = {
      {"fits", {10, 10, 1280, 720}, {0, 0, 1920, 1040}, {10, 10, 1280, 720}},
      {"150 % on 1600 x 1000", {10, 10, 1280, 720}, {0, 0, 1067, 640}, {0, 0, 1067, 640}},
      {"wider only", {10, 10, 1280, 720}, {0, 0, 1200, 900}, {0, 10, 1200, 720}},
      {"pushed back from the right",
       {900, 300, 1280, 720},
       {0, 0, 1920, 1040},
       {640, 300, 1280, 720}},
      {"second screen left of the first",
       {10, 10, 1280, 720},
       {-1920, 0, 1920, 1040},
       {-1280, 10, 1280, 720}},
      {"taskbar at the top", {10, 10, 1280, 720}, {0, 48, 1920, 1032}, {10, 48, 1280, 720}},
      {"no area known", {10, 10, 1280, 720}, {0, 0, 0, 0}, {10, 10, 1280, 720}},
  };
  for (const Case& c : table) EXPECT_EQ(fitInside(c.window, c.available), c.fitted) << c.name;
}

// The screen that holds most of the window takes it: of 1600 pixels from x 1800, 120 lie on the
// primary screen and 1480 on the right one, so x moves to 1920. A window that touches no area goes
// to the first in the list, which makes the list's order matter.
TEST(WindowGeometry, AKeptWindowGoesOntoAScreenThereIsNow) {
  struct Case {
    const char* name;
    WindowRect kept;
    std::vector<WindowRect> areas;  // the primary screen's first
    WindowRect placed;
  };
  const WindowRect primary{0, 0, 1920, 1040};
  const WindowRect right{1920, 0, 2560, 1400};
  const WindowRect left{-1280, 200, 1280, 984};
  const std::vector<Case> table = {
      {"on the primary screen", {100, 80, 1280, 720}, {primary, right}, {100, 80, 1280, 720}},
      {"on the second screen", {2200, 100, 1600, 900}, {primary, right}, {2200, 100, 1600, 900}},
      {"mostly on the second screen",
       {1800, 100, 1600, 900},
       {primary, right},
       {1920, 100, 1600, 900}},
      {"its screen is gone", {2200, 100, 1600, 900}, {primary}, {320, 100, 1600, 900}},
      {"a left screen is gone", {-1200, 300, 1000, 700}, {primary, right}, {0, 300, 1000, 700}},
      {"on the left screen", {-1200, 300, 1000, 700}, {primary, left}, {-1200, 300, 1000, 700}},
      {"larger than its screen now",
       {2000, 0, 3000, 2000},
       {primary, right},
       {1920, 0, 2560, 1400}},
      {"far away", {90000, -90000, 800, 600}, {primary, right}, {1120, 0, 800, 600}},
      {"no screens known", {40, 30, 800, 600}, {}, {40, 30, 800, 600}},
  };
  for (const Case& c : table) EXPECT_EQ(placeOnScreens(c.kept, c.areas), c.placed) << c.name;
}

// A missing or mistyped field, a fraction, a negative width or a width of 3e12 makes the whole
// text count as no placement; nothing is filled in from defaults.
TEST(WindowPlacement, ReadsOnlyAWholePlacement) {
  const WindowPlacement placement{{-1200, 300, 1000, 700}, true};
  EXPECT_EQ(windowPlacementFromText(windowPlacementText(placement)), placement);
  for (const char* text : {"", "[]", "{}", R"({"x":1,"y":2,"width":3,"height":4})",
                           R"({"x":1,"y":2,"width":3,"height":4,"maximized":"yes"})",
                           R"({"x":1.5,"y":2,"width":3,"height":4,"maximized":false})",
                           R"({"x":1,"y":2,"width":-3,"height":4,"maximized":false})",
                           R"({"x":1,"y":2,"width":3e12,"height":4,"maximized":false})"}) {
    EXPECT_FALSE(windowPlacementFromText(text)) << text;
  }
}

// The kept place says why there is none; a folder or a link at its name is left as it is.
TEST(WindowPlacement, TheFileSaysWhyItHoldsNoPlaceAndLeavesWhatIsNoFileAlone) {
  TempDir dir;
  // The test never makes the "lanternwick" folder itself, so the first save has to create it.
  const auto path = dir.path() / "lanternwick" / "window-placement.json";
  WindowPlacementFile file(path);
  EXPECT_EQ(file.load().failure(), ReadFailure::missing);
  const WindowPlacement placement{{10, 20, 300, 200}, true};
  ASSERT_TRUE(file.save(placement));
  EXPECT_EQ(*file.load(), placement);

  std::ofstream(path, std::ios::trunc) << "somewhere";
  EXPECT_EQ(file.load().failure(), ReadFailure::damaged);
  ASSERT_TRUE(file.save(placement));
  // A save over a damaged file succeeds and leaves a numbered file beside the new one.
  EXPECT_TRUE(std::filesystem::exists(path.parent_path() / "window-placement.json.unreadable-1"));

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(file.load().failure(), ReadFailure::unreadable);
  EXPECT_FALSE(file.save(placement));
  EXPECT_TRUE(std::filesystem::is_directory(path));

  // Removing a folder works only while it is empty, so this step also relies on the refused save
  // having left nothing inside.
  std::filesystem::remove(path);
  std::ofstream(path.parent_path() / "elsewhere") << "keep";
  std::filesystem::create_symlink(path.parent_path() / "elsewhere", path);
  // Following the link would reach text that is no placement and give damaged; unreadable shows
  // that the link itself was refused.
  EXPECT_EQ(file.load().failure(), ReadFailure::unreadable);
  EXPECT_FALSE(file.save(placement));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  std::ifstream in(path.parent_path() / "elsewhere");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST(TextConversion, Utf8ToWideIsStrict) {
  EXPECT_EQ(utf8ToWide("Grade A"), QStringLiteral("Grade A"));
  EXPECT_EQ(utf8ToWide("\xD0\x9F\xD1\x80\xD0\xB8"), QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8"));
  EXPECT_EQ(utf8ToWide("\xF0\x9F\x98\x80").size(), 2) << "one surrogate pair";
  EXPECT_EQ(utf8ToWide("\xEF\xBB\xBFx").size(), 2) << "a byte-order mark stays a character";
  for (const char* invalid :
       {"\xC3\x28", "\xC0\x80", "\xED\xA0\x80", "abc\xFF", "\xF0\x9F\x98", "\xF4\x90\x80\x80"}) {
    EXPECT_TRUE(utf8ToWide(invalid).isEmpty()) << invalid;
  }
  // An empty result stands for both empty and invalid input, so a caller that must tell them apart
  // has to look at the input too.
  EXPECT_TRUE(utf8ToWide("").isEmpty());
}

// The limit counts UTF-16 units: "ab" and the smile are four, a limit of 3 falls inside the pair,
// and the whole pair is dropped, leaving "ab".
TEST(TextConversion, CutsNeverLeaveHalfASurrogatePair) {
  const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
  struct Case {
    QString text;
    qsizetype limit;
    QString expected;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("abc"), 3, QStringLiteral("abc")},
      {QStringLiteral("abcd"), 3, QStringLiteral("abc")},
      {QStringLiteral("ab") + smile, 3, QStringLiteral("ab")},
      {QStringLiteral("a") + smile + QStringLiteral("b"), 3, QStringLiteral("a") + smile},
      {smile, 1, QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cutToUnits(c.text, c.limit), c.expected) << c.text.toStdString() << " " << c.limit;
  }
}

TEST(TextConversion, CommandLineKeepsEveryArgumentInItsPlace) {
  char program[] = "/opt/Lanternwick/Lanternwick";
  char atLogin[] = "--launched-at-login";
  char invalid[] = "bad\xFF";
  char accented[] = "caf\xC3\xA9";
  char* argv[] = {program, atLogin, invalid, accented, nullptr};
  // The program's name is left out, and an argument that is not valid UTF-8 becomes an empty
  // string instead of vanishing, so the ones after it keep their index.
  EXPECT_EQ(commandLineArgumentsUtf8(4, argv),
            (std::vector<std::string>{"--launched-at-login", "", "caf\xC3\xA9"}));
  EXPECT_EQ(commandLineText(4, argv),
            "/opt/Lanternwick/Lanternwick --launched-at-login bad\xFF caf\xC3\xA9");
  EXPECT_TRUE(commandLineArgumentsUtf8(1, argv).empty());
}

// The callbacks below capture nothing and find the log here; it is set only while the plug-in test
// runs.
std::vector<std::string>* registrationLog = nullptr;

TEST(PluginLibraries, EachPluginGetsTheRegistrarForItsNameInOrder) {
  std::vector<std::string> log;
  registrationLog = &log;
  const PluginLibrary libraries[] = {
      {"FirstPlugin",
       [](PluginRegistrar& registrar) {
         registrationLog->push_back("1:" + registrar.pluginName());
       }},
      {"SecondPlugin",
       [](PluginRegistrar& registrar) {
         registrationLog->push_back("2:" + registrar.pluginName());
       }},
  };
  Engine engine(EngineProject(std::filesystem::path("data")));
  registerPluginLibraries(engine, libraries);
  EXPECT_EQ(log, (std::vector<std::string>{"1:FirstPlugin", "2:SecondPlugin"}));
  registrationLog = nullptr;
}

}  // namespace
}  // namespace lanternwick::test
