/*
 * Holds a new profile and key back until they have been observed unchanged for long enough.
 * observe only proposes; it keeps proposing until the caller reports the switch through committed.
 */
#include "app/features/traffic_control/usage_switch_gate.h"

namespace lanternwick {

std::optional<UsageProfile> UsageSwitchGate::observe(UsageProfile profile, TimePoint now,
                                                     const std::string& key) {
  // The committed key starts unset, so even balanced must first pass as a candidate.
  if (profile == committedProfile_ && committedKey_ == key) {
    candidateProfile_.reset();
    candidateSince_.reset();
    return std::nullopt;
  }
  if (candidateProfile_ == profile && candidateKey_ == key && candidateSince_) {
    const bool stable = now - *candidateSince_ >= minimumStable;
    const bool spaced = !committedAt_ || now - *committedAt_ >= minimumInterval;
    if (stable && spaced) return profile;
    return std::nullopt;
  }
  // A different profile or key restarts the stability clock.
  candidateProfile_ = profile;
  candidateKey_ = key;
  candidateSince_ = now;
  return std::nullopt;
}

void UsageSwitchGate::committed(UsageProfile profile, TimePoint at, const std::string& key) {
  committedProfile_ = profile;
  committedKey_ = key;
  committedAt_ = at;
  candidateProfile_.reset();
  candidateSince_.reset();
}

}  // namespace lanternwick
