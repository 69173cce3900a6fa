// The router review's browser as the program gets it: this test program, like the application
// code, does not link Qt WebEngine and asks for no shared OpenGL context at start; the embedded
// browser comes from its module (router_browser.so), loaded only when a browser is asked for,
// and the text reader stands in where the module is absent or broken. Pages come from loopback.
// Chromium's sandbox does not run as root, so as root it is turned off for this process only.
#include "app/features/diagnostics/ui/router_browser_engine.h"
#include "app/features/diagnostics/ui/router_review_browser.h"

#include "app/core/json.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QOpenGLContext>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

// Chromium inside Qt WebEngine frees some of its own objects with another size than they were
// made with (its allocator's habit, not this program's code): that one check is off here.
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}

namespace lanternwick {
namespace {

// The page's colour fills the view below its few lines of text.
constexpr QRgb kPageColour = 0xffd02040;

QByteArray colouredRouterPage() {
  return QByteArrayLiteral(
      "<!DOCTYPE html><html><head><title>Router status</title></head>"
      "<body style=\"margin:0; background:#d02040; color:#ffffff\">"
      "<h1>Internet status</h1><p>Connected since 08:15</p></body></html>");
}

bool mapped(const char* fragment) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  return maps.readAll().contains(fragment);
}

struct Seen {
  bool loading = false;
  int loads = 0;
  RouterBrowserEngine::Events events() {
    RouterBrowserEngine::Events e;
    e.loading = [this](bool now) {
      if (now && !loading) ++loads;
      loading = now;
    };
    return e;
  }
};

class RouterBrowserModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
  }
};

// The module is looked for beside the code that asks for it: data/app.so's folder in the
// program (a module standing in for it here), this test program's folder for code linked in.
TEST_F(RouterBrowserModuleTest, TheModuleIsLookedForBesideTheApplicationCode) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(std::filesystem::weakly_canonical(routerBrowserModulePath()),
            self.parent_path() / "router_browser.so");

  QLibrary application(QStringLiteral(ROUTER_BROWSER_LOCATOR_PROBE));
  ASSERT_TRUE(application.load()) << application.errorString().toStdString();
  using Seen = const char* (*)();
  const auto seen =
      reinterpret_cast<Seen>(application.resolve("routerBrowserModuleSeenFromModule"));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(
      std::filesystem::weakly_canonical(seen()),
      std::filesystem::path(ROUTER_BROWSER_LOCATOR_PROBE).parent_path() / "router_browser.so");
}

struct ModuleCase {
  const char* name;
  std::filesystem::path module;
  bool embedded;
};

TEST_F(RouterBrowserModuleTest, TheEmbeddedBrowserComesFromItsModuleAndTheTextReaderOtherwise) {
  test::LoopbackHttpServer router([](const test::RecordedRequest& request) {
    if (request.path() == "/")
      return test::answer(200, colouredRouterPage(), {{"Content-Type", "text/html"}});
    return test::answer(404, "missing");
  });
  const std::string home = router.url(QStringLiteral("/")).toString().toStdString();
  test::TempDir dir;
  const auto broken = dir.path() / "router_browser.so";
  std::ofstream(broken) << "not a library";

  // As in the program: nothing of Qt WebEngine, Qt Quick or a shared OpenGL context before the
  // first browser is asked for.
  EXPECT_FALSE(mapped("libQt6WebEngineCore"));
  EXPECT_FALSE(mapped("libQt6Quick.so"));
  EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
  EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);

  const ModuleCase cases[] = {
      {"absent", dir.path() / "elsewhere" / "router_browser.so", false},
      {"not a library", broken, false},
      {"built", ROUTER_BROWSER_MODULE, true},
  };
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = makeRouterBrowserEngine(nullptr, c.module);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->embedded(), c.embedded);
    // A failed load leaves nothing of the browser behind.
    if (!c.embedded) {
      EXPECT_FALSE(mapped("libQt6WebEngineCore"));
    }
    Seen seen;
    test::runTask(engine->initialise(seen.events()));
    QWidget* view = engine->view();
    ASSERT_NE(view, nullptr);
    // The dialog's place for the view, which owns it as the dialog's layout does.
    QWidget dialog;
    (new QVBoxLayout(&dialog))->addWidget(view);
    dialog.resize(800, 600);
    dialog.show();
    engine->load(home);
    ASSERT_TRUE(test::waitUntil([&] { return seen.loads > 0 && !seen.loading; }));
    const Json record = Json::parse(test::runTask(engine->readPage()));
    EXPECT_EQ(record["title"], "Router status");
    EXPECT_NE(record["text"].get<std::string>().find("Connected since"), std::string::npos);
    if (c.embedded) {
      // The page is drawn into the view, not only loaded: its colour reaches the view's pixels.
      QRgb pixel = 0;
      EXPECT_TRUE(test::waitUntil([&] {
        const QImage shot = view->grab().toImage();
        pixel = shot.pixel(shot.width() - 20, shot.height() - 20);
        return pixel == kPageColour;
      })) << std::hex
          << pixel;
    }
    engine->release();
  }
  EXPECT_TRUE(mapped("libQt6WebEngineCore"));
}

// Where Chromium cannot run (as root with its sandbox on), the module is not even loaded.
TEST_F(RouterBrowserModuleTest, AsRootWithTheSandboxOnTheTextReaderStandsIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "the sandbox runs for other users";
  const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  EXPECT_FALSE(makeRouterBrowserEngine(nullptr, ROUTER_BROWSER_MODULE)->embedded());
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  EXPECT_TRUE(makeRouterBrowserEngine(nullptr, ROUTER_BROWSER_MODULE)->embedded());
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  if (!disabled.isEmpty()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", disabled);
}

// The review dialog without the module: the text reader, the notice that signing in is not
// possible here, and no error.
TEST_F(RouterBrowserModuleTest, WithoutTheModuleTheReviewSaysItShowsText) {
  test::TempDir dir;
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "module present" : "module absent");
    RouterReviewEnvironment env;
    const std::filesystem::path module =
        present ? std::filesystem::path(ROUTER_BROWSER_MODULE) : dir.path() / "router_browser.so";
    env.makeEngine = [module] { return makeRouterBrowserEngine(nullptr, module); };
    RouterReviewBrowser browser(std::move(env), [](std::optional<std::string>) {});
    EXPECT_EQ(browser.engine()->embedded(), present);
    EXPECT_EQ(browser.findChild<QWidget*>(QStringLiteral("router-review-text-only")) != nullptr,
              !present);
    EXPECT_TRUE(browser.errorText().isEmpty());
  }
}

}  // namespace
}  // namespace lanternwick
