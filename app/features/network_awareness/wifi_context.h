#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// One reading of the Wi-Fi link; every field is optional and the empty observation has none.
// No parser fills `noiseDbm`, `phyMode` or `channelWidthMhz`.
struct WifiObservation {
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
  std::optional<int> signalDbm;
  std::optional<int> channel;
  std::optional<std::string> band;  // "2.4 GHz", "5 GHz" or "6 GHz"
  std::optional<int> txRateMbps;
  std::optional<int> noiseDbm;
  std::optional<std::string> phyMode;
  std::optional<int> channelWidthMhz;

  friend bool operator==(const WifiObservation&, const WifiObservation&) = default;
};

// Pure readers of what Windows prints about the Wi-Fi link, shared by the link-detail reader and
// the device inventory's network context.
struct WifiContext {
  // `netsh wlan show interfaces`: the English labels, first match of each over the whole text,
  // so with several interfaces each value comes from the first interface that shows it. The
  // receive rate stands for the link rate.
  static WifiObservation parseWindows(std::string_view text);

  // The default route's adapter as {"medium": NdisPhysicalMedium, "speedBps": Speed}: only a
  // native 802.11 medium (9) with a positive speed gives an observation, holding the rate alone.
  static WifiObservation parseWindowsAdapter(std::string_view text);

  // Windows' signal quality (0-100 %, clamped) on the linear scale it is derived from:
  // 0 % is -100 dBm, 100 % is -50 dBm.
  static int signalPercentToDbm(int percent);

  // 1-14: "2.4 GHz", 15-165: "5 GHz", above: "6 GHz"; absent for no channel or one below 1.
  static std::optional<std::string> bandForChannel(std::optional<int> channel);

  // The trimmed text, or absent for "", "N/A" and "disconnected" (netsh's placeholders).
  static std::optional<std::string> _nullIfEmpty(std::string_view text);
};

}  // namespace lanternwick
