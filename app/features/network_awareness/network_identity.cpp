/*
 * Gives a network a short, repeatable fingerprint and writes the identity as JSON. The fingerprint
 * is a hash over the link type and whatever is known of gateway, subnet and provider number, with
 * subnetOf supplying the subnet from a local address. Everything here is a pure function of its
 * input.
 */
#include "app/features/network_awareness/network_identity.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <vector>

namespace lanternwick {
namespace {

Json orNull(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Empty text counts as missing, so a value printed as "" adds no element to the fingerprint.
bool hasText(const std::optional<std::string>& value) {
  return value && !value->empty();
}

}  // namespace

std::string_view networkInterfaceTypeName(NetworkInterfaceType type) {
  switch (type) {
    case NetworkInterfaceType::wifi:
      return "wifi";
    case NetworkInterfaceType::ethernet:
      return "ethernet";
    case NetworkInterfaceType::cellular:
      return "cellular";
    case NetworkInterfaceType::unknown:
      break;
  }
  return "unknown";
}

Json NetworkIdentity::toJson() const {
  Json out = Json::object();
  out["type"] = std::string(networkInterfaceTypeName(type));
  out["fingerprint"] = fingerprint;
  out["interfaceName"] = orNull(interfaceName);
  out["localAddress"] = orNull(localAddress);
  out["gateway"] = orNull(gateway);
  return out;
}

std::string NetworkIdentity::fingerprintFrom(std::optional<std::int64_t> asn,
                                             const std::optional<std::string>& gateway,
                                             const std::optional<std::string>& gatewayMac,
                                             const std::optional<std::string>& subnet,
                                             NetworkInterfaceType type) {
  // The type always comes first, so a size of 1 below means nothing else was known. Labels and
  // order are part of the hashed text: changing either changes the fingerprints of known networks.
  std::vector<std::string> parts{std::string(networkInterfaceTypeName(type))};
  if (hasText(gatewayMac)) parts.push_back("mac:" + *gatewayMac);
  if (hasText(gateway)) parts.push_back("gw:" + *gateway);
  if (hasText(subnet)) parts.push_back("net:" + *subnet);
  if (asn) parts.push_back("asn:" + std::to_string(*asn));
  if (parts.size() == 1) return {};

  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '|';
    joined += parts[i];
  }
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(joined), QCryptographicHash::Sha256)
          .toHex();
  // The digest has 64 hex digits; the first 16 stand for its first 8 bytes.
  return digest.left(16).toStdString();
}

std::optional<std::string> NetworkIdentity::subnetOf(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    // The last part has no dot after it and runs to the end. An IPv6 address without dots stays
    // one part and fails the count below.
    const auto dot = address->find('.', start);
    parts.push_back(
        address->substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  return parts[0] + "." + parts[1] + "." + parts[2];
}

}  // namespace lanternwick
