/*
 * Reads helper answers from JSON leniently: a missing field or one of the wrong type becomes a
 * default instead of an error. The fromJson functions look up fields, and _int and _ints turn
 * numbers into 64-bit values that are clamped rather than wrapped.
 */
#include "app/features/helper_client/helper_traffic_models.h"

#include <cmath>
#include <limits>

namespace lanternwick {

std::int64_t _int(const nlohmann::ordered_json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    // NaN and the infinities have no integer value and read as 0; finite numbers go on, 2.9 as 2
    // and -2.9 as -2.
    if (!std::isfinite(d)) return 0;
    // The literal is 2^63 as a double, one above the largest int64. Equality must clamp too,
    // because casting a value out of range is undefined.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

std::vector<std::int64_t> _ints(const nlohmann::ordered_json& value) {
  std::vector<std::int64_t> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  for (const auto& v : value) out.push_back(_int(v));
  return out;
}

HelperStatus HelperStatus::fromJson(const nlohmann::ordered_json& status) {
  HelperStatus s;
  const auto it = status.find("enabled");
  s.enabled = !(it != status.end() && it->is_boolean() && !it->get<bool>());
  return s;
}

ProgramTraffic ProgramTraffic::fromJson(const nlohmann::ordered_json& entry, std::int64_t seconds) {
  // A shared null gives field() something lasting to refer to when a key is absent; it then reads
  // as 0, an empty text or an empty list.
  static const nlohmann::ordered_json kNull;
  auto field = [&entry](const char* key) -> const nlohmann::ordered_json& {
    const auto it = entry.find(key);
    return it == entry.end() ? kNull : *it;
  };
  ProgramTraffic t;
  const auto& name = field("name");
  t.name = name.is_string() ? name.get<std::string>() : std::string();
  const auto& protocol = field("protocol");
  // Any protocol other than exactly "udp", including a missing one, reads as TCP.
  t.protocol = protocol.is_string() && protocol.get<std::string>() == "udp" ? EndpointProtocol::udp
                                                                            : EndpointProtocol::tcp;
  t.seconds = seconds;
  t.upBytes = _int(field("upBytes"));
  t.downBytes = _int(field("downBytes"));
  t.upPackets = _int(field("upPackets"));
  t.upPerSecond = _ints(field("upPerSecond"));
  t.remotePorts = _ints(field("remotePorts"));
  return t;
}

}  // namespace lanternwick
