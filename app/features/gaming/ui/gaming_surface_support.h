/*
 * Gives the Gaming section's widgets a shared set of opaque colours and thin wrappers over the
 * common formatters for latency, clock time and styled text, none of which keeps state.
 */
#pragma once

#include "app/core/date_time.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_format.h"

#include <QRgb>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace lanternwick {

// The colours and small text helpers the Gaming section's files share.
inline constexpr QRgb kGamingGreen = 0xFF4ADE80;
inline constexpr QRgb kGamingYellow = 0xFFFACC15;
inline constexpr QRgb kGamingOrange = 0xFFFB923C;
inline constexpr QRgb kGamingDim = 0xFF23232A;
inline constexpr QRgb kGamingGrey = 0xFF5A5A66;
inline constexpr QRgb kGamingLight = 0xFFF4F2ED;

inline QString gamingMs(std::optional<double> ms, const AppLocalizations& s) {
  return formatMsWithUnit(ms, qs(s.unitMilliseconds()));
}

// Shifts the instant and keeps isUtc, so a start time and an offset of 90 seconds print in the
// same zone.
inline QString gamingClockAt(const DateTime& time, std::int64_t plusSeconds = 0) {
  return formatClock(DateTime{time.instant + std::chrono::seconds(plusSeconds), time.isUtc});
}

// A null name becomes an empty QString; a given one is read as Latin-1.
inline StyledText* gamingText(const QString& text, const TextStyle& style,
                              const char* name = nullptr, int maxLines = 0) {
  return styledText(text, style, maxLines, name ? QString::fromLatin1(name) : QString());
}

}  // namespace lanternwick
