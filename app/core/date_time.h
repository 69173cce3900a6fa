#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// A moment with the form it is kept in: files hold some times as local wall-clock text without a
// zone designator (a test result's "timestamp") and others in UTC ending in "Z". The instant is
// the same either way; `isUtc` only decides how it is written back.
struct DateTime {
  std::chrono::sys_time<std::chrono::microseconds> instant{};
  bool isUtc = false;

  static DateTime utc(std::chrono::system_clock::time_point t);
  static DateTime local(std::chrono::system_clock::time_point t);
  DateTime toUtc() const { return DateTime{instant, true}; }
  DateTime toLocal() const { return DateTime{instant, false}; }

  friend bool operator==(const DateTime& a, const DateTime& b) { return a.instant == b.instant; }
  friend auto operator<=>(const DateTime& a, const DateTime& b) { return a.instant <=> b.instant; }
};

// ISO-8601 with milliseconds, and three more digits of microseconds only when they are not
// zero: "2026-05-04T18:30:12.345" (local) or "2026-05-04T18:30:12.345Z" (UTC).
std::string formatIso8601(const DateTime& time);
inline std::string formatUtcIso8601(std::chrono::system_clock::time_point t) {
  return formatIso8601(DateTime::utc(t));
}
inline std::string formatLocalIso8601(std::chrono::system_clock::time_point t) {
  return formatIso8601(DateTime::local(t));
}

// Reads any ISO-8601 date-time: "YYYY-MM-DD", then "T" or a blank and "HH:MM[:SS[.fraction]]",
// then "Z", "+HH:MM", "+HHMM" or "+HH" (UTC) or nothing (a local time). A date alone is local
// midnight. Anything else, or a date that does not exist, gives none.
std::optional<DateTime> parseIso8601(std::string_view text);

}  // namespace lanternwick
