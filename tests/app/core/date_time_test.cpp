/*
 * Checks that date-time text and instants convert both ways, in UTC and in local time, and that a
 * manual clock moves only on request. The fixture pins the process time zone around each of its
 * tests, because text without a designator is read and written in local time. Expected instants
 * are built in UTC by a helper, so they don't depend on that zone.
 */
#include "app/core/date_time.h"

#include "app/core/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace lanternwick {
namespace {

using namespace std::chrono;

// Local times depend on the zone: pin one with daylight saving for the whole suite.
class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // An unset TZ and an empty one are different states, so the flag is kept apart from the text.
    hadTz_ = old != nullptr;
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    if (old) oldTz_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the changed variable; TearDown repeats the call after restoring
    // the old state.
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool hadTz_ = false;
  std::string oldTz_;
};

// Adds the time of day to the UTC midnight of the date, so no time zone enters the result. The
// last argument is the whole fraction in microseconds: 345000 stands for .345.
sys_time<microseconds> utcInstant(int y, unsigned m, unsigned d, int h, int mi, int s, int us) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         microseconds{us};
}

TEST_F(DateTimeTest, WritesMillisecondsAndMicrosecondsOnlyWhenNonZero) {
  struct Case {
    DateTime time;
    const char* text;
  };
  const Case cases[] = {
      {{utcInstant(2026, 5, 4, 18, 30, 12, 345000), true}, "2026-05-04T18:30:12.345Z"},
      {{utcInstant(2026, 5, 4, 18, 30, 12, 345678), true}, "2026-05-04T18:30:12.345678Z"},
      {{utcInstant(2026, 5, 4, 18, 30, 12, 0), true}, "2026-05-04T18:30:12.000Z"},
      // Summer in Berlin is UTC+2, winter UTC+1; local text carries no designator.
      {{utcInstant(2026, 5, 4, 16, 30, 12, 345000), false}, "2026-05-04T18:30:12.345"},
      {{utcInstant(2026, 1, 4, 17, 0, 0, 1), false}, "2026-01-04T18:00:00.000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatIso8601(c.time), c.text);
}

TEST_F(DateTimeTest, ReadsEveryUsualFormBothWays) {
  struct Case {
    const char* text;
    sys_time<microseconds> instant;
    bool isUtc;
  };
  // A numeric offset is subtracted to get the instant, and the result counts as UTC: 13:30:12-0500
  // is 18:30:12Z. A seventh fraction digit is cut off, not rounded. A bare date is local midnight,
  // so 2026-01-04 in Berlin is 23:00 UTC on the 3rd.
  const Case cases[] = {
      {"2026-05-04T18:30:12.345Z", utcInstant(2026, 5, 4, 18, 30, 12, 345000), true},
      {"2026-05-04T18:30:12.345678Z", utcInstant(2026, 5, 4, 18, 30, 12, 345678), true},
      {"2026-05-04T18:30:12.3456789Z", utcInstant(2026, 5, 4, 18, 30, 12, 345678), true},
      {"2026-05-04T20:30:12+02:00", utcInstant(2026, 5, 4, 18, 30, 12, 0), true},
      {"2026-05-04T13:30:12-0500", utcInstant(2026, 5, 4, 18, 30, 12, 0), true},
      {"2026-05-04 18:30Z", utcInstant(2026, 5, 4, 18, 30, 0, 0), true},
      {"2026-05-04T18:30:12.345", utcInstant(2026, 5, 4, 16, 30, 12, 345000), false},
      {"2026-01-04T18:00:00", utcInstant(2026, 1, 4, 17, 0, 0, 0), false},
      {"2026-01-04", utcInstant(2026, 1, 3, 23, 0, 0, 0), false},
  };
  for (const auto& c : cases) {
    const auto parsed = parseIso8601(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->instant, c.instant) << c.text;
    EXPECT_EQ(parsed->isUtc, c.isUtc) << c.text;
  }
}

TEST_F(DateTimeTest, RefusesWhatIsNotADateTime) {
  for (const char* text :
       {"", "yesterday", "2026-13-01T00:00:00Z", "2026-02-30", "2026-5-4", "2026-05-04T25:00:00Z",
        "2026-05-04T18:30:12.Z", "2026-05-04T18:30:12Zjunk", "2026-05-04T18:30:12+25:00"}) {
    EXPECT_FALSE(parseIso8601(text).has_value()) << text;
  }
}

TEST_F(DateTimeTest, RoundTripsKeepTheFormAndTheInstant) {
  // The text holds at most six fraction digits, so a finer clock reading would not compare equal
  // after the round trip.
  const auto now = floor<microseconds>(system_clock::now());
  for (bool utc : {true, false}) {
    const DateTime time{now, utc};
    const auto back = parseIso8601(formatIso8601(time));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->instant, now);
    EXPECT_EQ(back->isUtc, utc);
  }
}

TEST(ManualClockTest, MovesOnlyWhenTold) {
  ManualClock clock(sys_days{year{2026} / 1 / 1});
  const auto wall = clock.now();
  const auto mono = clock.monotonicNow();
  clock.advance(seconds{90});
  EXPECT_EQ(clock.now() - wall, seconds{90});
  EXPECT_EQ(clock.monotonicNow() - mono, seconds{90});
  // Setting the wall clock back an hour must leave the monotonic reading at its 90 seconds.
  clock.setNow(wall - hours{1});
  EXPECT_EQ(clock.monotonicNow() - mono, seconds{90});
}

}  // namespace
}  // namespace lanternwick
