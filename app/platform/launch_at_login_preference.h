#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"

#include <optional>

namespace lanternwick {

// The user's last launch-at-login choice (none: never chosen) and, when launch at login was
// turned on automatically rather than by the user, when that happened. The application never
// sets `defaultedAt` itself; it keeps the value it read.
struct LaunchAtLoginPreference {
  std::optional<bool> enabled;
  std::optional<DateTime> defaultedAt;

  // {"enabled": <bool or null>, "defaultedAt": <UTC ISO-8601 or null>}
  Json toJson() const;
  // Tolerant: "enabled" only when a boolean, "defaultedAt" only when a text that parses as a
  // time; anything that is not an object gives the empty preference.
  static LaunchAtLoginPreference fromJson(const Json& json);

  friend bool operator==(const LaunchAtLoginPreference&, const LaunchAtLoginPreference&) = default;
};

}  // namespace lanternwick
