#pragma once

#include "app/models/desktop_update.h"
#include "app/ui/desktop/shell/shell_dialog.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// The first-use consent before the application changes system settings. Agree is enabled only
// while both boxes are ticked; a click outside does not dismiss it.
ShellDialog* showConsentDialog(QWidget* context);

// The update dialog of an update check's result: version line, the critical message, the
// installer's format and size, and What's new / Later / Download and verify. The install
// callback runs after the dialog closed.
ShellDialog* showUpdateAvailableDialog(QWidget* context, const QString& currentVersion,
                                       std::function<void(DesktopUpdateBuild)> install,
                                       std::function<void(QString)> link,
                                       const DesktopUpdateResult& result);

// The administrator-permission dialog (fixed English): the caller's description or the default,
// and the "always run as administrator" box in its initial state.
struct AdminDialogAnswer {
  bool relaunch = false;
  bool alwaysRunAsAdmin = false;
};
inline constexpr const char* kAdminDialogDefaultBody =
    "Windows will ask for permission to relaunch Lanternwick. After relaunch, review your "
    "selection and press the action again. No settings are changed by relaunching.";
inline constexpr const char* kAdminDescriptionAutoBoost =
    "Auto-Boost runs when a game starts. Without administrator rights it skips the Windows tweaks "
    "and runs only the Shaper and Upload Hogs. Relaunch as administrator, and tick the box below "
    "so it has them every time.";
inline constexpr const char* kAdminDescriptionElevatedSetting =
    "This only runs while Lanternwick has administrator rights. Windows will ask for permission "
    "to relaunch Lanternwick, and the setting will be on when it reopens.";

ShellDialog* showAdminDialog(QWidget* context, std::optional<QString> description,
                             bool alwaysInitially, KitCheckBox** box = nullptr);
QCoro::Task<AdminDialogAnswer> askAdminPermission(QWidget* context,
                                                  std::optional<QString> description,
                                                  bool alwaysInitially);

}  // namespace lanternwick
