// The router review's embedded browser (Qt WebEngine) against router pages served on loopback:
// what its review script reads and leaves, its refusals (pop-ups, permissions, certificate
// errors), its cookies and its own data folder; and the review dialog driving it on a private
// router address inside a network namespace of its own (root and `ip` needed, skipped
// otherwise). The browser is linked in here; router_browser_module_test.cpp has it as the
// program does, from its module. Chromium's sandbox does not run as root, so as root these tests
// turn it off for this process only.
#include "app/features/diagnostics/router_page_evidence.h"
#include "app/features/diagnostics/ui/router_review_browser.h"
#include "app/features/diagnostics/ui/router_web_engine.h"

#include "app/core/background_work.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTcpSocket>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

// Chromium inside Qt WebEngine frees some of its own objects with another size than they were
// made with (its allocator's habit, not this program's code): that one check is off here.
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}

namespace lanternwick {
namespace {

// Chromium renders in processes of its own: where every core is busy a page takes far longer than
// the suite's usual wait. The wait ends as soon as the page is there.
bool waitForBrowser(const std::function<bool()>& done) {
  return test::waitUntil(done, std::chrono::seconds(90));
}

constexpr const char* kBrowserBedFlag = "LANTERNWICK_ROUTER_BROWSER_BED";

// The router's status page. Everything written "leak" must never reach the evidence.
QByteArray browserRouterPage(quint16 otherPort) {
  return QByteArrayLiteral(R"HTML(<!DOCTYPE html>
<html><head><title>Router status</title>
<style>
  .gone { display: none } .ghost { visibility: hidden } .clear { opacity: 0 }
  #folded { display: none }
</style>
<script>
  // The page's own scripts cannot change what the review reads: it runs in a world of its own.
  JSON.stringify = () => '{"origin": "leak forged"}';
</script>
</head><body>
<h1>Internet   status</h1>
<p>Connected since <b>08:15</b></p>
<p class="gone">leak one, hidden by the style sheet</p>
<p class="ghost">leak two, invisible by class</p>
<p class="clear">leak three, transparent by class</p>
<div id="folded"><p>leak four, inside a folded section</p></div>
<div style="display: none">leak five, inline</div>
<div hidden>leak six, marked hidden</div>
<div aria-hidden="true">leak seven, aria hidden</div>
<input type="password" value="leak-hunter2"><input type="text" value="leak typed value">
<label for="sip">SIP ALG</label><input type="checkbox" id="sip" checked>
<label for="upnp">UPnP</label><input type="checkbox" id="upnp">
<label for="qos">QoS mode</label>
<select id="qos"><option>Off</option><option selected>Gaming</option></select>
<label for="pw">Admin PassWord</label><input type="checkbox" id="pw" checked>
<label for="gonebox">Folded box</label><input type="checkbox" id="gonebox" class="gone" checked>
<a id="pop" href="/popup" target="_blank">Pop-up</a>
<a id="elsewhere" href="http://OTHER/">Elsewhere</a>
<p id="asked">asking</p>
<script>
  document.cookie = 'page=leak-cookie';
  localStorage.setItem('k', 'leak-storage');
  Notification.requestPermission().then((answer) => {
    document.getElementById('asked').textContent = 'notifications ' + answer;
  });
</script>
</body></html>)HTML")
      .replace(QByteArrayLiteral("OTHER"),
               QByteArray(QByteArrayLiteral("192.168.77.1:") + QByteArray::number(otherPort)));
}

void allowBrowserAsRoot() {
  if (::geteuid() == 0) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
}

// The engine's events, recorded.
struct BrowserEvents {
  std::vector<std::string> addresses;
  bool loading = false;
  int loads = 0;
  int failures = 0;

  RouterBrowserEngine::Events events() {
    RouterBrowserEngine::Events e;
    e.address = [this](std::string a) { addresses.push_back(std::move(a)); };
    e.loading = [this](bool now) {
      if (now && !loading) ++loads;
      loading = now;
    };
    e.loadFailed = [this] { ++failures; };
    return e;
  }
};

// Loads `address` and waits until the load is over.
::testing::AssertionResult loadAndWait(RouterBrowserEngine& engine, BrowserEvents& seen,
                                       const std::string& address) {
  const int before = seen.loads;
  engine.load(address);
  if (waitForBrowser([&] { return seen.loads > before && !seen.loading; }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "loads " << seen.loads << " loading " << seen.loading << " failures " << seen.failures
         << " last address " << (seen.addresses.empty() ? "-" : seen.addresses.back());
}

Json readRecord(RouterBrowserEngine& engine) {
  return Json::parse(test::runTask(engine.readPage()));
}

class RouterBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { allowBrowserAsRoot(); }
};

TEST_F(RouterBrowserTest, ReadsOnlyVisibleTextAndNamedChoicesAndRefusesWhatThePageAsks) {
  test::LoopbackHttpServer router([](const test::RecordedRequest& request) {
    if (request.path() == "/")
      return test::answer(200, browserRouterPage(9), {{"Content-Type", "text/html"}});
    return test::answer(404, "missing");
  });
  RouterWebEngine engine;
  BrowserEvents seen;
  test::runTask(engine.initialise(seen.events()));
  ASSERT_NE(engine.view(), nullptr);
  engine.view()->resize(1000, 700);
  engine.view()->show();
  const std::string home = router.url(QStringLiteral("/")).toString().toStdString();
  ASSERT_TRUE(loadAndWait(engine, seen, home));
  EXPECT_EQ(seen.failures, 0);
  ASSERT_FALSE(seen.addresses.empty());
  EXPECT_EQ(seen.addresses.back(), home);

  // The page asked for notifications; the answer it got is on the page.
  Json record;
  ASSERT_TRUE(waitForBrowser([&] {
    record = readRecord(engine);
    return record["text"].get<std::string>().find("notifications ") != std::string::npos;
  }));
  const std::string text = record["text"];
  EXPECT_NE(text.find("notifications denied"), std::string::npos) << text;
  EXPECT_EQ(record["origin"], routerWebOrigin(home).value());
  EXPECT_EQ(record["title"], "Router status");
  EXPECT_EQ(record["truncated"], false);
  for (const char* shown : {"Internet status", "Connected since", "08:15", "Pop-up"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  const std::string whole = record.dump();
  EXPECT_EQ(whole.find("leak"), std::string::npos) << whole;
  EXPECT_EQ(record["choices"], Json::parse(R"([
    {"label": "SIP ALG", "choice": "on"},
    {"label": "UPnP", "choice": "off"},
    {"label": "QoS mode", "choice": "Gaming"}
  ])"));

  // A link to a new window opens none, and its page is never asked for.
  engine.page()->runJavaScript(
      QStringLiteral("document.getElementById('pop').click();"
                     " window.open('/popup2', '_blank');"));
  test::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
  for (const auto& request : router.requests()) EXPECT_FALSE(request.path().startsWith("/popup"));
  EXPECT_EQ(engine.page()->url().toString().toStdString(), home);
  engine.release();
}

// A page that lets every pop-up open: proves the pop-up attempt above is one.
class OpeningPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  std::vector<QWebEnginePage*> opened;

 protected:
  QWebEnginePage* createWindow(WebWindowType) override {
    opened.push_back(new QWebEnginePage(profile(), this));
    return opened.back();
  }
};

TEST_F(RouterBrowserTest, ThePopUpAttemptOpensAWindowInAnOrdinaryPage) {
  test::LoopbackHttpServer router([](const test::RecordedRequest& request) {
    if (request.path() == "/")
      return test::answer(200, browserRouterPage(9), {{"Content-Type", "text/html"}});
    return test::answer(200, "<p>popup</p>", {{"Content-Type", "text/html"}});
  });
  QWebEngineProfile profile;
  QWebEngineView view;
  auto* page = new OpeningPage(&profile, &view);
  view.setPage(page);
  view.resize(800, 600);
  view.show();
  bool loaded = false;
  QObject::connect(page, &QWebEnginePage::loadFinished, page, [&](bool) { loaded = true; });
  page->load(router.url(QStringLiteral("/")));
  ASSERT_TRUE(waitForBrowser([&] { return loaded; }));
  page->runJavaScript(
      QStringLiteral("document.getElementById('pop').click();"
                     " window.open('/popup2', '_blank');"));
  EXPECT_TRUE(waitForBrowser([&] {
    for (const auto& request : router.requests())
      if (request.path().startsWith("/popup")) return true;
    return false;
  }));
  EXPECT_FALSE(page->opened.empty());
}

TEST_F(RouterBrowserTest, KeepsASignInWhileOpenAndNoCookieAfterItsDialogWent) {
  test::LoopbackHttpServer router([](const test::RecordedRequest& request) {
    if (request.path() == "/login")
      return test::answer(
          200, "<p>signed in</p>",
          {{"Content-Type", "text/html"}, {"Set-Cookie", "session=s3cr3t; Path=/"}});
    return test::answer(200, "<p>echo</p>", {{"Content-Type", "text/html"}});
  });
  const auto cookieOfLast = [&] { return router.requests().back().header("cookie"); };
  {
    RouterWebEngine engine;
    BrowserEvents seen;
    test::runTask(engine.initialise(seen.events()));
    engine.view()->resize(800, 600);
    engine.view()->show();
    ASSERT_TRUE(
        loadAndWait(engine, seen, router.url(QStringLiteral("/login")).toString().toStdString()))
        << router.requests().size() << " requests, " << router.connectionsAccepted()
        << " connections";
    ASSERT_TRUE(
        loadAndWait(engine, seen, router.url(QStringLiteral("/echo")).toString().toStdString()));
    // The sign-in holds while the dialog is open.
    EXPECT_EQ(cookieOfLast(), "session=s3cr3t");
    engine.release();
  }
  // The user-data folder is a temporary one of its own.
  const auto folder = routerBrowserDataFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->parent_path(), std::filesystem::path(QDir::tempPath().toStdString()));
  EXPECT_EQ(folder->filename().string().rfind("lanternwick-router-", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(*folder));

  RouterWebEngine next;
  BrowserEvents seen;
  test::runTask(next.initialise(seen.events()));
  next.view()->resize(800, 600);
  next.view()->show();
  EXPECT_TRUE(QString::fromStdString(next.page()->profile()->persistentStoragePath().toStdString())
                  .startsWith(QString::fromStdString(folder->string())));
  ASSERT_TRUE(loadAndWait(next, seen, router.url(QStringLiteral("/echo")).toString().toStdString()))
      << router.requests().size() << " requests";
  EXPECT_EQ(cookieOfLast(), QByteArray());
  next.release();
}

TEST_F(RouterBrowserTest, ACertificateErrorIsNeverBypassed) {
  test::TempDir dir;
  const QString key = QString::fromStdString((dir.path() / "key.pem").string());
  const QString cert = QString::fromStdString((dir.path() / "cert.pem").string());
  QProcess make;
  make.start(QStringLiteral("openssl"),
             {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
              QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
              QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"), QStringLiteral("1"),
              QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
  if (!make.waitForFinished(60000) || make.exitCode() != 0) GTEST_SKIP() << "needs openssl";
  // A real TLS server with a certificate nobody signed.
  QProcess server;
  const int port = 20000 + ::getpid() % 20000;
  server.start(QStringLiteral("openssl"),
               {QStringLiteral("s_server"), QStringLiteral("-quiet"), QStringLiteral("-www"),
                QStringLiteral("-accept"), QString::number(port), QStringLiteral("-cert"), cert,
                QStringLiteral("-key"), key});
  ASSERT_TRUE(server.waitForStarted());
  struct Stop {
    QProcess& p;
    ~Stop() {
      p.kill();
      p.waitForFinished();
    }
  } stop{server};
  ASSERT_TRUE(waitForBrowser([&] {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return probe.waitForConnected(200);
  }));

  RouterWebEngine engine;
  BrowserEvents seen;
  test::runTask(engine.initialise(seen.events()));
  loadAndWait(engine, seen, "https://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_TRUE(waitForBrowser([&] { return seen.failures > 0 && !seen.loading; }));
  // Nothing of the server's page is readable: the browser never showed it.
  bool served = false;
  try {
    served = readRecord(engine).dump().find("s_server") != std::string::npos;
  } catch (...) {
  }
  EXPECT_FALSE(served);
  engine.release();
}

// The dialog over a window of `width`, in `language`, with the router's page open
// (LANTERNWICK_ROUTER_SCREENSHOTS names the folder).
void browserShots(const std::string& address) {
  const char* out = std::getenv("LANTERNWICK_ROUTER_SCREENSHOTS");
  if (!out) return;
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  QDir().mkpath(QString::fromUtf8(out));
  for (const std::string language : {"en", "de"}) {
    for (const int width : {1280, 900}) {
      test::TempDir dir;
      LanguagePreference preference(dir.path());
      test::runTask(preference.select(language));
      QWidget window;
      new AppLocaleScope(preference, &window);
      window.resize(width, 880);
      window.show();
      RouterReviewEnvironment env;
      env.initialAddress = address;
      env.makeEngine = [] { return std::make_unique<RouterWebEngine>(); };
      auto shown = std::make_shared<bool>(false);
      startDetached([](QPointer<QWidget> context, RouterReviewEnvironment e,
                       std::shared_ptr<bool> over) -> QCoro::Task<void> {
        co_await showRouterReviewBrowser(context, std::move(e));
        *over = true;
      }(QPointer<QWidget>(&window), std::move(env), shown));
      // The dialog's browser (no meta-object of its own: found by its name).
      auto* browser = static_cast<RouterReviewBrowser*>(
          window.findChild<QWidget*>(QStringLiteral("router-review-browser")));
      ASSERT_NE(browser, nullptr);
      test::runTask(browser->openRouter());
      ASSERT_TRUE(waitForBrowser([&] { return browser->canReview(); }));
      // Lets the page's frame reach the view.
      test::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
      const QString path = QString::fromUtf8(out) + QStringLiteral("/router-browser-") +
                           QString::fromStdString(language) + QLatin1Char('-') +
                           QString::number(width) + QStringLiteral(".png");
      EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
      browser->findChild<KitButton*>(QStringLiteral("router-review-close"))->click();
      // The dialog deletes itself once closed, and its browser with it.
      ASSERT_TRUE(waitForBrowser([&] {
        // Posted work first, in its order (the dialog's answer resumes its opener), then the
        // deletion the nested loop would not run.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.findChild<QWidget*>(QStringLiteral("router-review-browser")) == nullptr &&
               *shown;
      }));
    }
  }
}

// The dialog on a private router address: inside the bed's namespace only.
TEST_F(RouterBrowserTest, InsideTheNamespace) {
  if (!std::getenv(kBrowserBedFlag)) GTEST_SKIP() << "runs only inside the bed's namespace";
  test::LoopbackHttpServer other(
      [](const test::RecordedRequest&) {
        return test::answer(200, "<title>Other</title><p>another origin</p>",
                            {{"Content-Type", "text/html"}});
      },
      QHostAddress(QStringLiteral("192.168.77.1")));
  test::LoopbackHttpServer router(
      [&other](const test::RecordedRequest& request) {
        if (request.path() == "/") return test::answer(302, {}, {{"Location", "/status.html"}});
        return test::answer(200, browserRouterPage(other.port()), {{"Content-Type", "text/html"}});
      },
      QHostAddress(QStringLiteral("192.168.77.1")));
  ASSERT_NE(router.port(), 0);
  const std::string home = "http://192.168.77.1:" + std::to_string(router.port());

  std::vector<std::string> shownForEditing;
  std::optional<std::string> attached;
  RouterReviewEnvironment env;
  env.initialAddress = "192.168.77.1:" + std::to_string(router.port());
  // The browser itself, linked into this program (router_browser_module_tests load it from its
  // module as the program does).
  env.makeEngine = [] { return std::make_unique<RouterWebEngine>(); };
  env.confirm = [&](QPointer<QWidget>,
                    std::string text) -> QCoro::Task<std::optional<std::string>> {
    shownForEditing.push_back(text);
    co_return text;
  };
  RouterReviewBrowser browser(std::move(env),
                              [&](std::optional<std::string> text) { attached = std::move(text); });
  browser.resize(1100, 760);
  browser.show();
  // The embedded browser, and no text-only notice is shown.
  ASSERT_TRUE(browser.engine()->embedded());
  EXPECT_EQ(browser.findChild<QWidget*>(QStringLiteral("router-review-text-only")), nullptr);

  test::runTask(browser.openRouter());
  const auto settled = [&] {
    return waitForBrowser([&] { return browser.ready() && !browser.loading() && !browser.busy(); });
  };
  ASSERT_TRUE(settled());
  ASSERT_TRUE(waitForBrowser([&] { return browser.canReview(); }))
      << browser.currentAddress().value_or("(none)") << " " << browser.loading() << " "
      << browser.errorText().toStdString();
  EXPECT_EQ(*browser.currentAddress(), home + "/status.html");
  EXPECT_TRUE(browser.errorText().isEmpty());

  // Another origin: no review; back on the router: review again.
  auto* engine = static_cast<RouterWebEngine*>(browser.engine());
  engine->page()->runJavaScript(QStringLiteral("document.getElementById('elsewhere').click();"));
  ASSERT_TRUE(waitForBrowser([&] {
    return browser.currentAddress() &&
           browser.currentAddress()->find(std::to_string(other.port())) != std::string::npos &&
           !browser.loading();
  }));
  EXPECT_FALSE(browser.canReview());
  test::runTask(browser.reviewPage());
  EXPECT_TRUE(shownForEditing.empty());
  ASSERT_TRUE(waitForBrowser([&] { return engine->page()->history()->canGoBack(); }));
  engine->page()->history()->back();
  ASSERT_TRUE(waitForBrowser([&] { return browser.canReview(); }))
      << browser.currentAddress().value_or("(none)") << " " << browser.loading() << " "
      << browser.errorText().toStdString() << " " << browser.busy();

  test::runTask(browser.reviewPage());
  ASSERT_EQ(shownForEditing.size(), 1u);
  const std::string& shown = shownForEditing[0];
  EXPECT_EQ(shown.rfind("Router page review (untrusted page data)\nTitle: Router status\n", 0), 0u)
      << shown;
  for (const char* kept : {"Connected since", "SIP ALG: on", "UPnP: off", "QoS mode: Gaming"})
    EXPECT_NE(shown.find(kept), std::string::npos) << kept;
  EXPECT_EQ(shown.find("leak"), std::string::npos) << shown;
  ASSERT_TRUE(attached);
  EXPECT_EQ(*attached, shown);

  browserShots("192.168.77.1:" + std::to_string(router.port()));
}

bool browserBedRun(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(RouterBrowserBed, TheDialogOpensSignsInAndReviewsOnlyTheChosenRouter) {
  if (std::getenv(kBrowserBedFlag)) GTEST_SKIP();
  if (::geteuid() != 0 || !browserBedRun("ip netns list"))
    GTEST_SKIP() << "needs root and ip netns";
  const std::string ns = "lwrb" + std::to_string(::getpid());
  struct Cleanup {
    std::string ns;
    ~Cleanup() { browserBedRun("ip netns del " + ns); }
  } cleanup{ns};
  ASSERT_TRUE(browserBedRun("ip netns add " + ns));
  ASSERT_TRUE(browserBedRun("ip -n " + ns + " link set lo up"));
  ASSERT_TRUE(browserBedRun("ip -n " + ns + " addr add 192.168.77.1/32 dev lo"));
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = std::string("env -u GTEST_OUTPUT -u GTEST_TOTAL_SHARDS -u ") +
                              "GTEST_SHARD_INDEX " + kBrowserBedFlag +
                              "=1 QT_QPA_PLATFORM=offscreen ip netns exec " + ns + " " + self +
                              " --gtest_filter=RouterBrowserTest.InsideTheNamespace";
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace lanternwick
