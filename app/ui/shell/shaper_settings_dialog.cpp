/*
 * Shows the upload limiter's settings in a scrolling dialog and runs the helper download that its
 * section can start. showShaperSettings puts the section into a ShaperSettingsScroll, gives it a
 * callback to downloadHelperBuild and waits for the dialog's answer. downloadHelperBuild asks the
 * controller for the published build, then either installs it or opens the download page.
 */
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

#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

namespace lanternwick {
namespace {

// Scrolls a column of wrapped text: the column is exactly as tall as it needs at the visible
// width (a plain resizable scroll area takes its height at its narrowest, leaving blank room
// below).
class ShaperSettingsScroll final : public QScrollArea {
 public:
  ShaperSettingsScroll() {
    setObjectName(QStringLiteral("shaper-settings-scroll"));
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar always present the viewport's width does not depend on the content's height, so
    // fitting the height cannot change the width it was computed from.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }

  void fit() {
    QWidget* content = widget();
    if (!content) return;
    const int width = viewport()->width();
    // A negative height means the content has no height that follows from its width; its size hint
    // decides instead.
    int height = content->hasHeightForWidth() ? content->heightForWidth(width) : -1;
    if (height < 0) height = content->sizeHint().height();
    content->resize(width, height);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    fit();
  }
  // QScrollArea filters the events of its own widget, so changed content shows up here as a
  // LayoutRequest. The filter runs before the content has handled that event, hence the zero
  // timer: the fit waits until the new layout is known.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
      QPointer<ShaperSettingsScroll> self(this);
      QTimer::singleShot(0, this, [self] {
        if (self) self->fit();
      });
    }
    return QScrollArea::eventFilter(watched, event);
  }
};

}  // namespace

QCoro::Task<void> downloadHelperBuild(QWidget* contextWidget, AppController& controller,
                                      HelperDownloadEnvironment environment) {
  QPointer<QWidget> context(contextWidget);
  const DesktopUpdateResult result = co_await controller.checkForUpdates(false);
  // The context widget may have been destroyed during the check.
  if (!context) co_return;
  // Points into result.manifest, which stays alive in this coroutine until the install has
  // finished.
  const DesktopUpdateBuild* build = nullptr;
  if (result.state != DesktopUpdateState::unavailable && result.manifest) {
    build = result.manifest->platform("windows");
  }
  if (!build) {
    // A build without the maker's web site says so rather than doing nothing.
    const auto page = makerWebPage(QStringLiteral("/download"));
    const bool opened =
        page && (environment.openPage ? environment.openPage(*page) : openWebAddress(*page));
    if (!opened && context) {
      const auto strings = appStrings(context.data());
      const QString address = page ? page->toString() : QStringLiteral("/download");
      showSnackBar(context.data(), qs(strings->deskCouldNotOpenUrl(address.toStdString())));
    }
    co_return;
  }
  // Only a missing exitApplication is filled in; whatever else the caller set in the environment
  // stays.
  UpdateInstallEnvironment install = std::move(environment.install);
  if (!install.exitApplication) {
    install.exitApplication = updateInstallEnvironment(controller.updatesView()).exitApplication;
  }
  co_await installDesktopUpdate(context.data(), *build, controller.watchdogEnd(),
                                controller.watchdogBegin(), result.manifest->latestVersion,
                                std::move(install));
}

QCoro::Task<void> showShaperSettings(QWidget* contextWidget, AppController& controller,
                                     HelperDownloadEnvironment environment) {
  if (!contextWidget) co_return;
  startDetached(controller.trafficControl().refreshHelperStatus());
  const auto strings = appStrings(contextWidget);
  AppController* c = &controller;
  // Shared so that the callback can run more than once: each run passes a copy to
  // downloadHelperBuild, which moves from that copy alone.
  auto shared = std::make_shared<HelperDownloadEnvironment>(std::move(environment));
  auto* section = new UploadLimitSection(controller.trafficControl().screens(),
                                         [c, shared](QWidget* context) -> QCoro::Task<void> {
                                           co_await downloadHelperBuild(context, *c, *shared);
                                         });
  auto* scroll = new ShaperSettingsScroll;
  scroll->setWidget(section);
  // The card stays within 640 high (title and margins take the rest) and within the window.
  const int windowHeight = contextWidget->window() ? contextWidget->window()->height() : 720;
  // A 720 high window gives 520, a 900 high one stops at 540, and a 350 high one is held at 200.
  scroll->setFixedHeight(std::clamp(windowHeight - 200, 200, 540));
  QPointer<ShellDialog> dialog =
      new ShellDialog(contextWidget, qs(strings->boostShaperSettings()), scroll, {}, true, 560);
  dialog->setObjectName(QStringLiteral("shaper-settings-dialog"));
  co_await dialogAnswer(dialog);
}

}  // namespace lanternwick
