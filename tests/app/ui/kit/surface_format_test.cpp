#include "app/ui/kit/surfaces/surface_format.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace lanternwick {
namespace {

using std::nullopt;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct NumberCase {
  std::optional<double> value;
  const char* expected;
};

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
INSTANTIATE_TEST_SUITE_P(Table, FormatPercentTest,
                         ::testing::Values(NumberCase{0, "0.0%"}, NumberCase{2.25, "2.3%"},
                                           NumberCase{100, "100.0%"}, NumberCase{nullopt, "\u2014"},
                                           NumberCase{-kInf, "\u2014"}));

class FormatSignedWholeTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(FormatSignedWholeTest, PutsPlusBeforeOneAndMore) {
  EXPECT_EQ(formatSignedWhole(GetParam().value), QString::fromUtf8(GetParam().expected));
}
INSTANTIATE_TEST_SUITE_P(Table, FormatSignedWholeTest,
                         ::testing::Values(NumberCase{0.6, "+1"}, NumberCase{0.4, "0"},
                                           NumberCase{0.5, "+1"}, NumberCase{-0.5, "-1"},
                                           NumberCase{-3, "-3"}, NumberCase{83.2, "+83"},
                                           NumberCase{nullopt, "\u2014"}));

TEST(SurfaceFormat, UnitFormsAddTheUnitOnlyToMeasuredValues) {
  EXPECT_EQ(formatMsWithUnit(14.2, QStringLiteral("ms")), QStringLiteral("14 ms"));
  EXPECT_EQ(formatMsWithUnit(nullopt, QStringLiteral("ms")), kDash);
  EXPECT_EQ(formatMbpsWithUnit(93, QStringLiteral("Mbps")), QStringLiteral("93.0 Mbps"));
  EXPECT_EQ(formatMbpsWithUnit(kNaN, QStringLiteral("Mbps")), kDash);
}

// Any catalogue with the two unit messages serves, whatever its text type.
struct FakeCatalogue {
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
  const QLocale previous;
  struct Case {
    QLocale locale;
    const char* mbps;
    const char* percent;
  };
  const Case cases[] = {
      {QLocale(QLocale::German, QLocale::Germany), "1234,5", "0,0\u00A0%"},
      {QLocale(QLocale::French, QLocale::France), "461,7", "0,0\u202F%"},
      {QLocale(QLocale::Turkish, QLocale::Turkey), "461,7", "%0,0"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "461.7", "0.0%"},
  };
  for (const auto& c : cases) {
    QLocale::setDefault(c.locale);
    const double mbps = c.locale.language() == QLocale::German ? 1234.5 : 461.7;
    EXPECT_EQ(formatMbps(mbps), QString::fromUtf8(c.mbps)) << c.locale.name().toStdString();
    EXPECT_EQ(formatPercent(0.0), QString::fromUtf8(c.percent)) << c.locale.name().toStdString();
  }
  QLocale::setDefault(previous);
}

TEST(SurfaceFormat, ClockIsTwoDigitHoursAndMinutesOfTheTimeAsGiven) {
  EXPECT_EQ(formatClock(QTime(7, 5)), QStringLiteral("07:05"));
  EXPECT_EQ(formatClock(QTime(23, 59, 59)), QStringLiteral("23:59"));
  EXPECT_EQ(formatClock(QTime(0, 0)), QStringLiteral("00:00"));
  EXPECT_EQ(formatClock(QDateTime(QDate(2026, 5, 4), QTime(18, 30), Qt::UTC)),
            QStringLiteral("18:30"));

  // A record's local time shows its local wall clock, a UTC time its UTC clock.
  const QDateTime localMorning(QDate(2026, 5, 4), QTime(7, 5), Qt::LocalTime);
  DateTime local;
  local.instant = std::chrono::sys_time<std::chrono::microseconds>(
      std::chrono::milliseconds(localMorning.toMSecsSinceEpoch()));
  local.isUtc = false;
  EXPECT_EQ(formatClock(local), QStringLiteral("07:05"));
  const QDateTime utcEvening(QDate(2026, 5, 4), QTime(18, 30), Qt::UTC);
  DateTime utc;
  utc.instant = std::chrono::sys_time<std::chrono::microseconds>(
      std::chrono::milliseconds(utcEvening.toMSecsSinceEpoch()));
  utc.isUtc = true;
  EXPECT_EQ(formatClock(utc), QStringLiteral("18:30"));
}

TEST(SurfaceFormat, MinutesAreTruncatedTowardZero) {
  using namespace std::chrono_literals;
  EXPECT_EQ(formatMinutes(119s), QStringLiteral("1"));
  EXPECT_EQ(formatMinutes(120s), QStringLiteral("2"));
  EXPECT_EQ(formatMinutes(59s), QStringLiteral("0"));
  EXPECT_EQ(formatMinutes(std::chrono::microseconds(0)), QStringLiteral("0"));
  EXPECT_EQ(formatMinutes(-61s), QStringLiteral("-1"));
  EXPECT_EQ(formatMinutes(std::chrono::hours(3)), QStringLiteral("180"));
}

}  // namespace
}  // namespace lanternwick
