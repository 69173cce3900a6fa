#pragma once

#include "app/core/tolerant_json_reader.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lanternwick {

// The wanted policy for one program: a DSCP mark, an upload limit, or both.
struct TrafficPolicySpec {
  std::string executable;
  std::optional<int> dscp;
  std::optional<std::int64_t> uploadBitsPerSecond;

  // Validates in this order: the executable name, the DSCP value (0..63), the upload limit
  // (64,000..10,000,000,000), that something is given. Throws TrafficFailure.
  TrafficPolicySpec(std::string executable, std::optional<int> dscp,
                    std::optional<std::int64_t> uploadBitsPerSecond);
  friend bool operator==(const TrafficPolicySpec&, const TrafficPolicySpec&) = default;
};

// A policy this program created, with its generated name "lanternwick-adaptive-<32 hex>".
struct OwnedTrafficPolicy : TrafficPolicySpec {
  std::string name;

  OwnedTrafficPolicy(std::string name, TrafficPolicySpec spec);
  Json toJson() const;
  // Throws TrafficFailure when a key is missing, of another type, or fails validation.
  static OwnedTrafficPolicy fromJson(const Json& value);
  friend bool operator==(const OwnedTrafficPolicy&, const OwnedTrafficPolicy&) = default;
};

bool isOwnedAdaptivePolicyName(const std::string& name);

}  // namespace lanternwick
