#pragma once

#include "app/core/date_time.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

#include <string>
#include <string_view>

namespace lanternwick {

// Times as the language shown writes them: the short forms of the catalogue's locale, never the
// process's (which is "C" in tests and the system's before the locale scope runs). A time of day
// is "8:52 AM" in English and "08:52" in German and Russian; a moment adds the short date:
// "12/16/26 8:52 AM", "16.12.26 08:52", "16.12.2026 08:52". Seconds are never shown.
// An invalid time is the em dash "—".
QString localeClock(const QTime& time, const QLocale& locale);
// A record's time in its own form: a local time as local wall clock, a UTC time as UTC.
QString localeClock(const DateTime& time, const QLocale& locale);
QString localeDateTime(const QDateTime& time, const QLocale& locale);
QString localeDateTime(const DateTime& time, const QLocale& locale);

// The same for a catalogue's locale name ("de", "pt_BR").
std::string localeClock(const DateTime& time, std::string_view localeName);
std::string localeDateTime(const DateTime& time, std::string_view localeName);

// A record's time as a Qt date-time in its own form (local or UTC).
QDateTime qtDateTime(const DateTime& time);

}  // namespace lanternwick
