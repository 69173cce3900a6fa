/*
 * Formats a number in plain C form first, then swaps in the locale's decimal and minus signs and
 * puts the percent sign where the language wants it. The overloads that take a locale name build a
 * QLocale and pass on to the others.
 */
#include "app/l10n/number_text.h"

#include "app/core/rounding.h"

#include <cmath>

namespace lanternwick {

QString localeDecimal(double value, int decimals, const QLocale& locale) {
  const double shown = roundToDecimals(value, decimals);
  // Negative zero compares equal to 0.0, so -0.04 with one decimal becomes "0.0" and not "-0.0".
  QString text = QString::number(shown == 0.0 ? 0.0 : shown, 'f', decimals);
  const QString point = locale.decimalPoint();
  if (point != QStringLiteral(".")) text.replace(QLatin1Char('.'), point);
  const QString minus = locale.negativeSign();
  // Just the leading character is replaced, as the locale's minus sign may be another character or
  // longer than one.
  if (text.startsWith(QLatin1Char('-')) && minus != QStringLiteral("-")) text.replace(0, 1, minus);
  return text;
}

QString withPercentSign(const QString& number, const QLocale& locale) {
  switch (locale.language()) {
    case QLocale::Turkish:
      return QLatin1Char('%') + number;
    case QLocale::French:
      // U+202F here and U+00A0 below are no-break spaces, so a line break cannot part the sign
      // from its number.
      return number + QChar(0x202F) + QLatin1Char('%');
    case QLocale::German:
    case QLocale::Spanish:
    case QLocale::Russian:
      return number + QChar(0x00A0) + QLatin1Char('%');
    default:
      return number + QLatin1Char('%');
  }
}

QString localePercent(double value, int decimals, const QLocale& locale) {
  return withPercentSign(localeDecimal(value, decimals, locale), locale);
}

std::string localeDecimal(double value, int decimals, std::string_view localeName) {
  const QLocale locale(
      QString::fromUtf8(localeName.data(), static_cast<qsizetype>(localeName.size())));
  return localeDecimal(value, decimals, locale).toStdString();
}

std::string localePercent(double value, int decimals, std::string_view localeName) {
  const QLocale locale(
      QString::fromUtf8(localeName.data(), static_cast<qsizetype>(localeName.size())));
  return localePercent(value, decimals, locale).toStdString();
}

}  // namespace lanternwick
