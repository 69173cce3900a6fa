#pragma once

#include <QIcon>

namespace lanternwick {

// The program's icon (window and tray) at 16 to 256 pixels.
QIcon programIcon();

}  // namespace lanternwick
