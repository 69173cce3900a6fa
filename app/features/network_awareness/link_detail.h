#pragma once

#include "app/records/connection_test_models.h"

#include <optional>
#include <string>

namespace lanternwick {

// Over what link the computer reaches its network: for a Wi-Fi link its band, signal and rate,
// for anything else nothing. `channelWidthMhz`, `noiseDbm` and `phyMode` are carried for the
// test result's context; no reader of this program fills them.
struct LinkDetail {
  std::optional<std::string> band;
  std::optional<int> channelWidthMhz;
  std::optional<std::string> interfaceType;
  std::optional<int> noiseDbm;
  std::optional<std::string> phyMode;
  std::optional<int> signalDbm;
  std::optional<int> txRateMbps;

  // All seven absent.
  static LinkDetail empty() { return LinkDetail{}; }

  // The same figures under the connection context's names, for `ConnectionContext::withLink`.
  ConnectionContext::LinkFields toLinkFields() const {
    return ConnectionContext::LinkFields{
        .interfaceType = interfaceType,
        .wifiBand = band,
        .wifiChannelWidthMhz = channelWidthMhz,
        .wifiNoiseDbm = noiseDbm,
        .wifiPhyMode = phyMode,
        .wifiSignalDbm = signalDbm,
        .wifiTxRateMbps = txRateMbps,
    };
  }

  friend bool operator==(const LinkDetail&, const LinkDetail&) = default;
};

}  // namespace lanternwick
