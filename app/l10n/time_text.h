#pragma once

#include "app/core/date_time.h"

#include <QDateTime>
#include <QString>
#include <QTime>

namespace lanternwick {

// Times on screens have one form in every language, whatever the process's locale:
// a time of day is "HH:MM" on a 24-hour clock ("07:05"), a moment with its date
// "YYYY-MM-DD HH:MM" ("2026-05-04 07:05"). Seconds and fractions stay in stored records and
// reports. The time is used as given (callers pass local time); an invalid one is the em dash.
QString formatClock(const QTime& time);
QString formatClock(const QDateTime& time);
// A record's time in its own form: a local time as local wall clock, a UTC time as UTC.
QString formatClock(const DateTime& time);
QString formatDateTime(const QDateTime& time);
QString formatDateTime(const DateTime& time);

// A record's time as a Qt date-time in its own form (local or UTC).
QDateTime qtDateTime(const DateTime& time);

}  // namespace lanternwick
