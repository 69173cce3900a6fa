#pragma once

// Qt's own controls as the theme draws them: menus (checkable, with icons, a separator and a
// disabled entry under the pointer), a drop-down and its list, a tool tip and scroll bars.

#include <QString>

namespace lanternwick::screenshots {

// Writes controls.png into `out`.
bool shootControls(const QString& out);

}  // namespace lanternwick::screenshots
