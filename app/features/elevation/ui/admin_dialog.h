#pragma once

#include "app/ui/kit/shell_dialog.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace lanternwick {

// The administrator-permission dialog in the catalogue's language: the caller's description or
// the default, and the "always run as administrator" box in its initial state.
struct AdminDialogAnswer {
  bool relaunch = false;
  bool alwaysRunAsAdmin = false;
};

ShellDialog* showAdminDialog(QWidget* context, std::optional<QString> description,
                             bool alwaysInitially, KitCheckBox** box = nullptr);
QCoro::Task<AdminDialogAnswer> askAdminPermission(QWidget* context,
                                                  std::optional<QString> description,
                                                  bool alwaysInitially);
}  // namespace lanternwick
