/*
 * Pins two rounding helpers: one takes a double to a 64-bit integer, the other keeps a given
 * number of decimals. In both, ties go away from zero.
 */
#include "app/core/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lanternwick {
namespace {

TEST(Rounding, HalvesGoAwayFromZero) {
  struct Case {
    double in;
    std::int64_t out;
  };
  // Doubles near 1e15 are 0.125 apart, so 1e15 + 0.5 is stored exactly and is a real tie.
  const Case cases[] = {{0.5, 1},      {1.5, 2},   {2.5, 3},
                        {-0.5, -1},    {-2.5, -3}, {2.4999, 2},
                        {-2.4999, -2}, {0.0, 0},   {1e15 + 0.5, 1000000000000001}};
  for (const auto& c : cases) EXPECT_EQ(roundHalfAwayFromZero(c.in), c.out) << c.in;
}

TEST(Rounding, NonFiniteAndHugeValuesSaturateInsteadOfOverflowing) {
  // NaN has no nearest integer and gives 0. Converting an out-of-range double to an integer is
  // undefined in C++, so such values must be clamped before the cast.
  EXPECT_EQ(roundHalfAwayFromZero(std::nan("")), 0);
  EXPECT_EQ(roundHalfAwayFromZero(std::numeric_limits<double>::infinity()), INT64_MAX);
  EXPECT_EQ(roundHalfAwayFromZero(-1e300), INT64_MIN);
}

TEST(Rounding, ToDecimals) {
  EXPECT_DOUBLE_EQ(roundToDecimals(12.345, 1), 12.3);
  EXPECT_DOUBLE_EQ(roundToDecimals(12.35, 1), 12.4);
  // -12.25 is exact in binary, so this is a true tie: half-to-even would give -12.2.
  EXPECT_DOUBLE_EQ(roundToDecimals(-12.25, 1), -12.3);
}

}  // namespace
}  // namespace lanternwick
