/*
 * Turns instants into ISO-8601 text and back, at microsecond precision. Writing takes the calendar
 * fields from the C library, in UTC or the machine's zone as `isUtc` says. Reading moves one
 * position from left to right through date, time and zone, and gives none unless the whole text is
 * used up. A zone designator leads to plain calendar arithmetic and a UTC result, with the offset
 * folded into the instant and not kept; without one the fields go through the machine's zone
 * rules.
 */
#include "app/core/date_time.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace lanternwick {
namespace {

using std::chrono::microseconds;

std::chrono::sys_time<microseconds> toMicros(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<microseconds>(t);
}

// Local broken-down time <-> instant go through the C library, which knows the zone rules
// (including daylight saving) of the machine.
std::optional<std::chrono::sys_seconds> localToInstant(int year, unsigned month, unsigned day,
                                                       int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets `mktime` work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // -1 is both the error value and the second before the epoch (23:59:59 on this date in UTC), so
  // with this date it is taken as a time.
  if (t == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) {
    return std::nullopt;
  }
  return std::chrono::sys_seconds{std::chrono::seconds{t}};
}

// Takes exactly `count` digits; `pos` and `out` change only on success.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

}  // namespace

DateTime DateTime::utc(std::chrono::system_clock::time_point t) {
  return DateTime{toMicros(t), true};
}

DateTime DateTime::local(std::chrono::system_clock::time_point t) {
  return DateTime{toMicros(t), false};
}

std::string formatIso8601(const DateTime& time) {
  // Rounds down, not toward zero, so the fraction is never negative: 0.25 s before the epoch
  // becomes second -1 plus 750000 microseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.instant);
  const auto micros = (time.instant - seconds).count();
  std::tm tm{};
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  if (time.isUtc) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  char buffer[48];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, static_cast<int>(micros / 1000));
  std::string out(buffer, static_cast<std::size_t>(n));
  // 345678 microseconds give ".345" and then "678"; 345000 stop at ".345".
  if (micros % 1000 != 0) {
    n = std::snprintf(buffer, sizeof buffer, "%03d", static_cast<int>(micros % 1000));
    out.append(buffer, static_cast<std::size_t>(n));
  }
  if (time.isUtc) out.push_back('Z');
  return out;
}

std::optional<DateTime> parseIso8601(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Each length check comes before the read that also moves `pos` past the separator.
  if (!readDigits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
      !readDigits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
      !readDigits(text, pos, 2, day)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Must come before the conversions below, which would roll February 30 over into March instead
  // of failing.
  if (!date.ok()) return std::nullopt;

  long fractionMicros = 0;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == 't' || text[pos] == ' ')) {
    ++pos;
    if (!readDigits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
        !readDigits(text, pos, 2, minute)) {
      return std::nullopt;
    }
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!readDigits(text, pos, 2, second)) return std::nullopt;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        std::size_t digits = 0;
        long scale = 100000;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
          // ".5" adds 5 * 100000 = 500000 microseconds. Digits after the sixth are read past but
          // dropped, not rounded.
          if (digits < 6) {
            fractionMicros += (text[pos] - '0') * scale;
            scale /= 10;
          }
          ++digits;
          ++pos;
        }
        if (digits == 0) return std::nullopt;
      }
    }
    // A leap second (":60") and hour 24 are refused.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }

  std::optional<int> offsetMinutes;
  // Also reached after a date alone, so "2026-05-04Z" is midnight UTC.
  if (pos < text.size()) {
    const char sign = text[pos];
    if (sign == 'Z' || sign == 'z') {
      ++pos;
      offsetMinutes = 0;
    } else if (sign == '+' || sign == '-') {
      ++pos;
      int oh = 0, om = 0;
      if (!readDigits(text, pos, 2, oh)) return std::nullopt;
      if (pos < text.size() && text[pos] == ':') ++pos;
      if (pos < text.size() && !readDigits(text, pos, 2, om)) return std::nullopt;
      if (oh > 23 || om > 59) return std::nullopt;
      // "-05:30" gives -(5 * 60 + 30) = -330.
      offsetMinutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    }
  }
  if (pos != text.size()) return std::nullopt;

  const auto fraction = std::chrono::microseconds{fractionMicros};
  if (offsetMinutes) {
    const auto midnight = std::chrono::sys_days{date};
    // Local time is UTC plus the offset, so it is subtracted: 18:30 at +02:00 is 16:30 UTC.
    const auto instant = midnight + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                         std::chrono::seconds{second} - std::chrono::minutes{*offsetMinutes};
    return DateTime{instant + fraction, true};
  }
  const auto local = localToInstant(year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                                    hour, minute, second);
  if (!local) return std::nullopt;
  return DateTime{std::chrono::sys_time<std::chrono::microseconds>{*local} + fraction, false};
}

}  // namespace lanternwick
