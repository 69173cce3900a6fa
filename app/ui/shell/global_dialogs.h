#pragma once

#include "app/ui/kit/shell_dialog.h"

namespace lanternwick {

// The first-use consent before the application changes system settings. Agree is enabled only
// while both boxes are ticked; a click outside does not dismiss it.
ShellDialog* showConsentDialog(QWidget* context);

}  // namespace lanternwick
