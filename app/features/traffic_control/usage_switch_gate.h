#pragma once

#include "app/features/traffic_control/usage_profile.h"

#include <chrono>
#include <optional>
#include <string>

namespace lanternwick {

// Debounces plan switches: a new plan commits once it was seen unchanged for 15 s and at least
// 60 s after the last commit.
class UsageSwitchGate {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  std::optional<UsageProfile> observe(UsageProfile profile, TimePoint now, const std::string& key);
  void committed(UsageProfile profile, TimePoint at, const std::string& key);

  std::chrono::seconds minimumStable{15};
  std::chrono::seconds minimumInterval{60};

 private:
  UsageProfile committedProfile_ = UsageProfile::balanced;
  std::optional<std::string> committedKey_;
  std::optional<TimePoint> committedAt_;
  std::optional<UsageProfile> candidateProfile_;
  std::optional<std::string> candidateKey_;
  std::optional<TimePoint> candidateSince_;
};

}  // namespace lanternwick
