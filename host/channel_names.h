#pragma once

namespace lanternwick::channels {

// The five method channels between the main program and the application code.
inline constexpr const char* kTray = "lanternwick/tray";
inline constexpr const char* kLocalNotifications = "lanternwick/local_notifications";
inline constexpr const char* kLifecycle = "lanternwick/lifecycle";
inline constexpr const char* kPerformance = "lanternwick/performance";
inline constexpr const char* kNetworkPath = "lanternwick/network_path";

}  // namespace lanternwick::channels
