/*
 * Carries an update from the download to the opened installer. installDesktopUpdate shows a
 * progress dialog, awaits the downloader, closes the dialog and then either reports the failure or
 * passes the file to handOffToInstaller, which ends the watchdog session, opens the file and ends
 * the program. Widgets can vanish during a co_await, so they are held through QPointer and tested
 * before use. An empty makeDownloader or openFile falls back to the default downloader or file
 * handler, while an empty exit or watchdog call is skipped.
 */
#include "app/features/updates/ui/desktop_update_flow.h"

#include "app/core/path_text.h"
#include "app/core/signal_wait.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"

#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

namespace lanternwick {
namespace {

QString downloadPage() {
  const auto page = makerWebPage(QStringLiteral("/download"));
  return page ? page->toString() : QString();
}

// The snack bar text of a failed download; none for a failure that shows nothing.
QString failureText(const AppLocalizations& s, std::exception_ptr error) {
  const std::string page = downloadPage().toStdString();
  try {
    // Rethrowing is how the type inside an exception_ptr is reached, so error must hold an
    // exception.
    std::rethrow_exception(error);
  } catch (const DesktopUpdateException& failure) {
    switch (failure.failure()) {
      case DesktopUpdateFailure::checksumMismatch:
        return qs(s.accountUpdateVerifyMismatch(page));
      case DesktopUpdateFailure::untrustedSource:
        return qs(s.accountUpdateUntrustedSource());
      case DesktopUpdateFailure::untrustedSignature:
        return qs(s.accountUpdateSignatureInvalid(page));
      case DesktopUpdateFailure::badResponse:
      case DesktopUpdateFailure::tooLarge:
        return qs(s.accountUpdateDownloadFailed(page));
      case DesktopUpdateFailure::cancelled:
        return {};  // the user stopped it and knows
    }
    // Reached only by a value outside the listed cases; the empty text shows nothing.
    return {};
  } catch (...) {
    // Exceptions of other types get the general download failure text.
    return qs(s.accountUpdateDownloadFailed(page));
  }
}

ShellDialog* showDownloadDialog(QWidget* context, const AppLocalizations& s,
                                const std::string& version, LinearProgress** bar,
                                std::function<void()> cancel) {
  auto body = column();
  *bar = new LinearProgress(std::nullopt);
  (*bar)->setObjectName(QStringLiteral("update-download-progress"));
  body.add(*bar);
  body.space(12);
  body.add(styledText(qs(s.accountUpdateVerifiedHint()), LanternwickType::interpretation(), 0,
                      QStringLiteral("update-download-hint")));
  ShellDialog::Button stop = ShellDialog::Button::answering(
      qs(s.deskCancel()), false, false, QStringLiteral("update-download-cancel"));
  // The press only asks the downloader to stop; installDesktopUpdate learns of it when the awaited
  // download ends.
  stop.onPress = std::move(cancel);
  auto* dialog = new ShellDialog(context, qs(s.accountUpdateDownloading(version)), body.widget(),
                                 {std::move(stop)}, false);
  dialog->setObjectName(QStringLiteral("update-download-dialog"));
  return dialog;
}

}  // namespace

bool openWithDefaultHandler(const std::filesystem::path& file) {
  return QDesktopServices::openUrl(
      QUrl::fromLocalFile(QDir::fromNativeSeparators(pathToQString(file))));
}

UpdateInstallEnvironment updateInstallEnvironment(UpdatesViewModel& controller) {
  UpdateInstallEnvironment environment;
  // Holds the controller by reference, so it must outlive the install that uses this environment.
  environment.exitApplication = [&controller] { return controller.exitDesktopApp(); };
  return environment;
}

// The parameters are taken by value so that the coroutine owns them across its suspensions.
QCoro::Task<bool> handOffToInstaller(std::filesystem::path file, WatchdogCall watchdogEnd,
                                     WatchdogCall watchdogBegin,
                                     UpdateInstallEnvironment environment) {
  if (watchdogEnd) co_await watchdogEnd();
  const bool opened =
      environment.openFile ? environment.openFile(file) : openWithDefaultHandler(file);
  if (!opened) {
    if (watchdogBegin) co_await watchdogBegin();
    co_return false;
  }
  auto pause = lanternwick::sleepFor(environment.exitDelay);
  co_await std::move(pause);
  if (environment.exitApplication) co_await environment.exitApplication();
  co_return true;
}

QCoro::Task<void> installDesktopUpdate(QWidget* contextWidget, DesktopUpdateBuild build,
                                       WatchdogCall watchdogEnd, WatchdogCall watchdogBegin,
                                       std::string latestVersion,
                                       UpdateInstallEnvironment environment) {
  // contextWidget itself is used only before the first co_await; after that the widget may be
  // gone, and only this guarded pointer is used.
  QPointer<QWidget> context(contextWidget);
  const auto strings = appStrings(contextWidget);
  std::unique_ptr<DesktopUpdateDownloader> downloader =
      environment.makeDownloader ? environment.makeDownloader()
                                 : std::make_unique<DesktopUpdateDownloader>();

  LinearProgress* bar = nullptr;
  DesktopUpdateDownloader* running = downloader.get();
  QPointer<ShellDialog> dialog = showDownloadDialog(contextWidget, *strings, latestVersion, &bar,
                                                    [running] { running->cancel(); });
  QPointer<LinearProgress> progress(bar);
  auto onProgress = [progress](qint64 received, std::optional<qint64> total) {
    if (!progress) return;
    // 25 of 100 bytes gives 0.25; an unknown or zero total gives no fraction, which also avoids a
    // division by zero.
    progress->setValue(total && *total > 0 ? std::optional<double>(static_cast<double>(received) /
                                                                   static_cast<double>(*total))
                                           : std::nullopt);
  };

  std::optional<std::filesystem::path> file;
  std::exception_ptr error;
  try {
    auto downloading = downloader->download(std::move(build), std::move(onProgress));
    file = co_await std::move(downloading);
  } catch (...) {
    // Kept rather than handled here, so that the dialog and the downloader are cleaned up the same
    // way after success and failure.
    error = std::current_exception();
  }
  // The dialog goes first: its cancel button must not reach a downloader that is gone.
  if (dialog && !dialog->answered()) dialog->answer(false);
  downloader->dispose();
  downloader.reset();

  if (!file) {
    const QString text = failureText(*strings, error);
    // A cancelled download yields an empty text, so it ends without a snack bar.
    if (context && !text.isEmpty()) showSnackBar(context, text);
    co_return;
  }
  if (context) showSnackBar(context, qs(strings->accountUpdateVerifiedOpening()));
  // The environment is given away only now, since makeDownloader was needed from it earlier.
  auto handingOff = handOffToInstaller(*file, std::move(watchdogEnd), std::move(watchdogBegin),
                                       std::move(environment));
  const bool opened = co_await std::move(handingOff);
  if (!opened && context) {
    // The message names the downloaded file's path, because the installer did not open by itself.
    const QString path = pathToQString(*file);
    showSnackBar(context, qs(strings->deskCouldNotOpenUrl(path.toStdString())));
  }
}

}  // namespace lanternwick
