/*
 * Turns the raw facts of a router check into conclusions, a display name and JSON.
 * routerInsights() weighs the WAN address, the hops, the STUN finding and the DNS result against
 * each other, and toTelemetry() reports its verdicts beside a few flags and counts. Unknown facts
 * stay empty optionals throughout, so that "not measured" is never mistaken for "no".
 */
#include "app/features/diagnostics/router_probe_models.h"

#include "app/core/text.h"
#include "app/features/diagnostics/icmp_packet.h"

#include <algorithm>
#include <cctype>

namespace lanternwick {

namespace {

// A WAN address only when it is one: a router's free text never decides a finding.
std::optional<std::string> routerModelsAddress(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto octets = IcmpPacket::parseIpv4(*text);
  if (!octets) return std::nullopt;
  // Writing the address out again from its octets gives it one spelling, which the text comparison
  // in routerInsights() needs.
  return IcmpPacket::dottedQuad(*octets);
}

template <typename T>
Json routerModelsOptional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::optional<bool> StunFinding::endpointIndependent() const {
  // One port has nothing to be compared with, so the answer is unknown. Ports 40001 and 40001 give
  // true; 40001 and 40002 give false.
  if (mappedPorts.size() < 2) return std::nullopt;
  return std::all_of(mappedPorts.begin(), mappedPorts.end(),
                     [&](int port) { return port == mappedPorts.front(); });
}

bool StunFinding::portPreserved() const {
  // all_of is true for an empty list, so without this check a finding with no ports would count as
  // preserved.
  if (mappedPorts.empty()) return false;
  return std::all_of(mappedPorts.begin(), mappedPorts.end(),
                     [&](int port) { return port == localPort; });
}

Json UpnpPortMapping::toJson() const {
  return Json{{"protocol", protocol},
              {"externalPort", externalPort},
              {"internalPort", routerModelsOptional(internalPort)},
              {"description", routerModelsOptional(description)}};
}

std::optional<std::string> UpnpGateway::displayName() const {
  // The maker is put in front only when the name lacks it, ignoring ASCII case: "Acme" with "X1"
  // gives "Acme X1", while "ACME X1" stays as it is.
  const std::optional<std::string> name = model ? model : friendlyName;
  if (!name || name->empty()) return manufacturer;
  if (manufacturer && !manufacturer->empty() &&
      text::asciiLower(*name).find(text::asciiLower(*manufacturer)) == std::string::npos) {
    return *manufacturer + " " + *name;
  }
  return name;
}

const char* routerInsightKindName(RouterInsightKind kind) {
  switch (kind) {
    case RouterInsightKind::doubleNat:
      return "doubleNat";
    case RouterInsightKind::passthrough:
      return "passthrough";
    case RouterInsightKind::carrierNat:
      return "carrierNat";
    case RouterInsightKind::portMappingOff:
      return "portMappingOff";
    case RouterInsightKind::strictNat:
      return "strictNat";
    case RouterInsightKind::shortUdpTimeout:
      return "shortUdpTimeout";
    case RouterInsightKind::dnsIntercepted:
      return "dnsIntercepted";
    case RouterInsightKind::healthy:
      return "healthy";
  }
  return "healthy";
}

RouterProbeResult RouterProbeResult::failed(std::string why) {
  RouterProbeResult result;
  result.error = std::move(why);
  return result;
}

std::optional<std::string> RouterProbeResult::gateway() const {
  if (firstHops.empty()) return std::nullopt;
  return routerModelsAddress(firstHops.front());
}

// Silent hops and hops outside the private ranges are not counted: private, silent, private,
// public gives 2.
int RouterProbeResult::homeHopCount() const {
  return static_cast<int>(std::count_if(firstHops.begin(), firstHops.end(), [](const auto& hop) {
    return hop && IcmpPacket::isCustomerAddress(hop);
  }));
}

// Addresses are left out: the WAN address, the hops and the STUN address appear only as flags,
// counts and insights. Unknown values are written as null, so the keys are always the same.
Json RouterProbeResult::toTelemetry() const {
  Json insights = Json::array();
  for (const auto kind : routerInsights(*this)) insights.push_back(routerInsightKindName(kind));
  return Json{
      {"upnp", upnp.has_value()},
      {"natPmp", natPmpAddress.has_value()},
      {"manufacturer", upnp ? routerModelsOptional(upnp->manufacturer) : Json(nullptr)},
      {"model", upnp ? routerModelsOptional(upnp->model) : Json(nullptr)},
      {"mappings", upnp ? Json(upnp->mappings.size()) : Json(nullptr)},
      {"homeHops", homeHopCount()},
      {"endpointIndependent",
       stun ? routerModelsOptional(stun->endpointIndependent()) : Json(nullptr)},
      {"portPreserved", stun ? Json(stun->portPreserved()) : Json(nullptr)},
      {"idleMappingKept", stun ? routerModelsOptional(stun->idleMappingKept) : Json(nullptr)},
      {"dnsIntercepted", routerModelsOptional(dnsIntercepted)},
      {"insights", insights}};
}

std::vector<RouterInsightKind> routerInsights(const RouterProbeResult& result) {
  std::vector<RouterInsightKind> out;
  std::optional<std::string> wan;
  // The UPnP address is preferred; NAT-PMP fills in when UPnP gave none or one that does not
  // parse.
  if (result.upnp) wan = routerModelsAddress(result.upnp->externalIp);
  if (!wan) wan = routerModelsAddress(result.natPmpAddress);
  const std::optional<std::string> stunIp =
      result.stun ? std::optional<std::string>(result.stun->publicIp) : std::nullopt;
  // A private WAN address means another router sits in front, and this rules out the two verdicts
  // below. Otherwise one sign is enough for carrier NAT: a carrier-range WAN address, a
  // carrier-range hop, or a WAN address that differs from the one STUN saw.
  if (wan && IcmpPacket::isCustomerAddress(wan)) {
    out.push_back(RouterInsightKind::doubleNat);
  } else {
    const bool carrierHop =
        std::any_of(result.firstHops.begin(), result.firstHops.end(),
                    [](const auto& hop) { return hop && IcmpPacket::isCarrierNat(hop); });
    if ((wan && IcmpPacket::isCarrierNat(wan)) || carrierHop ||
        (wan && stunIp && *wan != *stunIp)) {
      out.push_back(RouterInsightKind::carrierNat);
    } else if (wan && result.homeHopCount() > 1) {
      out.push_back(RouterInsightKind::passthrough);
    }
  }
  // Only a router that was asked and said nothing has port mapping off.
  if (result.gateway() && !result.upnp && !result.natPmpAddress) {
    out.push_back(RouterInsightKind::portMappingOff);
  }
  // An empty optional does not equal false, so an unknown result adds no insight here or in the
  // next check.
  if (result.stun && result.stun->endpointIndependent() == false) {
    out.push_back(RouterInsightKind::strictNat);
  }
  if (result.stun && result.stun->idleMappingKept == false) {
    out.push_back(RouterInsightKind::shortUdpTimeout);
  }
  if (result.dnsIntercepted == true) out.push_back(RouterInsightKind::dnsIntercepted);
  const bool problem = std::any_of(out.begin(), out.end(), [](RouterInsightKind kind) {
    return kind != RouterInsightKind::passthrough;
  });
  // Healthy needs a positive STUN result as well as no problem, so a check that learned nothing
  // returns an empty list. Passthrough is not a problem and may stand beside healthy.
  if (!problem && result.stun && result.stun->endpointIndependent() == true) {
    out.push_back(RouterInsightKind::healthy);
  }
  return out;
}

}  // namespace lanternwick
