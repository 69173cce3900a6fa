#pragma once

#include <vector>

namespace lanternwick {

// A window rectangle: origin and size.
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// The main window's place in logical pixels (96 DPI).
inline constexpr WindowRect kMainWindowRect{10, 10, 1280, 720};

// The window in the pixels of a monitor of `dpi` dots per inch: each value times dpi / 96,
// truncated toward zero. 96 DPI: (10, 10) 1280 x 720; 120: (12, 12) 1600 x 900; 144: (15, 15)
// 1920 x 1080.
WindowRect scaleForDpi(const WindowRect& logical, int dpi);

// The same rectangle in device-independent pixels, which is what Qt geometry takes (Qt scales to
// the monitor itself): each value divided by dpi / 96, rounded to the nearest pixel.
WindowRect toDeviceIndependent(const WindowRect& physical, int dpi);

// The window moved and, where it is larger, shrunk so that it lies wholly inside `available`
// (the screen less the taskbar, in the same pixels). An empty area leaves the window as it is.
WindowRect fitInside(const WindowRect& window, const WindowRect& available);

// A window kept from an earlier run, put on the screens there are now: fitted inside the free
// area it overlaps most, or, when it overlaps none (its screen is gone or has moved), inside the
// first area (the primary screen's). Without areas it stays as it is.
WindowRect placeOnScreens(const WindowRect& window, const std::vector<WindowRect>& areas);

}  // namespace lanternwick
