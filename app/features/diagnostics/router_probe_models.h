#pragma once

#include "app/core/tolerant_json_reader.h"

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// How the router mapped our UDP flow, as public STUN servers saw it.
struct StunFinding {
  std::string publicIp;          // mapped address from the first server that answered
  int localPort = 0;             // local port of the probe socket
  std::vector<int> mappedPorts;  // per answering server, in server order
  std::optional<int> idleSeconds;
  std::optional<bool> idleMappingKept;

  // None with fewer than two answers; ports only, addresses are not compared.
  std::optional<bool> endpointIndependent() const;
  bool portPreserved() const;

  friend bool operator==(const StunFinding&, const StunFinding&) = default;
};

struct UpnpPortMapping {
  std::string protocol;  // "" when the router gave none
  int externalPort = 0;
  std::optional<int> internalPort;
  std::optional<std::string> description;

  Json toJson() const;
  friend bool operator==(const UpnpPortMapping&, const UpnpPortMapping&) = default;
};

// The Internet Gateway Device that answered discovery.
struct UpnpGateway {
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<std::string> friendlyName;
  std::optional<std::string> externalIp;  // an IPv4 address; any other answer counts as none
  std::vector<UpnpPortMapping> mappings;

  // The model (or friendly name), prefixed by the manufacturer unless it already names it.
  std::optional<std::string> displayName() const;
  friend bool operator==(const UpnpGateway&, const UpnpGateway&) = default;
};

// Problems first, then the two informational kinds; the router check screen relies on it.
enum class RouterInsightKind {
  doubleNat,
  passthrough,
  carrierNat,
  portMappingOff,
  strictNat,
  shortUdpTimeout,
  dnsIntercepted,
  healthy,
};

const char* routerInsightKindName(RouterInsightKind kind);

struct RouterProbeResult {
  std::optional<UpnpGateway> upnp;
  std::optional<std::string> natPmpAddress;
  std::optional<StunFinding> stun;
  std::optional<bool> dnsIntercepted;
  std::vector<std::optional<std::string>> firstHops;  // TTL 1, 2, ... before the destination
  std::optional<std::string> error;                   // the run failed as a whole

  static RouterProbeResult failed(std::string why);
  // The router UPnP and NAT-PMP are asked on: the first hop, when it answered with an IPv4
  // address. Without one neither is asked, and nothing can be said about port mapping.
  std::optional<std::string> gateway() const;
  // First hops inside the user's own network (private, loopback, link-local; not carrier NAT).
  int homeHopCount() const;
  // Flat property map of the router check's telemetry event.
  Json toTelemetry() const;
};

// The findings for a result, in rule order, without duplicates.
std::vector<RouterInsightKind> routerInsights(const RouterProbeResult& result);

}  // namespace lanternwick
