#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/helper_client/helper_traffic_models.h"
#include "app/features/traffic_control/traffic_classifier.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

enum class UploadLimitStrength { gentle, balanced, strict };

std::string_view uploadLimitStrengthName(UploadLimitStrength strength);
// The delay rise the limiter tolerates: 30, 15 and 8 ms.
int uploadLimitThresholdMs(UploadLimitStrength strength);

// A set of lower-case executable names that keeps its insertion order.
using ExecutableNameSet = std::vector<std::string>;

// The user's configuration of the upload limiter; an immutable value.
class UploadLimitSettings {
 public:
  struct Values {
    bool enabled = false;
    UploadLimitStrength strength = UploadLimitStrength::balanced;
    int floorPercent = 40;
    std::vector<std::string> neverLimit;
    std::vector<std::string> alwaysLimit;
    int alwaysLimitPercent = 25;
    bool alwaysLimitEnabled = true;
    std::optional<DateTime> pausedUntil;
  };

  UploadLimitSettings();
  // Validates; throws TrafficFailure (format or invalid argument) when a rule is broken.
  explicit UploadLimitSettings(Values values);

  struct Changes {
    std::optional<bool> enabled;
    std::optional<UploadLimitStrength> strength;
    std::optional<int> floorPercent;
    std::optional<std::vector<std::string>> neverLimit;
    std::optional<std::vector<std::string>> alwaysLimit;
    std::optional<bool> alwaysLimitEnabled;
    std::optional<DateTime> pausedUntil;
    bool clearPause = false;
  };
  UploadLimitSettings copyWith(const Changes& changes) const;

  bool isPaused(std::chrono::system_clock::time_point now) const;

  Json toJson() const;
  // The tolerant reader of the file: bad values fall back, never a failure.
  static UploadLimitSettings fromJson(const Json& object);

  bool enabled() const { return v_.enabled; }
  UploadLimitStrength strength() const { return v_.strength; }
  int floorPercent() const { return v_.floorPercent; }
  const ExecutableNameSet& neverLimit() const { return v_.neverLimit; }
  const ExecutableNameSet& alwaysLimit() const { return v_.alwaysLimit; }
  int alwaysLimitPercent() const { return v_.alwaysLimitPercent; }
  bool alwaysLimitEnabled() const { return v_.alwaysLimitEnabled; }
  const std::optional<DateTime>& pausedUntil() const { return v_.pausedUntil; }

  friend bool operator==(const UploadLimitSettings& a, const UploadLimitSettings& b);

 private:
  Values v_;
};

// One program of the helper's traffic answer with the class the classifier gave it.
struct SeenProgram {
  ProgramTraffic traffic;
  TrafficClass trafficClass = TrafficClass::other;
};

}  // namespace lanternwick
