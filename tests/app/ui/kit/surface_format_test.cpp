/*
 * Checks the text that measured values take on screen: durations, rates, percentages, signed
 * numbers, clock times, dates and byte counts. The formatters of a single number run through
 * tables of NumberCase rows, in which an absent value comes out as a dash; units, times and bytes
 * have tests of their own, some with real catalogues and one with a fake. The decimal sign follows
 * the default QLocale, which the whole process shares. Tests that change it therefore put the
 * former one back, since the tables expect a decimal point.
 */
#include "app/ui/kit/surfaces/surface_format.h"

#include "app/l10n/app_localizations_lookup.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using std::nullopt;
// A NaN or an infinity still fills the optional, so a formatter that only asked has_value() would
// print it as a number. The rows with these constants expect the dash instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct NumberCase {
  std::optional<double> value;
  const char* expected;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// NumberCase. Failure messages and test listings then show the row's value and text instead of its
// raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << (c.value ? std::to_string(*c.value) : std::string("absent")) << " -> " << c.expected;
}

const QString kDash = QStringLiteral("\u2014");

class FormatMsTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(FormatMsTest, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(formatMs(GetParam().value), QString::fromUtf8(GetParam().expected));
}
INSTANTIATE_TEST_SUITE_P(Table, FormatMsTest,
                         ::testing::Values(NumberCase{12.5, "13"}, NumberCase{-0.4, "0"},
                                           NumberCase{-2.5, "-3"}, NumberCase{12.49, "12"},
                                           NumberCase{0, "0"}, NumberCase{1234567, "1234567"},
                                           NumberCase{nullopt, "\u2014"},
                                           NumberCase{kNaN, "\u2014"}, NumberCase{kInf, "\u2014"}));

class FormatMbpsTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(FormatMbpsTest, ShowsExactlyOneDecimal) {
  EXPECT_EQ(formatMbps(GetParam().value), QString::fromUtf8(GetParam().expected));
}
// 93.25 and 93.75 are exact in binary, so they are true ties: 93.25 becomes 93.3, where rounding
// to even would give 93.2. The decimal stays even when it is zero, as in "93.0", and -0.04 loses
// its minus sign once it has rounded to zero.
INSTANTIATE_TEST_SUITE_P(Table, FormatMbpsTest,
                         ::testing::Values(NumberCase{93, "93.0"}, NumberCase{93.25, "93.3"},
                                           NumberCase{93.75, "93.8"}, NumberCase{-93.25, "-93.3"},
                                           NumberCase{0.04, "0.0"}, NumberCase{-0.04, "0.0"},
                                           NumberCase{1234.56, "1234.6"},
                                           NumberCase{nullopt, "\u2014"},
                                           NumberCase{kNaN, "\u2014"}));

class FormatPercentTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(FormatPercentTest, ShowsOneDecimalAndThePercentSign) {
  EXPECT_EQ(formatPercent(GetParam().value), QString::fromUtf8(GetParam().expected));
}
// The input is already a percentage, not a fraction: 100 gives "100.0%". Negative infinity counts
// as unmeasured, like an absent value.
INSTANTIATE_TEST_SUITE_P(Table, FormatPercentTest,
                         ::testing::Values(NumberCase{0, "0.0%"}, NumberCase{2.25, "2.3%"},
                                           NumberCase{100, "100.0%"}, NumberCase{nullopt, "\u2014"},
                                           NumberCase{-kInf, "\u2014"}));

class FormatSignedWholeTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(FormatSignedWholeTest, PutsPlusBeforeOneAndMore) {
  EXPECT_EQ(formatSignedWhole(GetParam().value), QString::fromUtf8(GetParam().expected));
}
// The sign is chosen after rounding: 0.4 becomes a plain "0", while 0.5 reaches 1 and gets its
// plus.
INSTANTIATE_TEST_SUITE_P(Table, FormatSignedWholeTest,
                         ::testing::Values(NumberCase{0.6, "+1"}, NumberCase{0.4, "0"},
                                           NumberCase{0.5, "+1"}, NumberCase{-0.5, "-1"},
                                           NumberCase{-3, "-3"}, NumberCase{83.2, "+83"},
                                           NumberCase{nullopt, "\u2014"}));

TEST(SurfaceFormat, UnitFormsAddTheUnitOnlyToMeasuredValues) {
  EXPECT_EQ(formatMsWithUnit(14.2, QStringLiteral("ms")), QStringLiteral("14 ms"));
  // An unmeasured value is the dash alone, without a space or unit after it.
  EXPECT_EQ(formatMsWithUnit(nullopt, QStringLiteral("ms")), kDash);
  EXPECT_EQ(formatMbpsWithUnit(93, QStringLiteral("Mbps")), QStringLiteral("93.0 Mbps"));
  EXPECT_EQ(formatMbpsWithUnit(kNaN, QStringLiteral("Mbps")), kDash);
}

// Any catalogue with the two unit messages serves, whatever its text type.
struct FakeCatalogue {
  // Both messages are UTF-8 bytes in a std::string. The formatter has to decode them as such, or
  // the Cyrillic expected below would not match.
  std::string unitMilliseconds() const { return "мс"; }
  std::string unitMbps() const { return "Мбит/с"; }
};

TEST(SurfaceFormat, UnitFormsReadTheCatalogue) {
  const FakeCatalogue catalogue;
  EXPECT_EQ(formatMsWithUnit(12.5, catalogue), QStringLiteral("13 \u043C\u0441"));
  EXPECT_EQ(formatMbpsWithUnit(1.25, catalogue),
            QStringLiteral("1.3 \u041C\u0431\u0438\u0442/\u0441"));
  EXPECT_EQ(formatMbpsWithUnit(nullopt, catalogue), kDash);
}

// The language shown writes its own decimal sign and percent form; thousands stay ungrouped.
TEST(SurfaceFormat, DecimalsAndPercentInTheLanguageShown) {
  // A default-constructed QLocale takes on the current default, so this keeps the setting for the
  // end of the test.
  const QLocale previous;
  struct Case {
    QLocale locale;
    const char* mbps;
    const char* percent;
  };
  // The percent form differs in more than the decimal sign: German puts a no-break space before
  // the sign, French a narrow one, and Turkish writes the sign first.
  const Case cases[] = {
      {QLocale(QLocale::German, QLocale::Germany), "1234,5", "0,0\u00A0%"},
      {QLocale(QLocale::French, QLocale::France), "461,7", "0,0\u202F%"},
      {QLocale(QLocale::Turkish, QLocale::Turkey), "461,7", "%0,0"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "461.7", "0.0%"},
  };
  for (const auto& c : cases) {
    QLocale::setDefault(c.locale);
    // German gets a value above a thousand because it would group it: the expected text is
    // "1234,5", not "1.234,5".
    const double mbps = c.locale.language() == QLocale::German ? 1234.5 : 461.7;
    EXPECT_EQ(formatMbps(mbps), QString::fromUtf8(c.mbps)) << c.locale.name().toStdString();
    EXPECT_EQ(formatPercent(0.0), QString::fromUtf8(c.percent)) << c.locale.name().toStdString();
  }
  // EXPECT failures do not leave the test, so this line is reached after a failed row as well.
  QLocale::setDefault(previous);
}

// Turns a QDateTime into the time type of a record. The instant is taken in milliseconds since the
// epoch; isUtc converts nothing and only tells the formatter which clock to show. A local 07:05
// passed with false therefore reads 07:05 in whatever time zone the test runs.
DateTime recordTime(const QDateTime& moment, bool isUtc) {
  return DateTime{std::chrono::sys_time<std::chrono::microseconds>(
                      std::chrono::milliseconds(moment.toMSecsSinceEpoch())),
                  isUtc};
}

TEST(SurfaceFormat, ClockIsTwoDigitHoursAndMinutesOfTheTimeAsGiven) {
  EXPECT_EQ(formatClock(QTime(7, 5)), QStringLiteral("07:05"));
  // Seconds are cut off, not rounded, so the last minute of the day does not turn into 00:00.
  EXPECT_EQ(formatClock(QTime(23, 59, 59)), QStringLiteral("23:59"));
  EXPECT_EQ(formatClock(QTime(0, 0)), QStringLiteral("00:00"));
  // A default QTime is invalid, which is not the same as midnight: midnight prints as a time, the
  // invalid one as the dash.
  EXPECT_EQ(formatClock(QTime()), kDash);
  EXPECT_EQ(formatClock(QDateTime(QDate(2026, 5, 4), QTime(18, 30), Qt::UTC)),
            QStringLiteral("18:30"));
  // A record's local time shows its local wall clock, a UTC time its UTC clock.
  EXPECT_EQ(
      formatClock(recordTime(QDateTime(QDate(2026, 5, 4), QTime(7, 5), Qt::LocalTime), false)),
      QStringLiteral("07:05"));
  EXPECT_EQ(formatClock(recordTime(QDateTime(QDate(2026, 5, 4), QTime(18, 30), Qt::UTC), true)),
            QStringLiteral("18:30"));
}

TEST(SurfaceFormat, DateTimeIsYearMonthDayAndTheClockWithoutSeconds) {
  // At 41 seconds, rounding to the nearest minute would give 07:06; the seconds are dropped
  // instead.
  EXPECT_EQ(formatDateTime(QDateTime(QDate(2026, 5, 4), QTime(7, 5, 41, 123), Qt::LocalTime)),
            QStringLiteral("2026-05-04 07:05"));
  EXPECT_EQ(formatDateTime(recordTime(
                QDateTime(QDate(2026, 12, 16), QTime(20, 52, 41, 999), Qt::LocalTime), false)),
            QStringLiteral("2026-12-16 20:52"));
  EXPECT_EQ(formatDateTime(recordTime(QDateTime(QDate(2026, 1, 9), QTime(0, 0), Qt::UTC), true)),
            QStringLiteral("2026-01-09 00:00"));
  EXPECT_EQ(formatDateTime(QDateTime()), kDash);
}

// One form of a time in every language and whatever the process's locale, so one screen never
// mixes "8:52 AM" with "08:52"; byte units are the same in every language, the millisecond and
// rate units are the catalogue's.
TEST(SurfaceFormat, TimesAndUnitsInEveryLanguage) {
  const QLocale previous;
  const DateTime localMorning =
      recordTime(QDateTime(QDate(2026, 5, 4), QTime(7, 5, 9), Qt::LocalTime), false);
  struct Case {
    const char* language;
    const char* ms;                  // 12.5 ms
    const char* mbps;                // 1.25 Mbps
    std::vector<const char*> bytes;  // 0, 1536, 500 MiB, 1.5 GiB, 2048 TiB
  };
  const Case cases[] = {
      {"en", "13 ms", "1.3 Mbps", {"0 B", "1.5 KB", "500 MB", "1.5 GB", "2048 TB"}},
      {"de", "13 ms", "1,3 Mbps", {"0 B", "1,5 KB", "500 MB", "1,5 GB", "2048 TB"}},
      {"ru",
       "13 \u043C\u0441",
       "1,3 \u041C\u0431\u0438\u0442/\u0441",
       {"0 B", "1,5 KB", "500 MB", "1,5 GB", "2048 TB"}},
  };
  const std::int64_t k = 1024;
  // The order matches the bytes lists above, which are paired with these sizes by index. Since k
  // has 64 bits, so has each product; the last one is 2 to the power of 51 and would overflow a
  // 32-bit int.
  const std::int64_t sizes[] = {0, 1536, 500 * k * k, 1536 * k * k, 2048 * k * k * k * k};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // The catalogue supplies the unit texts and the default QLocale the decimal sign, so each pass
    // sets both to the same language.
    const auto s = lookupAppLocalizations(AppLocale{c.language, "", ""});
    // The locale scope makes the language shown the process's; English's own short time would
    // be "7:05 AM".
    QLocale::setDefault(QLocale(QString::fromUtf8(c.language)));
    EXPECT_EQ(formatClock(QTime(7, 5)), QStringLiteral("07:05"));
    EXPECT_EQ(formatClock(QTime(19, 5)), QStringLiteral("19:05"));
    EXPECT_EQ(formatClock(localMorning), QStringLiteral("07:05"));
    EXPECT_EQ(formatDateTime(localMorning), QStringLiteral("2026-05-04 07:05"));
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      EXPECT_EQ(formatBytes(sizes[i], *s), QString::fromUtf8(c.bytes[i])) << sizes[i];
    }
    EXPECT_EQ(formatMsWithUnit(12.5, *s), QString::fromUtf8(c.ms));
    EXPECT_EQ(formatMbpsWithUnit(1.25, *s), QString::fromUtf8(c.mbps));
  }
  QLocale::setDefault(previous);
}

TEST(SurfaceFormat, BytesPrintOneDecimalBelowHundredAndStopAtTerabytes) {
  const auto english = lookupAppLocalizations(AppLocale{"en", "", ""});
  const std::int64_t k = 1024;
  // The number of decimals is chosen before rounding. 100 * k - 1 bytes are just under 100 KB, so
  // they keep a decimal and print as "100.0 KB", while 100 * k prints "100 KB". The unit is chosen
  // before rounding too: k * k - 1 stays in KB and becomes "1024 KB". Plain bytes have no decimal,
  // and beyond TB there is no larger unit. Ties go up here as well: 1280 bytes are 1.25 KB and
  // give 1.3, and 100.5 KB give 101.
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {100 * k - 1, "100.0 KB"},
      {100 * k, "100 KB"},
      {k * k - 1, "1024 KB"},
      {k * k, "1.0 MB"},
      {500 * k * k, "500 MB"},
      {2048 * k * k * k * k, "2048 TB"},
      {-5, "-5 B"},
      {1280, "1.3 KB"},
      {100 * k + 512, "101 KB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatBytes(c.bytes, *english), QString::fromUtf8(c.text)) << c.bytes;
  }
}

TEST(SurfaceFormat, MinutesAreTruncatedTowardZero) {
  using namespace std::chrono_literals;
  EXPECT_EQ(formatMinutes(119s), QStringLiteral("1"));
  EXPECT_EQ(formatMinutes(120s), QStringLiteral("2"));
  EXPECT_EQ(formatMinutes(59s), QStringLiteral("0"));
  EXPECT_EQ(formatMinutes(std::chrono::microseconds(0)), QStringLiteral("0"));
  // -61 seconds give -1, where rounding down would give -2.
  EXPECT_EQ(formatMinutes(-61s), QStringLiteral("-1"));
  // Hours are not split off: three of them stay 180 minutes.
  EXPECT_EQ(formatMinutes(std::chrono::hours(3)), QStringLiteral("180"));
}

}  // namespace
}  // namespace lanternwick
