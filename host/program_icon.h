#pragma once

#include <QIcon>

namespace lanternwick {

// The program's icon (window and tray), drawn at 16 pixels and each size up to `largest`
// (16, 32, 48, 64, 128, 256).
QIcon programIcon(int largest = 256);

// The sizes a window needs before it is first seen: the title bar, task bar and tray at up to
// twice the usual scale. The large ones (a dock's, the task switcher's) follow once the window
// shows: drawing them and sending them to the window system cost the first window a few
// milliseconds.
inline constexpr int kFirstWindowIconSize = 64;

}  // namespace lanternwick
