#pragma once

#include "app/core/date_time.h"
#include "app/l10n/time_text.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

#include <chrono>
#include <cstdint>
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
// A byte count in steps of 1024: below 1024 the count and " B"; else one decimal below 100 and
// none from 100, in "KB", "MB", "GB" or "TB" (at most terabytes): 1536 -> "1.5 KB",
// 500 MiB -> "500 MB". The units are the same in every language; the decimal sign is the
// locale's.
QString formatBytes(std::int64_t bytes, const QLocale& locale);
// Times: formatClock ("HH:MM") and formatDateTime ("YYYY-MM-DD HH:MM") of app/l10n/time_text,
// which code below the kit uses too.
// Whole minutes, truncated toward zero: 119 s -> "1".
QString formatMinutes(std::chrono::microseconds duration);

// The catalogue forms: any catalogue with unitMilliseconds() / unitMbps() / localeName()
// (std::string or QString), so the kit needs no catalogue of its own.
namespace surface_format_detail {
inline QString toQString(const QString& s) {
  return s;
}
inline QString toQString(const std::string& s) {
  return QString::fromStdString(s);
}
template <typename Catalogue>
QLocale localeOf(const Catalogue& catalogue) {
  return QLocale(toQString(catalogue.localeName()));
}
}  // namespace surface_format_detail

// A byte count with the decimal sign of the catalogue's language: "1.5 KB", "1,5 KB".
template <typename Catalogue>
requires requires(const Catalogue& c) {
  c.localeName();
}
QString formatBytes(std::int64_t bytes, const Catalogue& catalogue) {
  return formatBytes(bytes, surface_format_detail::localeOf(catalogue));
}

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
