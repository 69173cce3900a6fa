/*
 * Decides whether an action that needs administrator rights may go on, and offers an elevated
 * relaunch when it may not. The three public flows share one request that checks the platform and
 * the rights, asks the user, stores a changed choice and relaunches. Its three-way result lets
 * each flow treat a process that is about to end differently from a refusal. The widget is held by
 * a QPointer and tested after waits, since it can be destroyed during them.
 */
#include "app/features/elevation/ui/admin_permission_flows.h"

#include "app/features/elevation/ui/admin_dialog.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/snack_bar.h"

#include <QPointer>
#include <QWidget>

namespace lanternwick {
namespace {

enum class AdminPermission { granted, relaunching, refused };

// The relaunch schedules the end of this process and returns, so callers must tell a launched
// relaunch (the process is ending) from a refused or failed one (it keeps running).
QCoro::Task<AdminPermission> requestAdminPermission(QPointer<QWidget> context,
                                                    ElevationViewModel& controller,
                                                    std::optional<std::string> intent,
                                                    std::optional<QString> description,
                                                    bool rememberByDefault) {
  if (controller.platform() != TargetPlatform::windows) co_return AdminPermission::granted;
  if (co_await controller.refreshElevation()) co_return AdminPermission::granted;
  // Without a widget there is nothing to show the dialog on, so this counts as a refusal.
  if (!context) co_return AdminPermission::refused;

  const bool tickedFirst = rememberByDefault || controller.alwaysRunAsAdmin();
  auto asking = askAdminPermission(context.data(), std::move(description), tickedFirst);
  const AdminDialogAnswer answer = co_await std::move(asking);
  if (!answer.relaunch) co_return AdminPermission::refused;

  // Saved before the relaunch, because a successful one ends this process. With false stored and
  // the box ticked in advance, accepting unchanged gives true against false and saves true. A
  // cancelled dialog has already returned, so it changes nothing.
  if (answer.alwaysRunAsAdmin != controller.alwaysRunAsAdmin()) {
    co_await controller.setAlwaysRunAsAdmin(answer.alwaysRunAsAdmin);
  }
  if (co_await controller.relaunchElevated(std::move(intent))) {
    co_return AdminPermission::relaunching;
  }
  if (context) {
    const auto strings = appStrings(context.data());
    // A declined prompt is tested first, then a failed save; whatever remains gets the general
    // failure text.
    const QString text = controller.elevationCancelled() ? qs(strings->adminPermissionCancelled())
                         : controller.elevationSaveFailed()
                             ? qs(strings->optimizerRelaunchSaveFailed())
                             : qs(strings->optimizerRelaunchFailed());
    showSnackBar(context.data(), text);
  }
  co_return AdminPermission::refused;
}

}  // namespace

QCoro::Task<bool> ensureOptimizerPermission(QWidget* context, ElevationViewModel& controller,
                                            std::optional<std::string> intent,
                                            std::optional<QString> description,
                                            bool rememberByDefault) {
  auto request = requestAdminPermission(context, controller, std::move(intent),
                                        std::move(description), rememberByDefault);
  // A launched relaunch also answers false, so the action does not begin in a process that is
  // about to end.
  co_return co_await std::move(request) == AdminPermission::granted;
}

QCoro::Task<void> offerAdminForAutoBoost(QWidget* contextWidget, ElevationViewModel& controller) {
  QPointer<QWidget> context(contextWidget);
  if (controller.platform() != TargetPlatform::windows || controller.alwaysRunAsAdmin()) co_return;
  if (!controller.boostPlanHasTweaks()) co_return;
  // Checked here although the request checks again: a user who already has the rights needs no
  // dialog, and the description below is read from a widget that must still exist after this wait.
  if (co_await controller.refreshElevation()) co_return;
  if (!context) co_return;
  auto request =
      requestAdminPermission(context, controller, std::nullopt,
                             qs(appStrings(context.data())->adminDescriptionAutoBoost()), true);
  co_await std::move(request);
}

QCoro::Task<void> setElevatedToggle(QWidget* contextWidget, ElevationViewModel& controller,
                                    bool value, std::function<void(bool)> setter) {
  QPointer<QWidget> context(contextWidget);
  // Applied before the first wait, so the setting changes at once. Switching off needs no rights
  // and ends on the next line.
  if (setter) setter(value);
  if (!value || controller.platform() != TargetPlatform::windows) co_return;
  if (co_await controller.refreshElevation()) co_return;
  if (!context) co_return;
  auto request = requestAdminPermission(
      context, controller, std::nullopt,
      qs(appStrings(context.data())->adminDescriptionElevatedSetting()), false);
  // Only a refusal undoes the setting. Rights found by the request's own check leave it on, as a
  // launched relaunch does.
  if (co_await std::move(request) == AdminPermission::refused && setter) setter(false);
}

}  // namespace lanternwick
