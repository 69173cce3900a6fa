// Installing an update from the shell: the progress dialog that cannot be dismissed, the snack bar
// of each outcome, and the hand-off to the installer, with a scripted downloader and a recording
// file opener; and the update prompt of the section router wired to the real downloader.
#include "app/features/updates/ui/desktop_update_flow.h"
#include "app/core/signal_wait.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/net/http_failure.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/shell/dashboard_page.h"
#include "app/ui/shell/shaper_settings_dialog.h"
#include "support/desktop_ui_harness.h"
#include "support/loopback_http_server.h"
#include "support/quiet_monitoring.h"

#include <QCryptographicHash>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace lanternwick::test {
namespace {

namespace fs = std::filesystem;

// What the scripted downloader answers, and what it saw.
struct DownloadScript {
  // The path download() returns. It must be set unless `error` is, because download() dereferences
  // it without a check.
  std::optional<fs::path> file;
  // Takes precedence over `file` when set, either by the test beforehand or by cancel() during the
  // wait.
  std::exception_ptr error;
  QTimer gate;  // while active, the download waits
  std::vector<DesktopUpdateBuild> builds;
  int disposed = 0;
  int cancelled = 0;

  DownloadScript() { gate.setSingleShot(true); }
  // The hour just has to outlast the test: release() restarts the same timer with 0, so its
  // timeout comes on the next pass of the event loop.
  void hold() { gate.start(std::chrono::hours(1)); }
  void release() { gate.start(0); }
};

// Keeps its state in the shared script, so a test can still read the counts after the flow has
// destroyed its downloader.
class ScriptedDownloader final : public DesktopUpdateDownloader {
 public:
  explicit ScriptedDownloader(std::shared_ptr<DownloadScript> script)
      : script_(std::move(script)) {}

  QCoro::Task<fs::path> download(DesktopUpdateBuild build, ProgressCallback onProgress) override {
    // The coroutine holds its own share of the script, so what follows the wait does not depend on
    // the downloader still existing.
    std::shared_ptr<DownloadScript> script = script_;
    script->builds.push_back(build);
    // Reported before the gate, so a held download already shows progress in the dialog.
    if (onProgress) onProgress(50, 200);
    // Looked at once: a test that wants the download to wait calls hold() before it starts the
    // installation. Without hold() the download ends without suspending.
    if (script->gate.isActive()) {
      SignalWait opened(std::chrono::milliseconds(-1));
      opened.wakeOn(&script->gate, &QTimer::timeout);
      co_await opened;
    }
    // Checked after the wait, not before it, so that an error cancel() sets while the download is
    // held is the one thrown.
    if (script->error) std::rethrow_exception(script->error);
    // A copy: the task's promise moves from what it is given.
    fs::path file = *script->file;
    co_return file;
  }
  void dispose() override {
    ++script_->disposed;
    DesktopUpdateDownloader::dispose();
  }
  // As the real one: the running download fails as cancelled.
  void cancel() override {
    ++script_->cancelled;
    // The error has to be in place before release() wakes the download, which would otherwise
    // return the file as if nothing had happened.
    script_->error = std::make_exception_ptr(DesktopUpdateException(
        DesktopUpdateFailure::cancelled, DesktopUpdateDownloader::kCancelledMessage));
    script_->release();
  }

 private:
  std::shared_ptr<DownloadScript> script_;
};

// A well-formed offer with no real file behind it: 64 hex digits is the length of a SHA-256
// digest, and the host lies under the reserved .invalid domain. The scripted downloader just
// records it, while the real one refuses it for its origin.
DesktopUpdateBuild testBuild() {
  DesktopUpdateBuild build;
  build.architecture = "x64";
  build.format = "msix";
  build.url = QUrl(QStringLiteral(
      "https://untrusted.invalid/stable/v0.3.0/build-40/windows/x64/Lanternwick-0.3.0.msix"));
  build.size = "48.2 MB";
  build.sha256 = std::string(64, 'a');
  build.isSigned = true;
  return build;
}

// Empty when makerWebPage() has no address to give, a case the last test of this file branches on.
QString downloadPage() {
  const auto page = makerWebPage(QStringLiteral("/download"));
  return page ? page->toString() : QString();
}

// A shown window and what the installation did to it. The environment's callbacks and install()
// capture `this`, so a FlowWindow has to outlive the flow it started. Members are destroyed in
// reverse order, which takes the window down before the language preference its locale scope was
// given, and the folder last.
struct FlowWindow {
  TempDir dir;
  std::unique_ptr<LanguagePreference> language;
  std::unique_ptr<QWidget> window;
  std::shared_ptr<DownloadScript> script = std::make_shared<DownloadScript>();
  std::vector<fs::path> opened;
  // What the file opener answers; false plays a system that cannot open the installer.
  bool opens = true;
  // Calls of the two watchdog callbacks handed to the flow: `ends` for stopping it ahead of the
  // installer, `begins` for starting it again.
  int ends = 0;
  int begins = 0;
  int exits = 0;

  FlowWindow() {
    language = std::make_unique<LanguagePreference>(dir.path());
    window = std::make_unique<QWidget>();
    new AppLocaleScope(*language, window.get());
    window->resize(1100, 720);
    window->show();
    settle();
  }

  UpdateInstallEnvironment environment() {
    UpdateInstallEnvironment environment;
    // Captured by value, so the downloader factory shares the script without going through `this`.
    auto shared = script;
    environment.makeDownloader = [shared] { return std::make_unique<ScriptedDownloader>(shared); };
    environment.openFile = [this](const fs::path& file) {
      opened.push_back(file);
      return opens;
    };
    environment.exitApplication = [this]() -> QCoro::Task<void> {
      ++exits;
      co_return;
    };
    // Short, so that a test of the exit does not wait noticeably.
    environment.exitDelay = std::chrono::milliseconds(20);
    return environment;
  }

  // Starts the installation; the task completes when the flow has ended.
  QCoro::Task<void> install() {
    // A coroutine lambda reaches its captures through the closure object, not through its own
    // frame. As named locals, `end` and `begin` stay in this coroutine's frame until the awaited
    // flow has ended.
    WatchdogCall end = [this]() -> QCoro::Task<void> {
      ++ends;
      co_return;
    };
    WatchdogCall begin = [this]() -> QCoro::Task<void> {
      ++begins;
      co_return;
    };
    auto flow = installDesktopUpdate(window.get(), testBuild(), end, begin, "0.3.0", environment());
    co_await std::move(flow);
  }

  // Looked up by object name at each call; null when no such dialog is in the window.
  ShellDialog* progressDialog() const {
    return window->findChild<ShellDialog*>(QStringLiteral("update-download-dialog"));
  }
  // The bar's text is read from its accessible name. An empty string means that no bar is showing,
  // which the cancel test relies on.
  QString snackText() const {
    const auto* bar = window->findChild<QWidget*>(QStringLiteral("snack-bar"));
    return bar ? bar->accessibleName() : QString();
  }
};

// Holds the download half way to look at the dialog and try to dismiss it, then releases it and
// checks the hand-off.
TEST(DesktopUpdateFlow, TheProgressDialogStaysUntilTheVerifiedFileIsHandedOff) {
  FlowWindow w;
  w.script->file = w.dir.path() / "Lanternwick-0.3.0.msix";
  w.script->hold();
  auto task = w.install();
  settle();

  // A QPointer turns null when the dialog is deleted, so the checks further down can tell a closed
  // dialog from a living one without touching freed memory.
  QPointer<ShellDialog> dialog = w.progressDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->dismissible());
  EXPECT_EQ(dialog->findChild<StyledText*>(QStringLiteral("dialog-title"))->text(),
            QStringLiteral("Downloading Lanternwick 0.3.0"));
  EXPECT_EQ(dialog->findChild<StyledText*>(QStringLiteral("update-download-hint"))->text(),
            QStringLiteral("The installer is downloaded by Lanternwick and checked against the "
                           "published checksum before it opens."));
  const auto* bar = dialog->findChild<LinearProgress*>(QStringLiteral("update-download-progress"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->value(), 0.25);  // 50 of 200 bytes
  // Two usual ways to dismiss a dialog, the Escape key and a click near the widget's corner;
  // neither may close it or answer it.
  QTest::keyClick(dialog, Qt::Key_Escape);
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  settle();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->answered());
  // The watchdog must still run while the download is under way; it is ended for the hand-off.
  EXPECT_EQ(w.ends, 0);

  w.script->release();
  runTask(std::move(task));
  settle();
  // Both states count as closed: the dialog may be deleted already, or answered and not yet gone.
  EXPECT_TRUE(dialog.isNull() || dialog->answered());
  ASSERT_EQ(w.script->builds.size(), 1u);
  EXPECT_EQ(w.script->builds.front(), testBuild());
  EXPECT_EQ(w.script->disposed, 1);
  EXPECT_EQ(w.opened, std::vector<fs::path>{*w.script->file});
  EXPECT_EQ(w.ends, 1);
  // The watchdog stays stopped, since the installer opened and the application exits.
  EXPECT_EQ(w.begins, 0);
  EXPECT_EQ(w.exits, 1);
  EXPECT_EQ(w.snackText(), QStringLiteral("Download verified. Opening the installer."));
}

// The progress dialog's Cancel stops the download; nothing opens and no failure is shown.
TEST(DesktopUpdateFlow, CancelInTheProgressDialogStopsTheDownload) {
  FlowWindow w;
  w.script->file = w.dir.path() / "Lanternwick-0.3.0.msix";
  // Without the gate the download would be over before there was a dialog to cancel in.
  w.script->hold();
  auto task = w.install();
  settle();
  QPointer<ShellDialog> dialog = w.progressDialog();
  ASSERT_NE(dialog, nullptr);
  KitButton* cancel = dialog->button(QStringLiteral("update-download-cancel"));
  ASSERT_NE(cancel, nullptr);
  // The click leads to the downloader's cancel(), which sets the cancelled error and opens the
  // gate, so the task below can finish without a call to release().
  cancel->click();
  runTask(std::move(task));
  settle();
  EXPECT_EQ(w.script->cancelled, 1);
  EXPECT_EQ(w.script->disposed, 1);
  EXPECT_TRUE(w.opened.empty());
  // No installer was about to run, so the watchdog was never stopped and needs no restart.
  EXPECT_EQ(w.ends, 0);
  EXPECT_EQ(w.snackText(), QString());
  EXPECT_TRUE(dialog.isNull() || dialog->answered());
}

// The watchdog is stopped before the file is opened, so a failed opening has to start it again:
// one end, one begin and no exit.
TEST(DesktopUpdateFlow, AnInstallerThatDoesNotOpenRestartsTheWatchdog) {
  FlowWindow w;
  w.script->file = w.dir.path() / "Lanternwick-0.3.0.msix";
  w.opens = false;
  runTask(w.install());
  settle();
  EXPECT_EQ(w.opened.size(), 1u);
  EXPECT_EQ(w.ends, 1);
  EXPECT_EQ(w.begins, 1);
  EXPECT_EQ(w.exits, 0);
  // The path goes through UTF-16, which keeps a temporary folder with non-ASCII letters in its
  // name intact.
  EXPECT_EQ(w.snackText(), QString(QStringLiteral("Could not open ") +
                                   QString::fromStdU16String(w.script->file->u16string())));
}

// Runs the flow once per failure. A wrong checksum and an untrusted source have messages of their
// own; the other four cases share the general download failure, which names the download page.
TEST(DesktopUpdateFlow, EachFailureEndsInItsSnackBar) {
  const auto s = lookupAppLocalizations({"en", "", ""});
  const std::string page = downloadPage().toStdString();
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string text;
  };
  // The last two are not DesktopUpdateException: a lost connection and a full disk surface as
  // their own exception types, and the flow has to catch those too.
  const std::vector<Case> cases = {
      {"checksum mismatch",
       std::make_exception_ptr(
           DesktopUpdateException(DesktopUpdateFailure::checksumMismatch, "expected a, got b")),
       s->accountUpdateVerifyMismatch(page)},
      {"untrusted source",
       std::make_exception_ptr(DesktopUpdateException(DesktopUpdateFailure::untrustedSource)),
       s->accountUpdateUntrustedSource()},
      {"bad response",
       std::make_exception_ptr(
           DesktopUpdateException(DesktopUpdateFailure::badResponse, "HTTP 302")),
       s->accountUpdateDownloadFailed(page)},
      {"too large", std::make_exception_ptr(DesktopUpdateException(DesktopUpdateFailure::tooLarge)),
       s->accountUpdateDownloadFailed(page)},
      {"connection lost",
       std::make_exception_ptr(HttpFailure(HttpFailureKind::connection, "reset by peer")),
       s->accountUpdateDownloadFailed(page)},
      {"disk full",
       std::make_exception_ptr(fs::filesystem_error(
           "Could not write the installer", std::make_error_code(std::errc::no_space_on_device))),
       s->accountUpdateDownloadFailed(page)},
  };
  for (const Case& c : cases) {
    // A new window for each case, so that a snack bar left by the case before cannot satisfy the
    // check.
    FlowWindow w;
    w.script->error = c.error;
    runTask(w.install());
    settle();
    EXPECT_EQ(w.snackText().toStdString(), c.text) << c.name;
    EXPECT_EQ(w.progressDialog(), nullptr) << c.name;
    EXPECT_EQ(w.script->disposed, 1) << c.name;
    EXPECT_TRUE(w.opened.empty()) << c.name;
    // A failed download leaves the watchdog alone, because the flow ends it only once there is a
    // file to open.
    EXPECT_EQ(w.ends, 0) << c.name;
  }
}

// The update check answers with an offer whose installer is not on the downloads origin.
class OfferingUpdateService final : public DesktopUpdateService {
 public:
  OfferingUpdateService() : DesktopUpdateService(Settings{}) {}
  // Answers without any network. `build` is what makes this an offer to install;
  // HelperManifestService below leaves it unset.
  QCoro::Task<DesktopUpdateResult> check() override {
    DesktopUpdateResult result;
    result.state = DesktopUpdateState::available;
    result.manifest.emplace();
    result.manifest->latestVersion = "0.3.0";
    result.manifest->releaseNotesUrl = QUrl(QStringLiteral("https://example.invalid/notes"));
    result.build = testBuild();
    co_return result;
  }
};

// Replaces the update service alone; the downloader is not overridden here, so the prompt's button
// reaches the real one.
class OfferingFactory final : public test::QuietMonitoringFactory {
 public:
  using test::QuietMonitoringFactory::QuietMonitoringFactory;
  std::unique_ptr<DesktopUpdateService> desktopUpdateService() override {
    return std::make_unique<OfferingUpdateService>();
  }
};

TEST(DesktopUpdateFlow, ThePromptInstallsWithTheRealDownloader) {
  TempDir dir;
  auto telemetry = std::make_shared<ScreenTelemetry>();
  LanguagePreference language(dir.path());
  auto controller = std::make_unique<AppController>(
      inertEnvironment(dir.path(), telemetry),
      std::make_unique<OfferingFactory>(shortTestSettings(dir.path(), "")));
  // The update check runs as background work of the controller, so its result is there once
  // initialization and that work are both over.
  waitFor([&] { return !controller->initializing() && controller->backgroundWork() == 0; });
  ASSERT_TRUE(controller->updateResult().has_value());
  EXPECT_EQ(telemetry->count("update_check.completed"), 1);
  // The count above guarantees one such event; without it this loop could pass without comparing
  // anything. The comparison is exact, so a further property in the event would fail it.
  for (const auto& [name, properties] : telemetry->events) {
    if (name != "update_check.completed") continue;
    EXPECT_EQ(properties, (Json{{"state", "available"}, {"hasManifest", true}}));
  }

  auto window = std::make_unique<QWidget>();
  new AppLocaleScope(language, window.get());
  auto* layout = new QVBoxLayout(window.get());
  layout->addWidget(new DashboardPage(*controller, DesktopSection::settings, {}, {}, std::nullopt,
                                      false, std::nullopt, window.get()));
  window->resize(1100, 720);
  window->show();
  settle();
  auto* prompt = window->findChild<ShellDialog*>(QStringLiteral("update-dialog"));
  ASSERT_NE(prompt, nullptr);
  prompt->button(QStringLiteral("update-download"))->click();
  // This build's downloader refuses an installer from outside the downloads origin.
  const auto* bar = window->findChild<QWidget*>(QStringLiteral("snack-bar"));
  // The click returns before the installation has ended, so the bar is looked up again on each
  // poll until it appears.
  waitFor([&] {
    bar = window->findChild<QWidget*>(QStringLiteral("snack-bar"));
    return bar != nullptr;
  });
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->accessibleName(),
            QStringLiteral("This update did not come from Lanternwick's release server, so it "
                           "was not downloaded."));
  settle();
  EXPECT_EQ(window->findChild<ShellDialog*>(QStringLiteral("update-download-dialog")), nullptr);

  // The page in the window holds a reference to the controller, so the window goes first and the
  // controller last.
  window.reset();
  settle();
  controller.reset();
}

// ---- The helper download of the upload limiter's settings: the published Windows build.

// The update check answers with a manifest that publishes `windows` (or no Windows build).
class HelperManifestService final : public DesktopUpdateService {
 public:
  // Reports the state as current, so no update is offered: the build is found through the
  // manifest's platforms alone.
  explicit HelperManifestService(std::optional<DesktopUpdateBuild> windows)
      : DesktopUpdateService(Settings{}), windows_(std::move(windows)) {}
  QCoro::Task<DesktopUpdateResult> check() override {
    DesktopUpdateResult result;
    result.state = DesktopUpdateState::current;
    result.manifest.emplace();
    result.manifest->latestVersion = "0.3.0";
    // With no build given the manifest is still there but lists no platform, which is the case
    // that leads to the download page.
    if (windows_) result.manifest->platforms.emplace_back("windows", *windows_);
    co_return result;
  }

 private:
  std::optional<DesktopUpdateBuild> windows_;
};

class HelperManifestFactory final : public test::QuietMonitoringFactory {
 public:
  HelperManifestFactory(Settings settings, std::optional<DesktopUpdateBuild> windows)
      : test::QuietMonitoringFactory(std::move(settings)), windows_(std::move(windows)) {}
  std::unique_ptr<DesktopUpdateService> desktopUpdateService() override {
    // Passes a copy, so the factory could make more than one service with the same build.
    return std::make_unique<HelperManifestService>(windows_);
  }

 private:
  std::optional<DesktopUpdateBuild> windows_;
};

// A real controller whose update check has already answered, next to a window to show snack bars
// in, for running downloadHelperBuild(). The callbacks from environment() write into this object,
// so it has to outlive the task.
struct HelperDownloadBed {
  TempDir dir;
  std::unique_ptr<AppController> controller;
  std::unique_ptr<LanguagePreference> language;
  std::unique_ptr<QWidget> window;
  std::vector<QUrl> pages;
  std::vector<fs::path> opened;
  int exits = 0;

  explicit HelperDownloadBed(std::optional<DesktopUpdateBuild> windows) {
    auto telemetry = std::make_shared<ScreenTelemetry>();
    controller =
        std::make_unique<AppController>(inertEnvironment(dir.path(), telemetry),
                                        std::make_unique<HelperManifestFactory>(
                                            shortTestSettings(dir.path(), ""), std::move(windows)));
    // The manifest reaches the download through the controller, so a test may not start before the
    // check has finished.
    waitFor([&] { return !controller->initializing() && controller->backgroundWork() == 0; });
    language = std::make_unique<LanguagePreference>(dir.path());
    window = std::make_unique<QWidget>();
    new AppLocaleScope(*language, window.get());
    window->resize(1100, 720);
    window->show();
    settle();
  }
  // Settling between the two resets lets whatever the window still had pending run while the
  // controller exists. The language preference is a member and outlives both.
  ~HelperDownloadBed() {
    window.reset();
    settle();
    controller.reset();
  }

  // `origin`: the downloads origin the downloader trusts (none: the build's own).
  HelperDownloadEnvironment environment(std::optional<QUrl> origin) {
    HelperDownloadEnvironment environment;
    environment.openPage = [this](const QUrl& page) {
      pages.push_back(page);
      return true;
    };
    // With an origin the real downloader is built to trust it, which lets a loopback server
    // publish over plain http, and it saves into this bed's folder. Without one the environment's
    // default downloader stays in place.
    if (origin) {
      const fs::path temporary = dir.path();
      const QUrl trusted = *origin;
      environment.install.makeDownloader = [temporary, trusted] {
        DesktopUpdateDownloader::Options options;
        options.downloadsOrigin = trusted;
        // `temporary` is a copy, so the downloader does not reach back into the bed for its
        // folder.
        options.temporaryDirectory = [temporary] { return temporary; };
        return std::make_unique<DesktopUpdateDownloader>(std::move(options));
      };
    }
    environment.install.openFile = [this](const fs::path& file) {
      opened.push_back(file);
      return true;
    };
    environment.install.exitApplication = [this]() -> QCoro::Task<void> {
      ++exits;
      co_return;
    };
    environment.install.exitDelay = std::chrono::milliseconds(1);
    return environment;
  }
  QString snackText() const {
    const auto* bar = window->findChild<QWidget*>(QStringLiteral("snack-bar"));
    return bar ? bar->accessibleName() : QString();
  }
};

// The digest is taken from `published`, not from what the server sends; passing different bytes is
// how a test makes the check fail.
DesktopUpdateBuild helperBuild(const QUrl& url, const QByteArray& published) {
  DesktopUpdateBuild build;
  build.architecture = "x64";
  build.format = "exe";
  build.url = url;
  build.size = "1 MB";
  build.sha256 =
      QCryptographicHash::hash(published, QCryptographicHash::Sha256).toHex().toStdString();
  build.isSigned = true;
  return build;
}

// The published installer is fetched from the downloads origin, checked against its digest and
// only then handed to the system; a file that does not match is never opened.
TEST(HelperDownload, TheWindowsBuildIsOpenedOnlyOnceVerified) {
  const QByteArray installer(200'000, 'L');
  LoopbackHttpServer server([&](const RecordedRequest&) { return answer(200, installer); });
  // Scheme, host and port without a path; the build's address below lies under this origin, so the
  // origin check passes and the digest decides.
  const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
  const QString path = QStringLiteral("/stable/v0.3.0/build-40/windows/x64/Lanternwick-Setup.exe");
  struct Case {
    const char* name;
    QByteArray published;
    bool opens;
  };
  // The server sends the same 200,000 bytes of 'L' both times. In the second case the digest is
  // that of 200,000 'X', equal in length, so the content alone gives the difference away.
  for (const Case& c : {Case{"matching digest", installer, true},
                        Case{"another file", QByteArray(200'000, 'X'), false}}) {
    SCOPED_TRACE(c.name);
    HelperDownloadBed bed(helperBuild(server.url(path), c.published));
    runTask(downloadHelperBuild(bed.window.get(), *bed.controller, bed.environment(origin)));
    settle();
    // The web page is the way out when there is no Windows build; a failed check must not lead
    // there either.
    EXPECT_TRUE(bed.pages.empty());
    if (c.opens) {
      ASSERT_EQ(bed.opened.size(), 1u);
      // Binary mode keeps Windows from translating line ends or stopping at a control character,
      // so the comparison covers the exact bytes.
      std::ifstream in(bed.opened.front(), std::ios::binary);
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      const std::string kept((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      EXPECT_EQ(kept, installer.toStdString());
      EXPECT_EQ(bed.exits, 1);
      EXPECT_EQ(bed.snackText(), QStringLiteral("Download verified. Opening the installer."));
    } else {
      EXPECT_TRUE(bed.opened.empty());
      EXPECT_EQ(bed.exits, 0);
      const auto s = lookupAppLocalizations({"en", "", ""});
      EXPECT_EQ(bed.snackText().toStdString(),
                s->accountUpdateVerifyMismatch(downloadPage().toStdString()));
    }
  }
}

// This build downloads only from its release server over https: an installer published
// anywhere else is not even requested.
TEST(HelperDownload, AnInstallerOffTheReleaseServerIsNotFetched) {
  const QByteArray installer(1000, 'L');
  LoopbackHttpServer server([&](const RecordedRequest&) { return answer(200, installer); });
  HelperDownloadBed bed(
      helperBuild(server.url(QStringLiteral("/Lanternwick-Setup.exe")), installer));
  runTask(downloadHelperBuild(bed.window.get(), *bed.controller, bed.environment(std::nullopt)));
  settle();
  // An empty request list shows that the address was refused before the download began, not after
  // the file had arrived.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(bed.opened.empty());
  EXPECT_EQ(
      bed.snackText(),
      QStringLiteral(
          "This update did not come from Lanternwick's release server, so it was not downloaded."));
}

// Without a published Windows build the download page opens instead.
TEST(HelperDownload, WithoutAWindowsBuildTheDownloadPageOpens) {
  HelperDownloadBed bed(std::nullopt);
  runTask(downloadHelperBuild(bed.window.get(), *bed.controller, bed.environment(std::nullopt)));
  settle();
  EXPECT_TRUE(bed.opened.empty());
  // Which half runs depends on whether this build knows a web site; in both, no file is opened.
  if (downloadPage().isEmpty()) {
    // This build knows no web site: it says the page could not be opened.
    EXPECT_TRUE(bed.pages.empty());
    EXPECT_EQ(bed.snackText(), QStringLiteral("Could not open /download"));
    return;
  }
  // Exactly one page, and the same address that downloadPage() gives.
  ASSERT_EQ(bed.pages.size(), 1u);
  EXPECT_EQ(bed.pages.front().toString(), downloadPage());
  EXPECT_TRUE(bed.pages.front().toString().endsWith(QStringLiteral("/download")));
}

}  // namespace
}  // namespace lanternwick::test
