#pragma once

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// The link details of the active connection, as the link detail reader reports them. Every field
// is optional; a present one replaces the test context's value.
struct ConnectionLinkDetail {
  std::optional<std::string> interfaceType;
  std::optional<std::string> band;
  std::optional<int> channelWidthMhz;
  std::optional<int> noiseDbm;
  std::optional<std::string> phyMode;
  std::optional<int> signalDbm;
  std::optional<int> txRateMbps;
};

// Which network the computer is on: the interface type's name ("wifi", "ethernet", "cellular"
// or "unknown") and a fingerprint (empty when the network is not known).
struct ConnectionNetworkIdentity {
  std::string interfaceType = "unknown";
  std::string fingerprint;

  bool isKnown() const { return !fingerprint.empty(); }
};

// The two readers a connection test uses to complete its context. The controller hands in the
// link detail reader's `read` and the network identity service's `identify`; either may be left
// empty, and the default (both empty) reads nothing. The test caps each wait on its own side, and
// a reader that throws counts as one that found nothing.
struct ConnectionContextEnricher {
  std::function<QCoro::Task<ConnectionLinkDetail>()> readLinkDetail;
  std::function<QCoro::Task<ConnectionNetworkIdentity>()> readNetworkIdentity;
};

}  // namespace lanternwick
