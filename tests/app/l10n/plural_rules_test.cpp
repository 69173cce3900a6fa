#include "app/l10n/plural_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace lanternwick {
namespace {

using enum PluralCategory;

struct CategoryCase {
  const char* locale;
  std::int64_t n;
  PluralCategory expected;
};

TEST(PluralCategoryTest, FollowsTheCldrRulesOfEachLocale) {
  const CategoryCase cases[] = {
      {"en", 0, other},
      {"en", 1, one},
      {"en", 2, other},
      {"de", 1, one},
      {"de", 1000000, other},
      {"tr", 1, one},
      {"tr", 0, other},
      {"id", 1, other},
      {"id", 0, other},
      {"es", 0, other},
      {"es", 1, one},
      {"es", 1000000, many},
      {"es", 2000000, many},
      {"es", 1000001, other},
      {"it", 1000000, many},
      {"it", 0, other},
      {"fr", 0, one},
      {"fr", 1, one},
      {"fr", 2, other},
      {"fr", 1000000, many},
      {"pt", 0, one},
      {"pt", 1000000, many},
      {"pt_BR", 0, one},
      {"pt_BR", 1, one},
      {"pt_BR", 2, other},
      {"ru", 1, one},
      {"ru", 2, few},
      {"ru", 5, many},
      {"ru", 11, many},
      {"ru", 21, one},
      {"ru", 22, few},
      {"ru", 25, many},
      {"ru", 111, many},
      {"ru", 0, many},
      {"ru", 12, many},
      {"ru", 14, many},
      {"ru", 104, few},
      {"ru", 1000000, many},
      {"nl", 1, other},
      // CLDR reads the absolute value
      {"ru", -21, one},
      {"en", -1, one},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pluralCategory(c.locale, c.n), c.expected) << c.locale << " " << c.n;
  }
}

TEST(PluralCategoryTest, TheMostNegativeCountIsWellDefined) {
  EXPECT_EQ(pluralCategory("ru", std::numeric_limits<std::int64_t>::min()), many);
}

struct SelectCase {
  const char* locale;
  std::int64_t count;
  PluralForms forms;
  PluralCategory expected;
};

TEST(SelectPluralFormTest, ExactZeroAndOneComeBeforeTheCategory) {
  const PluralForms zeroOneOther{true, true, false, false};
  const PluralForms oneOther{false, true, false, false};
  const PluralForms zeroOther{true, false, false, false};
  const PluralForms otherOnly{};
  const PluralForms russian{true, true, true, true};
  const PluralForms russianNoZero{false, true, true, true};
  const SelectCase cases[] = {
      // the exact-zero form wins over every rule
      {"ru", 0, russian, zero},
      {"fr", 0, zeroOneOther, zero},
      // without it, French and Portuguese 0 is in `one`; English 0 is `other`
      {"fr", 0, oneOther, one},
      {"pt_BR", 0, oneOther, one},
      {"en", 0, oneOther, other},
      {"ru", 0, russianNoZero, many},
      // exactly 1 takes `one` wherever the version has it, even in Indonesian
      {"id", 1, oneOther, one},
      {"tr", 1, oneOther, one},
      {"id", 1, zeroOther, other},
      {"tr", 1, otherOnly, other},
      // a category the version lacks falls back to `other`
      {"es", 1000000, oneOther, other},
      {"fr", 1000000, zeroOneOther, other},
      {"it", 1000000, oneOther, other},
      {"pt", 1000000, oneOther, other},
      {"ru", 2, oneOther, other},
      {"ru", 21, oneOther, one},
      {"ru", 22, russian, few},
      {"ru", 25, russian, many},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectPluralForm(c.locale, c.count, c.forms), c.expected)
        << c.locale << " " << c.count;
  }
}

TEST(WholeNumberTest, PlainDecimalWithoutGrouping) {
  EXPECT_EQ(formatWholeNumber(-3), "-3");
  EXPECT_EQ(formatWholeNumber(1234567), "1234567");
  EXPECT_EQ(formatWholeNumber(0), "0");
  EXPECT_EQ(formatWholeNumber(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  std::string text = "x";
  appendWholeNumber(text, 42);
  EXPECT_EQ(text, "x42");
}

}  // namespace
}  // namespace lanternwick
