#include "app/l10n/time_text.h"

#include <chrono>

namespace lanternwick {
namespace {

QLocale namedLocale(std::string_view name) {
  return QLocale(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

QString dash() {
  return QStringLiteral("\u2014");
}

}  // namespace

QDateTime qtDateTime(const DateTime& time) {
  const qint64 ms =
      std::chrono::floor<std::chrono::milliseconds>(time.instant.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, time.isUtc ? Qt::UTC : Qt::LocalTime);
}

QString localeClock(const QTime& time, const QLocale& locale) {
  if (!time.isValid()) return dash();
  return locale.toString(time, QLocale::ShortFormat);
}

QString localeClock(const DateTime& time, const QLocale& locale) {
  return localeClock(qtDateTime(time).time(), locale);
}

QString localeDateTime(const QDateTime& time, const QLocale& locale) {
  if (!time.isValid()) return dash();
  return locale.toString(time, QLocale::ShortFormat);
}

QString localeDateTime(const DateTime& time, const QLocale& locale) {
  return localeDateTime(qtDateTime(time), locale);
}

std::string localeClock(const DateTime& time, std::string_view localeName) {
  return localeClock(time, namedLocale(localeName)).toStdString();
}

std::string localeDateTime(const DateTime& time, std::string_view localeName) {
  return localeDateTime(time, namedLocale(localeName)).toStdString();
}

}  // namespace lanternwick
