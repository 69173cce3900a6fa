/*
 * Follows a locale from platform tag to supported entry: codes are put into canonical form, tags
 * are split into language, script and country, and an ordered list of preferred locales is matched
 * against a supported list. The resolver answers with the supported list's own entry, or with
 * English when nothing matches. The table loops print the input, so a failing row can be told from
 * its neighbours.
 */
#include "app/l10n/app_locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanternwick {
namespace {

AppLocale loc(const std::string& language, const std::string& country = "") {
  return AppLocale{language, "", country};
}

TEST(AppLocaleTest, CanonicalCodesReplaceWithdrawnOnes) {
  EXPECT_EQ(canonicalLanguageCode("in"), "id");
  EXPECT_EQ(canonicalLanguageCode("iw"), "he");
  EXPECT_EQ(canonicalLanguageCode("ji"), "yi");
  EXPECT_EQ(canonicalLanguageCode("jw"), "jv");
  EXPECT_EQ(canonicalLanguageCode("mo"), "ro");
  EXPECT_EQ(canonicalLanguageCode("IN"), "id");
  EXPECT_EQ(canonicalLanguageCode("de"), "de");
  EXPECT_EQ(canonicalCountryCode("BU"), "MM");
  EXPECT_EQ(canonicalCountryCode("DD"), "DE");
  EXPECT_EQ(canonicalCountryCode("FX"), "FR");
  EXPECT_EQ(canonicalCountryCode("TP"), "TL");
  EXPECT_EQ(canonicalCountryCode("YD"), "YE");
  EXPECT_EQ(canonicalCountryCode("ZR"), "CD");
  EXPECT_EQ(canonicalCountryCode("br"), "BR");
  EXPECT_EQ(canonicalCountryCode(""), "");
}

TEST(AppLocaleTest, TextFormJoinsThePresentCodes) {
  EXPECT_EQ(loc("pt", "BR").toString(), "pt_BR");
  EXPECT_EQ(loc("de").toString(), "de");
  EXPECT_EQ((AppLocale{"zh", "Hans", "CN"}).toString(), "zh_Hans_CN");
}

TEST(AppLocaleTest, ParsesPlatformLanguageTags) {
  struct Case {
    const char* tag;
    AppLocale expected;
  };
  // Separators and letter case are normalised: "sr-latn" gives the script "Latn". A three-digit
  // region counts as a country, and the trailing "1996" is dropped. Without a valid language the
  // whole locale is empty, so "1x-US" loses its country too.
  const Case cases[] = {
      {"en-US", {"en", "", "US"}},
      {"pt_BR", {"pt", "", "BR"}},
      {"zh-Hans-CN", {"zh", "Hans", "CN"}},
      {"sr-latn", {"sr", "Latn", ""}},
      {"es-419", {"es", "", "419"}},
      {"DE", {"de", "", ""}},
      {"de-CH-1996", {"de", "", "CH"}},
      {"C", {"", "", ""}},
      {"", {"", "", ""}},
      {"1x-US", {"", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseLocaleTag(c.tag), c.expected) << c.tag;
  }
}

TEST(ResolveAppLocaleTest, MatchesPreferredLocalesInOrder) {
  struct Case {
    std::vector<AppLocale> preferred;
    AppLocale expected;
  };
  // An exact match beats a language-only one for the same locale, so pt_BR keeps its country while
  // pt_PT falls back to pt. An unsupported language passes the turn on: zh_CN then de_DE gives de.
  const Case cases[] = {
      {{loc("fr", "CA"), loc("en", "US")}, loc("fr")},
      {{loc("pt", "PT")}, loc("pt")},
      {{loc("pt", "BR")}, loc("pt", "BR")},
      {{loc("pt")}, loc("pt")},
      {{loc("es", "MX")}, loc("es")},
      {{loc("zh", "CN"), loc("de", "DE")}, loc("de")},
      {{loc("zh", "CN")}, loc("en")},
      {{}, loc("en")},
      // a language-only match of an earlier locale wins over an exact match of a later one
      {{loc("fr", "CA"), loc("pt", "BR")}, loc("fr")},
      // withdrawn codes count as their replacements
      {{loc("in", "ID")}, loc("id")},
      {{loc("iw", "IL"), loc("ru")}, loc("ru")},
      {{AppLocale{"pt", "Latn", "BR"}}, loc("pt", "BR")},
  };
  for (const auto& c : cases) {
    std::string preferred;
    for (const auto& p : c.preferred) preferred += p.toString() + " ";
    EXPECT_EQ(resolveAppLocale(c.preferred, supportedAppLocales()), c.expected) << preferred;
  }
}

TEST(ResolveAppLocaleTest, ComparesSupportedCodesInCanonicalFormToo) {
  const std::vector<AppLocale> supported = {loc("en"), loc("de", "DD")};
  // DD and DE compare as equal, yet the result keeps the supported list's spelling, de_DD.
  EXPECT_EQ(resolveAppLocale({loc("de", "DE")}, supported), loc("de", "DD"));
  // English is the answer even though this supported list does not contain it.
  EXPECT_EQ(resolveAppLocale({loc("nl")}, {loc("de")}), loc("en"));
}

TEST(ResolveAppLocaleTest, SupportedListIsInResolutionOrder) {
  std::vector<std::string> names;
  for (const auto& locale : supportedAppLocales()) names.push_back(locale.toString());
  EXPECT_EQ(names, (std::vector<std::string>{"de", "en", "es", "fr", "id", "it", "pt", "pt_BR",
                                             "ru", "tr"}));
}

}  // namespace
}  // namespace lanternwick
