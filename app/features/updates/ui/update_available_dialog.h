#pragma once

#include "app/features/updates/desktop_update.h"
#include "app/ui/kit/shell_dialog.h"

#include <QString>

#include <functional>

namespace lanternwick {

// The update dialog of an update check's result: version line, the critical message, the
// installer's format and size, and What's new / Later / Download and verify. The install
// callback runs after the dialog closed.
ShellDialog* showUpdateAvailableDialog(QWidget* context, const QString& currentVersion,
                                       std::function<void(DesktopUpdateBuild)> install,
                                       std::function<void(QString)> link,
                                       const DesktopUpdateResult& result);

}  // namespace lanternwick
