/*
 * Checks traffic policies as they are built and turns the ones this program created into journal
 * entries and back. Both constructors throw on bad input, and fromJson() builds through them, so a
 * journal entry has to pass the same checks as a new policy. The name check decides which names
 * count as this program's own.
 */
#include "app/features/traffic_control/traffic_policy.h"

#include "app/features/traffic_control/traffic_failure.h"
#include "app/features/traffic_control/usage_profile.h"

namespace lanternwick {

// Stores what validateApplication() returns, not the raw argument. Both ends of the upload range
// are inclusive: 64,000 passes and 63,999 is refused.
TrafficPolicySpec::TrafficPolicySpec(std::string exe, std::optional<int> d,
                                     std::optional<std::int64_t> up)
    : executable(validateApplication(exe)), dscp(d), uploadBitsPerSecond(up) {
  if (dscp && (*dscp < 0 || *dscp > 63)) throw TrafficFailure::invalidArgument("Invalid DSCP");
  if (uploadBitsPerSecond &&
      (*uploadBitsPerSecond < 64'000 || *uploadBitsPerSecond > 10'000'000'000LL)) {
    throw TrafficFailure::invalidArgument("Invalid upload limit");
  }
  if (!dscp && !uploadBitsPerSecond) throw TrafficFailure::invalidArgument("Empty policy");
}

bool isOwnedAdaptivePolicyName(const std::string& name) {
  static const std::string prefix = "lanternwick-adaptive-";
  // The length is settled first, 21 prefix characters plus 32 hex digits making 53, so the loops
  // below stay inside both strings.
  if (name.size() != prefix.size() + 32) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = name[i];
    // Letter case is ignored, so "Lanternwick-Adaptive-" matches the prefix as well.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

OwnedTrafficPolicy::OwnedTrafficPolicy(std::string n, TrafficPolicySpec spec)
    : TrafficPolicySpec(std::move(spec)), name(std::move(n)) {
  if (!isOwnedAdaptivePolicyName(name)) throw TrafficFailure::format("Invalid owned policy name");
}

Json OwnedTrafficPolicy::toJson() const {
  Json out = Json::object();
  out["name"] = name;
  out["executable"] = executable;
  // An absent value is written as null, which fromJson() reads the same as a missing key.
  out["dscp"] = dscp ? Json(*dscp) : Json(nullptr);
  out["uploadBitsPerSecond"] = uploadBitsPerSecond ? Json(*uploadBitsPerSecond) : Json(nullptr);
  return out;
}

OwnedTrafficPolicy OwnedTrafficPolicy::fromJson(const Json& value) {
  const auto bad = [] {
    return TrafficFailure::format("The traffic recovery journal cannot be read.");
  };
  if (!value.is_object()) throw bad();
  const auto name = value.find("name");
  const auto exe = value.find("executable");
  if (name == value.end() || !name->is_string() || exe == value.end() || !exe->is_string()) {
    throw bad();
  }
  const auto optionalInt = [&](const char* key) -> std::optional<std::int64_t> {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer()) throw bad();
    return it->get<std::int64_t>();
  };
  const auto dscp = optionalInt("dscp");
  // Checked while still 64 bits wide: 4294967301 would become 5 once cast to a 32-bit int and then
  // pass the constructor.
  if (dscp && (*dscp < 0 || *dscp > 63)) throw TrafficFailure::invalidArgument("Invalid DSCP");
  return OwnedTrafficPolicy(
      name->get<std::string>(),
      TrafficPolicySpec(exe->get<std::string>(),
                        dscp ? std::optional<int>(static_cast<int>(*dscp)) : std::nullopt,
                        optionalInt("uploadBitsPerSecond")));
}

}  // namespace lanternwick
