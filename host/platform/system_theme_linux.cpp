#include "host/platform/system_theme.h"

namespace lanternwick {

// The desktop's window manager draws the title bar in the desktop's own theme.
std::optional<std::uint32_t> readAppsUseLightTheme() {
  return std::nullopt;
}

bool applySystemTheme(void*) {
  return false;
}

bool isThemeChangeMessage(const void*) {
  return false;
}

}  // namespace lanternwick
