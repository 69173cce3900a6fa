// The generator's output, compiled from the fixture catalogue (fixtures/catalogue) into its own
// namespace: texts, parameters in each language's order, plural forms, the Brazilian classes.
#include "l10n_fixture/app_localizations_de.h"
#include "l10n_fixture/app_localizations_en.h"
#include "l10n_fixture/app_localizations_es.h"
#include "l10n_fixture/app_localizations_fr.h"
#include "l10n_fixture/app_localizations_id.h"
#include "l10n_fixture/app_localizations_it.h"
#include "l10n_fixture/app_localizations_pt.h"
#include "l10n_fixture/app_localizations_pt_br.h"
#include "l10n_fixture/app_localizations_ru.h"
#include "l10n_fixture/app_localizations_tr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace lanternwick::l10n_fixture {
namespace {

// Throwing on an unknown name makes a mistyped table row fail with that name instead of handing
// back a null pointer to dereference.
std::unique_ptr<AppLocalizations> make(const std::string& locale) {
  if (locale == "de") return std::make_unique<AppLocalizationsDe>();
  if (locale == "en") return std::make_unique<AppLocalizationsEn>();
  if (locale == "es") return std::make_unique<AppLocalizationsEs>();
  if (locale == "fr") return std::make_unique<AppLocalizationsFr>();
  if (locale == "id") return std::make_unique<AppLocalizationsId>();
  if (locale == "it") return std::make_unique<AppLocalizationsIt>();
  if (locale == "pt") return std::make_unique<AppLocalizationsPt>();
  if (locale == "pt_BR") return std::make_unique<AppLocalizationsPtBr>();
  if (locale == "ru") return std::make_unique<AppLocalizationsRu>();
  if (locale == "tr") return std::make_unique<AppLocalizationsTr>();
  throw std::invalid_argument(locale);
}

// Each name here needs a branch in make(), which throws otherwise. A new fixture language has to
// be added in both places.
const char* const kLocales[] = {"de", "en", "es", "fr", "id", "it", "pt", "pt_BR", "ru", "tr"};

TEST(GeneratedCatalogueTest, EveryClassCarriesItsLocaleName) {
  for (const char* locale : kLocales) {
    EXPECT_EQ(make(locale)->localeName(), locale);
    EXPECT_EQ(make(locale)->fixtureTitle(), "Lanternwick") << locale;
  }
}

TEST(GeneratedCatalogueTest, TextsKeepTheirUtf8) {
  EXPECT_EQ(make("ru")->fixtureGreeting("Мир"), "Привет, Мир!");
  EXPECT_EQ(make("es")->fixtureGreeting("Ana"), "¡Hola, Ana!");
  // The second argument is passed but does not appear in the English text, so a message may leave
  // a parameter out.
  EXPECT_EQ(make("en")->fixtureRouterRunning("gateway", "unused"), "Checking gateway…");
}

TEST(GeneratedCatalogueTest, ParametersFollowEachLanguagesOrderAsPlainNumbers) {
  // Digits come out without grouping, 1234567 and not 1,234,567, and the minus sign stays. The
  // German text puts the third argument first, so argument order in the call says nothing about
  // order in the sentence.
  EXPECT_EQ(make("en")->fixtureHeroMeta(-3, 1234567, "today"),
            "-3 findings · 1234567% confidence · scanned today");
  EXPECT_EQ(make("de")->fixtureHeroMeta(-3, 1234567, "heute"),
            "Geprüft heute: -3 Befunde · 1234567 % Sicherheit");
  // Word order differs between languages, so this loop looks just for the two numbers anywhere in
  // the text. The third argument, "t", is not searched for because a single letter could match
  // ordinary words.
  for (const char* locale : kLocales) {
    const std::string text = make(locale)->fixtureHeroMeta(-3, 1234567, "t");
    EXPECT_NE(text.find("-3"), std::string::npos) << locale;
    EXPECT_NE(text.find("1234567"), std::string::npos) << locale;
  }
}

// The greeting and the interval text come from the Brazilian class itself. The other two calls
// return texts marked "pt", which shows that keys without an override fall through to the
// Portuguese class.
TEST(GeneratedCatalogueTest, BrazilianClassOverridesOnlyItsOwnKeys) {
  const auto brazilian = make("pt_BR");
  EXPECT_EQ(brazilian->fixtureGreeting("Ana"), "Oi, Ana!");
  EXPECT_EQ(make("pt")->fixtureGreeting("Ana"), "Olá, Ana!");
  EXPECT_EQ(brazilian->fixtureHeroMeta(1, 2, "t"), "pt: 1/2/t");
  EXPECT_EQ(brazilian->deskIntervalHours(6), "pt_BR other 6");
  EXPECT_EQ(brazilian->boostItemsWillRun(7), "pt other 7");
}

// Names the three plural messages, so that a table row can pick a method as plain data;
// pluralText() turns the name into the call.
enum class Key { itemsWillRun, relaunchForMore, intervalHours };

// One row: the catalogue to build, the message to ask for, the count to pass and the exact text
// expected. The fixture texts name the language and the plural form, so a wrong choice of form
// shows directly in the failure.
struct PluralCase {
  const char* locale;
  Key key;
  std::int64_t n;
  const char* expected;
};

std::string pluralText(const AppLocalizations& catalogue, Key key, std::int64_t n) {
  switch (key) {
    case Key::itemsWillRun:
      return catalogue.boostItemsWillRun(n);
    case Key::relaunchForMore:
      return catalogue.boostRelaunchForMore(n);
    case Key::intervalHours:
      return catalogue.deskIntervalHours(n);
  }
  // Every enumerator returns inside the switch, so this is reached just for a value outside the
  // enum. A new Key needs its own case, or its rows would compare against an empty string.
  return {};
}

TEST(GeneratedCatalogueTest, PluralFormsFollowTheLanguageRules) {
  using enum Key;
  // Russian goes by the last digits: 1 and 21 take "one", 2 and 22 "few", 5 and 25 "many", but 11
  // and 111 are "many" despite ending in 1. A message's own zero text wins over the rule, so 0
  // gives "ru zero" for itemsWillRun and "ru many 0" for relaunchForMore. A message without "few"
  // uses "other", as intervalHours does for 2. French and Portuguese count 0 as "one", while
  // Spanish and English do not.
  const PluralCase cases[] = {
      {"ru", itemsWillRun, 0, "ru zero"},
      {"ru", itemsWillRun, 1, "ru one"},
      {"ru", itemsWillRun, 2, "ru few 2"},
      {"ru", itemsWillRun, 5, "ru many 5"},
      {"ru", itemsWillRun, 11, "ru many 11"},
      {"ru", itemsWillRun, 21, "ru one"},
      {"ru", itemsWillRun, 22, "ru few 22"},
      {"ru", itemsWillRun, 25, "ru many 25"},
      {"ru", itemsWillRun, 111, "ru many 111"},
      {"ru", relaunchForMore, 0, "ru many 0"},
      {"ru", relaunchForMore, 21, "ru one 21"},
      {"ru", intervalHours, 2, "ru other 2"},
      {"ru", intervalHours, 21, "ru one 21"},
      {"id", itemsWillRun, 0, "id zero"},
      {"id", itemsWillRun, 1, "id other 1"},
      {"id", relaunchForMore, 1, "id other 1"},
      {"id", intervalHours, 1, "id one 1"},
      {"tr", itemsWillRun, 1, "tr other 1"},
      {"tr", intervalHours, 1, "tr one 1"},
      {"tr", intervalHours, 6, "tr other 6"},
      {"fr", itemsWillRun, 0, "fr zero"},
      {"fr", relaunchForMore, 0, "fr one 0"},
      {"fr", relaunchForMore, 1000000, "fr other 1000000"},
      {"pt", relaunchForMore, 0, "pt one 0"},
      {"pt_BR", relaunchForMore, 0, "pt one 0"},
      {"pt_BR", intervalHours, 1, "pt_BR one 1"},
      {"es", relaunchForMore, 0, "es other 0"},
      {"es", relaunchForMore, 1000000, "es other 1000000"},
      {"it", relaunchForMore, 1000000, "it other 1000000"},
      {"en", itemsWillRun, 0, "en zero"},
      {"en", itemsWillRun, 1, "en one"},
      {"en", itemsWillRun, 2, "en other 2"},
      {"en", itemsWillRun, -3, "en other -3"},
      {"en", relaunchForMore, 0, "en other 0"},
      {"de", intervalHours, 1, "de one 1"},
      {"de", intervalHours, 6, "de other 6"},
  };
  for (const auto& c : cases) {
    // The temporary catalogue lives until the end of the full expression, so the reference passed
    // to pluralText() stays valid during the call. The key is cast to int because a scoped enum
    // has no stream operator; 0, 1 and 2 follow the declaration order.
    EXPECT_EQ(pluralText(*make(c.locale), c.key, c.n), c.expected)
        << c.locale << " " << static_cast<int>(c.key) << " " << c.n;
  }
}

}  // namespace
}  // namespace lanternwick::l10n_fixture
