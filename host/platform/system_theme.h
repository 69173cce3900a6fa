#pragma once

#include <cstdint>
#include <optional>

namespace lanternwick {

// The user's app theme: the "AppsUseLightTheme" value under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize. Nothing when
// it is missing or unreadable (and always on Linux, where the desktop draws the title bar).
std::optional<std::uint32_t> readAppsUseLightTheme();

// The dark-mode title-bar attribute for a theme value: nothing (leave the system default) when
// the value could not be read, dark when it is 0, light otherwise.
inline std::optional<bool> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme) {
  if (!appsUseLightTheme) return std::nullopt;
  return *appsUseLightTheme == 0;
}

// Sets the window's title bar from the user's app theme (a window handle; nothing on Linux).
// Returns whether the attribute was set.
bool applySystemTheme(void* nativeWindow);

// Whether a native window message says that the system colours changed, so the theme should be
// applied again (Windows: WM_DWMCOLORIZATIONCOLORCHANGED; never on Linux).
bool isThemeChangeMessage(const void* nativeMessage);

}  // namespace lanternwick
