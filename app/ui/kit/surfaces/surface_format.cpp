#include "app/ui/kit/surfaces/surface_format.h"

#include "app/core/rounding.h"
#include "app/l10n/number_text.h"

#include <QLocale>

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

QString formatClock(const QTime& time) {
  if (!time.isValid()) return emDash();
  return QStringLiteral("%1:%2")
      .arg(time.hour(), 2, 10, QLatin1Char('0'))
      .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString formatClock(const QDateTime& time) {
  return formatClock(time.time());
}

QString formatClock(const DateTime& time) {
  const qint64 ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.instant.time_since_epoch())
          .count();
  const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms, time.isUtc ? Qt::UTC : Qt::LocalTime);
  return formatClock(moment.time());
}

QString formatMinutes(std::chrono::microseconds duration) {
  return QString::number(duration.count() / 60'000'000);
}

}  // namespace lanternwick
