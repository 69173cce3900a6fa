/*
 * Writes times of day and dates in one fixed form. The overloads for the program's own DateTime
 * convert through qtDateTime, and the rest read Qt's date and time fields, with an em dash for
 * invalid ones.
 */
#include "app/l10n/time_text.h"

#include <chrono>

namespace lanternwick {
namespace {

QString dash() {
  return QStringLiteral("\u2014");
}

}  // namespace

QDateTime qtDateTime(const DateTime& time) {
  // floor rounds towards the past, also before 1970: half a millisecond before the epoch becomes
  // -1, where a plain cast would give 0.
  const qint64 ms =
      std::chrono::floor<std::chrono::milliseconds>(time.instant.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, time.isUtc ? Qt::UTC : Qt::LocalTime);
}

QString formatClock(const QTime& time) {
  if (!time.isValid()) return dash();
  return QStringLiteral("%1:%2")
      .arg(time.hour(), 2, 10, QLatin1Char('0'))
      .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString formatClock(const QDateTime& time) {
  return formatClock(time.time());
}

QString formatClock(const DateTime& time) {
  return formatClock(qtDateTime(time).time());
}

QString formatDateTime(const QDateTime& time) {
  // Tested before the date is written, so an invalid moment is a lone dash and not a date made of
  // meaningless fields.
  if (!time.isValid()) return dash();
  const QDate date = time.date();
  return QStringLiteral("%1-%2-%3 ")
             .arg(date.year(), 4, 10, QLatin1Char('0'))
             .arg(date.month(), 2, 10, QLatin1Char('0'))
             .arg(date.day(), 2, 10, QLatin1Char('0')) +
         formatClock(time.time());
}

QString formatDateTime(const DateTime& time) {
  return formatDateTime(qtDateTime(time));
}

}  // namespace lanternwick
