#include "app/ui/kit/surfaces/surface_format.h"

#include "app/core/rounding.h"
#include "app/l10n/number_text.h"

#include <QLocale>

#include <array>
#include <cmath>

namespace lanternwick {

namespace {

bool measured(std::optional<double> value) {
  return value && std::isfinite(*value);
}

// One decimal with halves away from zero, as the whole-number rule. Only values whose quarter
// is an odd whole number (x.25, x.75) are exact halves at one decimal; every other value is
// already rounded correctly by the fixed-point conversion.
QString oneDecimal(double value) {
  const double quarters = value * 4.0;
  double shown = value;
  if (std::abs(quarters) < 9e15 && quarters == std::floor(quarters) &&
      std::fmod(quarters, 2.0) != 0.0) {
    shown = std::copysign(std::floor(std::abs(value) * 10.0) + 1.0, value) / 10.0;
  }
  QString text = QString::number(shown, 'f', 1);
  if (text == u"-0.0") text = QStringLiteral("0.0");
  // The language's decimal sign: the digits are the fixed-point ones above.
  const QString point = QLocale().decimalPoint();
  if (point != QStringLiteral(".")) text.replace(QLatin1Char('.'), point);
  return text;
}

}  // namespace

QString emDash() {
  return QStringLiteral("\u2014");
}

QString formatMs(std::optional<double> ms) {
  if (!measured(ms)) return emDash();
  return QString::number(roundHalfAwayFromZero(*ms));
}

QString formatMsWithUnit(std::optional<double> ms, const QString& unitMilliseconds) {
  if (!measured(ms)) return emDash();
  return formatMs(ms) + QLatin1Char(' ') + unitMilliseconds;
}

QString formatMbps(std::optional<double> mbps) {
  if (!measured(mbps)) return emDash();
  return oneDecimal(*mbps);
}

QString formatMbpsWithUnit(std::optional<double> mbps, const QString& unitMbps) {
  if (!measured(mbps)) return emDash();
  return formatMbps(mbps) + QLatin1Char(' ') + unitMbps;
}

QString formatPercent(std::optional<double> percent) {
  if (!measured(percent)) return emDash();
  return withPercentSign(oneDecimal(*percent));
}

QString formatSignedWhole(std::optional<double> value) {
  if (!measured(value)) return emDash();
  const std::int64_t rounded = roundHalfAwayFromZero(*value);
  return rounded >= 1 ? QLatin1Char('+') + QString::number(rounded) : QString::number(rounded);
}

QString formatBytes(std::int64_t bytes, const QLocale& locale) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  static constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t step = 0;
  while (value >= 1024.0 && step + 1 < units.size()) {
    value /= 1024.0;
    ++step;
  }
  // Halves round away from zero (1280 bytes is 1.3 KB), and a value that rounds up to 100 keeps
  // the one decimal it was chosen with (102399 bytes is "100.0 KB").
  const bool oneDecimal = value < 100.0;
  return localeDecimal(value, oneDecimal ? 1 : 0, locale) + QLatin1Char(' ') +
         QLatin1String(units[step]);
}

QString formatMinutes(std::chrono::microseconds duration) {
  return QString::number(duration.count() / 60'000'000);
}

}  // namespace lanternwick
