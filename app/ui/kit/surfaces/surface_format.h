#pragma once

#include "app/core/date_time.h"

#include <QDateTime>
#include <QString>
#include <QTime>

#include <chrono>
#include <optional>
#include <string>

namespace lanternwick {

// The short texts the surface kit shows for numbers, with the decimal sign and percent form of
// the language shown (QLocale(), which the locale scope sets); nothing is grouped.
// A value that was not measured (absent, NaN or
// infinite) is the em dash "—", never 0.

QString emDash();

// Whole milliseconds, halves away from zero: 12.5 -> "13", -0.4 -> "0".
QString formatMs(std::optional<double> ms);
// formatMs, a blank and the unit; "—" alone when absent.
QString formatMsWithUnit(std::optional<double> ms, const QString& unitMilliseconds);
// Exactly one decimal: 93 -> "93.0".
QString formatMbps(std::optional<double> mbps);
QString formatMbpsWithUnit(std::optional<double> mbps, const QString& unitMbps);
// One decimal and "%": 0 -> "0.0%".
QString formatPercent(std::optional<double> percent);
// Whole number with "+" when it rounds to 1 or more: 0.6 -> "+1", 0.4 -> "0", -3 -> "-3".
QString formatSignedWhole(std::optional<double> value);
// "HH:MM" of the time as given (callers pass local time).
QString formatClock(const QTime& time);
QString formatClock(const QDateTime& time);
// A record's time in its own form: a local time as local wall clock, a UTC time as UTC.
QString formatClock(const DateTime& time);
// Whole minutes, truncated toward zero: 119 s -> "1".
QString formatMinutes(std::chrono::microseconds duration);

// The catalogue forms: any catalogue with unitMilliseconds() / unitMbps() (std::string or
// QString), so the kit needs no catalogue of its own.
namespace surface_format_detail {
inline QString toQString(const QString& s) {
  return s;
}
inline QString toQString(const std::string& s) {
  return QString::fromStdString(s);
}
}  // namespace surface_format_detail

template <typename Catalogue>
requires requires(const Catalogue& c) {
  c.unitMilliseconds();
}
QString formatMsWithUnit(std::optional<double> ms, const Catalogue& catalogue) {
  return formatMsWithUnit(ms, surface_format_detail::toQString(catalogue.unitMilliseconds()));
}

template <typename Catalogue>
requires requires(const Catalogue& c) {
  c.unitMbps();
}
QString formatMbpsWithUnit(std::optional<double> mbps, const Catalogue& catalogue) {
  return formatMbpsWithUnit(mbps, surface_format_detail::toQString(catalogue.unitMbps()));
}

}  // namespace lanternwick
