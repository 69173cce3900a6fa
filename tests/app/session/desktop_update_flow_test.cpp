// Installing an update from the shell: the progress dialog that cannot be dismissed, the snack bar
// of each outcome, and the hand-off to the installer, with a scripted downloader and a recording
// file opener; and the update prompt of the section router wired to the real downloader.
#include "app/features/updates/ui/desktop_update_flow.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/net/http_failure.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/shell/dashboard_page.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "support/quiet_monitoring.h"
#include "support/desktop_ui_harness.h"
#include "app/core/signal_wait.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace lanternwick::test {
namespace {

namespace fs = std::filesystem;

// What the scripted downloader answers, and what it saw.
struct DownloadScript {
  std::optional<fs::path> file;
  std::exception_ptr error;
  QTimer gate;  // while active, the download waits
  std::vector<DesktopUpdateBuild> builds;
  int disposed = 0;
  int cancelled = 0;

  DownloadScript() { gate.setSingleShot(true); }
  void hold() { gate.start(std::chrono::hours(1)); }
  void release() { gate.start(0); }
};

class ScriptedDownloader final : public DesktopUpdateDownloader {
 public:
  explicit ScriptedDownloader(std::shared_ptr<DownloadScript> script)
      : script_(std::move(script)) {}

  QCoro::Task<fs::path> download(DesktopUpdateBuild build, ProgressCallback onProgress) override {
    std::shared_ptr<DownloadScript> script = script_;
    script->builds.push_back(build);
    if (onProgress) onProgress(50, 200);
    if (script->gate.isActive()) {
      SignalWait opened(std::chrono::milliseconds(-1));
      opened.wakeOn(&script->gate, &QTimer::timeout);
      co_await opened;
    }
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
    script_->error = std::make_exception_ptr(DesktopUpdateException(
        DesktopUpdateFailure::cancelled, DesktopUpdateDownloader::kCancelledMessage));
    script_->release();
  }

 private:
  std::shared_ptr<DownloadScript> script_;
};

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

QString downloadPage() {
  const auto page = makerWebPage(QStringLiteral("/download"));
  return page ? page->toString() : QString();
}

struct FlowWindow {
  TempDir dir;
  std::unique_ptr<LanguagePreference> language;
  std::unique_ptr<QWidget> window;
  std::shared_ptr<DownloadScript> script = std::make_shared<DownloadScript>();
  std::vector<fs::path> opened;
  bool opens = true;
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
    environment.exitDelay = std::chrono::milliseconds(20);
    return environment;
  }

  // Starts the installation; the task completes when the flow has ended.
  QCoro::Task<void> install() {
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

  ShellDialog* progressDialog() const {
    return window->findChild<ShellDialog*>(QStringLiteral("update-download-dialog"));
  }
  QString snackText() const {
    const auto* bar = window->findChild<QWidget*>(QStringLiteral("snack-bar"));
    return bar ? bar->accessibleName() : QString();
  }
};

TEST(DesktopUpdateFlow, TheProgressDialogStaysUntilTheVerifiedFileIsHandedOff) {
  FlowWindow w;
  w.script->file = w.dir.path() / "Lanternwick-0.3.0.msix";
  w.script->hold();
  auto task = w.install();
  settle();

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
  QTest::keyClick(dialog, Qt::Key_Escape);
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  settle();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->answered());
  EXPECT_EQ(w.ends, 0);

  w.script->release();
  runTask(std::move(task));
  settle();
  EXPECT_TRUE(dialog.isNull() || dialog->answered());
  ASSERT_EQ(w.script->builds.size(), 1u);
  EXPECT_EQ(w.script->builds.front(), testBuild());
  EXPECT_EQ(w.script->disposed, 1);
  EXPECT_EQ(w.opened, std::vector<fs::path>{*w.script->file});
  EXPECT_EQ(w.ends, 1);
  EXPECT_EQ(w.begins, 0);
  EXPECT_EQ(w.exits, 1);
  EXPECT_EQ(w.snackText(), QStringLiteral("Download verified. Opening the installer."));
}

// The progress dialog's Cancel stops the download; nothing opens and no failure is shown.
TEST(DesktopUpdateFlow, CancelInTheProgressDialogStopsTheDownload) {
  FlowWindow w;
  w.script->file = w.dir.path() / "Lanternwick-0.3.0.msix";
  w.script->hold();
  auto task = w.install();
  settle();
  QPointer<ShellDialog> dialog = w.progressDialog();
  ASSERT_NE(dialog, nullptr);
  KitButton* cancel = dialog->button(QStringLiteral("update-download-cancel"));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  runTask(std::move(task));
  settle();
  EXPECT_EQ(w.script->cancelled, 1);
  EXPECT_EQ(w.script->disposed, 1);
  EXPECT_TRUE(w.opened.empty());
  EXPECT_EQ(w.ends, 0);
  EXPECT_EQ(w.snackText(), QString());
  EXPECT_TRUE(dialog.isNull() || dialog->answered());
}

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
  EXPECT_EQ(w.snackText(), QString(QStringLiteral("Could not open ") +
                                   QString::fromStdU16String(w.script->file->u16string())));
}

TEST(DesktopUpdateFlow, EachFailureEndsInItsSnackBar) {
  const auto s = lookupAppLocalizations({"en", "", ""});
  const std::string page = downloadPage().toStdString();
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string text;
  };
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
    FlowWindow w;
    w.script->error = c.error;
    runTask(w.install());
    settle();
    EXPECT_EQ(w.snackText().toStdString(), c.text) << c.name;
    EXPECT_EQ(w.progressDialog(), nullptr) << c.name;
    EXPECT_EQ(w.script->disposed, 1) << c.name;
    EXPECT_TRUE(w.opened.empty()) << c.name;
    EXPECT_EQ(w.ends, 0) << c.name;
  }
}

// The update check answers with an offer whose installer is not on the downloads origin.
class OfferingUpdateService final : public DesktopUpdateService {
 public:
  OfferingUpdateService() : DesktopUpdateService(Settings{}) {}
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
  waitFor([&] { return !controller->initializing() && controller->backgroundWork() == 0; });
  ASSERT_TRUE(controller->updateResult().has_value());
  EXPECT_EQ(telemetry->count("update_check.completed"), 1);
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

  window.reset();
  settle();
  controller.reset();
}

}  // namespace
}  // namespace lanternwick::test
