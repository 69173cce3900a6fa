#pragma once

#include "app/ui/kit/shell_dialog.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace lanternwick {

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
