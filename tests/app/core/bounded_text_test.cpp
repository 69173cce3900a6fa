/*
 * Checks that display text is trimmed and cut at a character count, with an ellipsis added beyond
 * that count, and that a list is capped both in items and in the length of each.
 */
#include "app/core/bounded_text.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

TEST(BoundedText, CutsToWhatAScreenShowsNeverInsideACharacter) {
  const struct {
    const char* name;
    std::string text;
    std::size_t max;
    std::string shown;
  } cases[] = {
      {"short stays", "  LW-42 \n", 10, "LW-42"},
      {"exactly the bound", "abcde", 5, "abcde"},
      {"one over", "abcdef", 5, "abcde\u2026"},
      {"space before the cut goes", "abcd efgh", 5, "abcd\u2026"},
      {"two-byte characters count once", "\u00e4\u00f6\u00fc\u00df\u00e9x", 5,
       "\u00e4\u00f6\u00fc\u00df\u00e9\u2026"},
      {"four-byte characters count once", "\U0001F600\U0001F601\U0001F602", 2,
       "\U0001F600\U0001F601\u2026"},
      {"not UTF-8 counts per byte", "\xff\xfe\xfd", 2, "\xff\xfe\u2026"},
      {"a cut-short sequence", "ab\xe2\x82", 3, "ab\xe2\u2026"},
      {"empty", "   ", 3, ""},
      {"three megabytes", std::string(3 * 1024 * 1024, 'r'), 64, std::string(64, 'r') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(boundedDisplayText(c.text, c.max), c.shown) << c.name;
}

TEST(BoundedText, AListKeepsItsFirstItemsEachBounded) {
  const std::vector<std::string> causes(150'000, "a cause that goes on");
  // Twelve bounds the items and six the characters of each: "a cause that goes on" becomes "a
  // caus" plus the ellipsis, and the other 149,988 items are dropped.
  const auto shown = boundedDisplayList(causes, 12, 6);
  ASSERT_EQ(shown.size(), 12U);
  EXPECT_EQ(shown.front(), "a caus\u2026");
}

}  // namespace
}  // namespace lanternwick
