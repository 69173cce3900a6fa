/*
 * Checks which catalogue class a locale leads to. The lookup puts the language code into canonical
 * form, picks the class by language, with a separate one for Brazil, and returns a new object.
 * Unlike the resolver, it has no English fallback: an unsupported language throws. The delegate is
 * the shared front to the same choice and can be asked beforehand whether a locale is supported.
 */
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations_id.h"
#include "app/l10n/generated/app_localizations_pt.h"
#include "app/l10n/generated/app_localizations_pt_br.h"

#include <gtest/gtest.h>

#include <string>

namespace lanternwick {
namespace {

// One row: the locale to look up and the name the chosen catalogue must report.
struct LookupCase {
  AppLocale locale;
  const char* localeName;
};

TEST(LookupAppLocalizationsTest, ChoosesTheLanguageClass) {
  // The country matters just for pt with BR; pt_AO and pt_PT share the plain class. A script does
  // not get in the way, as pt_Latn_BR shows. Codes are normalised first, so "in" finds id and "EN"
  // finds en.
  const LookupCase cases[] = {
      {{"pt", "", "BR"}, "pt_BR"}, {{"pt", "Latn", "BR"}, "pt_BR"}, {{"pt", "", ""}, "pt"},
      {{"pt", "", "PT"}, "pt"},    {{"pt", "", "AO"}, "pt"},        {{"in", "", ""}, "id"},
      {{"in", "", "ID"}, "id"},    {{"id", "", ""}, "id"},          {{"en", "", "US"}, "en"},
      {{"en", "", "GB"}, "en"},    {{"de", "", "CH"}, "de"},        {{"de", "", "DD"}, "de"},
      {{"es", "", "419"}, "es"},   {{"fr", "", "CA"}, "fr"},        {{"it", "", ""}, "it"},
      {{"ru", "", "RU"}, "ru"},    {{"tr", "", ""}, "tr"},          {{"EN", "", ""}, "en"},
  };
  for (const auto& c : cases) {
    const auto catalogue = lookupAppLocalizations(c.locale);
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(catalogue->localeName(), c.localeName) << c.locale.toString();
  }
}

TEST(LookupAppLocalizationsTest, BrazilianPortugueseIsItsOwnClassOverPortuguese) {
  const auto brazilian = lookupAppLocalizations({"pt", "", "BR"});
  // Both casts succeed because the Brazilian class derives from the Portuguese one. For pt_AO the
  // cast to the Brazilian class must fail, or Brazilian texts would reach other countries.
  EXPECT_NE(dynamic_cast<const AppLocalizationsPtBr*>(brazilian.get()), nullptr);
  EXPECT_NE(dynamic_cast<const AppLocalizationsPt*>(brazilian.get()), nullptr);
  const auto portuguese = lookupAppLocalizations({"pt", "", "AO"});
  EXPECT_EQ(dynamic_cast<const AppLocalizationsPtBr*>(portuguese.get()), nullptr);
  EXPECT_NE(dynamic_cast<const AppLocalizationsPt*>(portuguese.get()), nullptr);
  EXPECT_NE(dynamic_cast<const AppLocalizationsId*>(lookupAppLocalizations({"in", "", ""}).get()),
            nullptr);
}

TEST(LookupAppLocalizationsTest, MakesANewObjectOnEveryCall) {
  const auto first = lookupAppLocalizations({"de", "", ""});
  const auto second = lookupAppLocalizations({"de", "", ""});
  // Both objects are still alive here, which makes comparing addresses meaningful; a freed address
  // could be handed out again.
  EXPECT_NE(first.get(), second.get());
}

TEST(LookupAppLocalizationsTest, UnsupportedLanguageFailsNamingTheLocale) {
  const std::string expectedStart =
      "AppLocalizations.delegate failed to load unsupported locale \"zh_CN\". ";
  try {
    lookupAppLocalizations({"zh", "", "CN"});
    FAIL() << "no error for zh_CN";
  } catch (const UnsupportedLocaleError& e) {
    const std::string message = e.what();
    // The opening sentence must match exactly, including the locale in quotes. The advice after it
    // is checked by key phrases, so its wording can change around them.
    EXPECT_EQ(message.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(message.find("defect of the catalogue generator"), std::string::npos);
    EXPECT_NE(message.find("reproducible sample"), std::string::npos);
    EXPECT_NE(message.find("generator configuration"), std::string::npos);
  }
  try {
    lookupAppLocalizations({"sr", "Latn", "RS"});
    FAIL() << "no error for sr_Latn_RS";
  } catch (const UnsupportedLocaleError& e) {
    EXPECT_NE(std::string(e.what()).find("\"sr_Latn_RS\"."), std::string::npos);
  }
  EXPECT_THROW(lookupAppLocalizations({"nl", "", ""}), UnsupportedLocaleError);
  // "iw" stands for he, which has no catalogue, so replacing a withdrawn code does not by itself
  // make a locale supported.
  EXPECT_THROW(lookupAppLocalizations({"iw", "", "IL"}), UnsupportedLocaleError);
}

TEST(AppLocalizationsDelegateTest, SupportsTheNineLanguagesWhateverTheCountry) {
  const auto& delegate = AppLocalizations::delegate();
  EXPECT_TRUE(delegate.isSupported({"pt", "", "BR"}));
  EXPECT_TRUE(delegate.isSupported({"fr", "", "CA"}));
  EXPECT_TRUE(delegate.isSupported({"in", "", ""}));
  EXPECT_FALSE(delegate.isSupported({"zh", "", ""}));
  EXPECT_FALSE(delegate.isSupported({"nl", "", ""}));
  // Comparing the delegate with itself must not ask for a reload.
  EXPECT_FALSE(delegate.shouldReload(delegate));
  EXPECT_EQ(delegate.load({"ru", "", ""})->localeName(), "ru");
  // Equal addresses show that delegate() hands out one shared object, so keeping a reference to
  // it, as this test does, is fine.
  EXPECT_EQ(&AppLocalizations::delegate(), &delegate);
}

}  // namespace
}  // namespace lanternwick
