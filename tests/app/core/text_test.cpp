#include "app/core/text.h"

#include <gtest/gtest.h>

namespace lanternwick::text {
namespace {

TEST(Text, CaseChangesTouchAsciiLettersOnly) {
  const struct {
    const char* name;
    std::string text;
    std::string lower;
    std::string upper;
  } cases[] = {
      {"letters", "Steam.EXE", "steam.exe", "STEAM.EXE"},
      {"digits and signs stay", "Wi-Fi 6E_2", "wi-fi 6e_2", "WI-FI 6E_2"},
      {"UTF-8 bytes stay", "\u00c4RGER \u0418\u0412", "\u00c4rger \u0418\u0412",
       "\u00c4RGER \u0418\u0412"},
      {"bytes that are not UTF-8 stay", "A\xc4\xff", "a\xc4\xff", "A\xc4\xff"},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asciiLower(c.text), c.lower);
    EXPECT_EQ(asciiUpper(c.text), c.upper);
  }
}

TEST(Text, TrimsTheGivenBlanksAtBothEndsOnly) {
  const struct {
    const char* name;
    std::string text;
    std::string_view blanks;
    std::string trimmed;
  } cases[] = {
      {"all ASCII space", " \t\f\vname \r\n", kAsciiSpace, "name"},
      {"inner space stays", "  two words  ", kAsciiSpace, "two words"},
      {"line ends only keep a form feed", "\f name\v\n", kBlanksAndLineEnds, "\f name\v"},
      {"only blanks", " \r\n\t", kAsciiSpace, ""},
      {"empty", "", kAsciiSpace, ""},
      {"no-break space is not ASCII space", "\u00a0x\u00a0", kAsciiSpace, "\u00a0x\u00a0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimmedView(c.text, c.blanks), c.trimmed);
    // The same row goes through both trimming functions, so their results cannot drift apart.
    EXPECT_EQ(trimmed(c.text, c.blanks), c.trimmed);
  }
  EXPECT_EQ(trimmedLower("  High Performance\r\n"), "high performance");
  EXPECT_TRUE(isAsciiSpace('\v'));
  // A lookup with strchr would find the terminating NUL and wrongly call it a blank.
  EXPECT_FALSE(isAsciiSpace('\0'));
}

TEST(Text, ComparesIgnoringAsciiCase) {
  EXPECT_TRUE(equalsIgnoringAsciiCase("C:", "c:"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("C:", "c:\\"));
  // In UTF-8 these are C3 84 and C3 A4. The last bytes differ by 0x20, just like an ASCII letter
  // pair, so folding without a range check would call them equal.
  EXPECT_FALSE(equalsIgnoringAsciiCase("\u00c4", "\u00e4"));
  EXPECT_TRUE(endsWithIgnoringAsciiCase("Game.ExE", ".exe"));
  // The text is shorter than the ending, so the lengths must be compared before any offset is
  // taken.
  EXPECT_FALSE(endsWithIgnoringAsciiCase("exe", ".exe"));
  EXPECT_FALSE(endsWithIgnoringAsciiCase("game.exe.bak", ".exe"));
}

TEST(Text, UnicodeFormsFollowQt) {
  EXPECT_EQ(unicodeTrimmed("\u00a0 Pfad \u2028"), "Pfad");
  EXPECT_EQ(unicodeLower("\u00c4RGER \u0418\u0412"), "\u00e4rger \u0438\u0432");
  EXPECT_EQ(unicodeTrimmedLower("  \u00dcBER.exe\n"), "\u00fcber.exe");
}

}  // namespace
}  // namespace lanternwick::text
