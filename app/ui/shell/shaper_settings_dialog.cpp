#include "app/ui/shell/shaper_settings_dialog.h"

#include "app/core/background_work.h"
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/features/traffic_control/traffic_control_screens.h"
#include "app/features/traffic_control/ui/upload_limit_section.h"
#include "app/l10n/app_strings.h"
#include "app/session/app_controller.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/snack_bar.h"

#include <QPointer>
#include <QScrollArea>

#include <algorithm>

namespace lanternwick {

QCoro::Task<void> downloadHelperBuild(QWidget* contextWidget, AppController& controller,
                                      HelperDownloadEnvironment environment) {
  QPointer<QWidget> context(contextWidget);
  const DesktopUpdateResult result = co_await controller.checkForUpdates(false);
  if (!context) co_return;
  const DesktopUpdateBuild* build = nullptr;
  if (result.state != DesktopUpdateState::unavailable && result.manifest) {
    build = result.manifest->platform("windows");
  }
  if (!build) {
    const auto page = makerWebPage(QStringLiteral("/download"));
    if (!page) co_return;
    const bool opened = environment.openPage ? environment.openPage(*page) : openWebAddress(*page);
    if (!opened && context) {
      const auto strings = appStrings(context.data());
      showSnackBar(context.data(), qs(strings->deskCouldNotOpenUrl(page->toString().toStdString())));
    }
    co_return;
  }
  UpdateInstallEnvironment install = std::move(environment.install);
  if (!install.exitApplication) {
    install.exitApplication = updateInstallEnvironment(controller.updatesView()).exitApplication;
  }
  co_await installDesktopUpdate(context.data(), *build, controller.watchdogEnd(), controller.watchdogBegin(),
                                result.manifest->latestVersion, std::move(install));
}

QCoro::Task<void> showShaperSettings(QWidget* contextWidget, AppController& controller,
                                     HelperDownloadEnvironment environment) {
  if (!contextWidget) co_return;
  startDetached(controller.trafficControl().refreshHelperStatus());
  const auto strings = appStrings(contextWidget);
  AppController* c = &controller;
  auto shared = std::make_shared<HelperDownloadEnvironment>(std::move(environment));
  auto* section = new UploadLimitSection(
      controller.trafficControl().screens(),
      [c, shared](QWidget* context) -> QCoro::Task<void> { co_await downloadHelperBuild(context, *c, *shared); });
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("shaper-settings-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(section);
  // The card stays within 640 high (title and margins take the rest) and within the window.
  const int windowHeight = contextWidget->window() ? contextWidget->window()->height() : 720;
  scroll->setFixedHeight(std::clamp(windowHeight - 200, 200, 540));
  QPointer<ShellDialog> dialog =
      new ShellDialog(contextWidget, qs(strings->boostShaperSettings()), scroll, {}, true, 560);
  dialog->setObjectName(QStringLiteral("shaper-settings-dialog"));
  co_await dialogAnswer(dialog);
}

}  // namespace lanternwick
