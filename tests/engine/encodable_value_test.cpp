/*
 * Pins how dynamic values are typed, looked up by string key and ordered as map keys, including
 * the cases where plain C++ conversions or comparisons would mislead.
 */
#include "engine/encodable_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lanternwick::test {
namespace {

TEST(EncodableValue, StringMapLookupsTreatAValueOfAnotherTypeAsMissing) {
  const EncodableMap map{{"title", "Lanternwick"},
                         {"isTesting", true},
                         {"small", 5},
                         {"large", std::int64_t{1} << 40},
                         {"wrong", 3}};
  EXPECT_EQ(findString(map, "title"), "Lanternwick");
  EXPECT_EQ(findBool(map, "isTesting"), true);
  EXPECT_EQ(findInteger(map, "small"), 5);
  EXPECT_EQ(findInteger(map, "large"), std::int64_t{1} << 40);
  EXPECT_FALSE(findString(map, "wrong").has_value());
  EXPECT_FALSE(findBool(map, "missing").has_value());
  EXPECT_EQ(findAs<std::string>(map, "isTesting"), nullptr);
}

TEST(EncodableValue, StringLiteralIsAStringNotABool) {
  // A string literal is a pointer, which C++ converts to bool more readily than to std::string.
  EXPECT_TRUE(EncodableValue("x").is<std::string>());
}

TEST(EncodableValue, NotANumberKeysKeepAConsistentOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares false with everything, which would break a map's ordering. The sign counts too,
  // so nan and -nan are separate keys.
  EncodableMap map{{nan, 1}, {1.0, 2}, {-nan, 3}};
  EXPECT_EQ(map.size(), 3U);
  EXPECT_NE(map.find(EncodableValue(nan)), map.end());
  EXPECT_FALSE(EncodableValue(nan) < EncodableValue(nan));
}

}  // namespace
}  // namespace lanternwick::test
