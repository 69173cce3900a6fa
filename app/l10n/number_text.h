#pragma once

#include <QLocale>
#include <QString>

#include <string>
#include <string_view>

namespace lanternwick {

// Numbers as the language writes them: its decimal sign ("461,7" in German) and its place for
// the percent sign ("0,0 %" in German, "%0,0" in Turkish). Thousands are not grouped, so a
// figure keeps its width while it changes. Halves round away from zero.
QString localeDecimal(double value, int decimals, const QLocale& locale = QLocale());
QString localePercent(double value, int decimals, const QLocale& locale = QLocale());
// A number already written in the locale's form, with the percent sign in its place.
QString withPercentSign(const QString& number, const QLocale& locale = QLocale());

// The same for a catalogue's locale name ("de", "pt_BR").
std::string localeDecimal(double value, int decimals, std::string_view localeName);
std::string localePercent(double value, int decimals, std::string_view localeName);

}  // namespace lanternwick
