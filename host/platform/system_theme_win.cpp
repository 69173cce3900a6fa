// Dark title bar from the user's app theme (Win32 only, no Qt).
#include "host/platform/system_theme.h"

#include <windows.h>

#include <dwmapi.h>

namespace lanternwick {
namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kImmersiveDarkModeAttribute = 20;
}  // namespace

// Reads the user's light or dark app setting from the registry and applies it to a window's title
// bar through DWM. The setting is read afresh on each call, so applying it again after a change
// message picks up the new value.
std::optional<std::uint32_t> readAppsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  const LSTATUS status = ::RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  // A value of another type than DWORD also ends here, because of the type filter.
  if (status != ERROR_SUCCESS) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool applySystemTheme(void* nativeWindow) {
  const std::optional<bool> dark = darkTitleBarFor(readAppsUseLightTheme());
  if (!dark || nativeWindow == nullptr) return false;
  // DWM reads a four-byte BOOL for this attribute, so a one-byte C++ bool would not do.
  const BOOL value = *dark ? TRUE : FALSE;
  return SUCCEEDED(::DwmSetWindowAttribute(static_cast<HWND>(nativeWindow),
                                           kImmersiveDarkModeAttribute, &value, sizeof(value)));
}

bool isThemeChangeMessage(const void* nativeMessage) {
  const auto* message = static_cast<const MSG*>(nativeMessage);
  return message != nullptr && message->message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

}  // namespace lanternwick
