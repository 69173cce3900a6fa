// The application's catalogue as built from app/l10n/messages: every language class answers
// the plural keys with the form its language's rules pick for the count.
#include "app/l10n/app_localizations_lookup.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using Json = nlohmann::ordered_json;

// The value of a key in a language's message files, if the language has it.
std::optional<Json> messageValue(const std::string& locale, const std::string& key) {
  static std::map<std::string, Json> languages;
  auto [language, fresh] = languages.try_emplace(locale, Json::object());
  if (fresh) {
    const std::string suffix = "_" + locale + ".json";
    for (const auto& entry : std::filesystem::directory_iterator(L10N_MESSAGES)) {
      const std::string name = entry.path().filename().string();
      if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
      std::ifstream in(entry.path());
      language->second.update(Json::parse(in));
    }
  }
  if (!language->second.contains(key)) return std::nullopt;
  return language->second.at(key);
}

// The cardinal category of the counts below, per language, as the CLDR tables give them.
std::string category(const std::string& locale, std::int64_t n) {
  if (locale == "ru") {
    static const std::map<std::int64_t, std::string> russian = {
        {0, "many"}, {1, "one"},  {2, "few"},   {3, "few"},    {5, "many"},      {11, "many"},
        {21, "one"}, {22, "few"}, {25, "many"}, {111, "many"}, {1000000, "many"}};
    return russian.at(n);
  }
  if (locale == "id") return "other";
  if (n == 1) return "one";
  if ((locale == "fr" || locale == "pt" || locale == "pt_BR") && n == 0) return "one";
  if ((locale == "es" || locale == "fr" || locale == "it" || locale == "pt" || locale == "pt_BR") &&
      n == 1000000) {
    return "many";
  }
  return "other";
}

std::string expectedText(const Json& forms, const std::string& param, const std::string& locale,
                         std::int64_t n) {
  std::string form;
  if (n == 0 && forms.contains("zero")) {
    form = "zero";
  } else if (n == 1 && forms.contains("one")) {
    form = "one";
  } else {
    form = category(locale, n);
    if (!forms.contains(form)) form = "other";
  }
  std::string text = forms.at(form).get<std::string>();
  const std::string placeholder = "{" + param + "}";
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
    text.replace(at, placeholder.size(), std::to_string(n));
  }
  return text;
}

using PluralAccessor = std::function<std::string(const AppLocalizations&, std::int64_t)>;

TEST(RealCatalogueTest, PluralKeysPickTheFormOfEachLanguagesRules) {
  const std::map<std::string, PluralAccessor> keys = {
      {"boostItemsWillRun", [](const auto& l, auto n) { return l.boostItemsWillRun(n); }},
      {"boostRelaunchForMore", [](const auto& l, auto n) { return l.boostRelaunchForMore(n); }},
      {"careSkippedDenied", [](const auto& l, auto n) { return l.careSkippedDenied(n); }},
      {"careSkippedInUse", [](const auto& l, auto n) { return l.careSkippedInUse(n); }},
      {"changesChipActive", [](const auto& l, auto n) { return l.changesChipActive(n); }},
      {"changesChipAttention", [](const auto& l, auto n) { return l.changesChipAttention(n); }},
      {"deskIntervalHours", [](const auto& l, auto n) { return l.deskIntervalHours(n); }},
      {"intelDevicesObserved", [](const auto& l, auto n) { return l.intelDevicesObserved(n); }},
  };
  const std::vector<AppLocale> locales = {
      {"de", "", ""}, {"en", "", ""}, {"es", "", ""},   {"fr", "", ""}, {"id", "", ""},
      {"it", "", ""}, {"pt", "", ""}, {"pt", "", "BR"}, {"ru", "", ""}, {"tr", "", ""}};
  const std::int64_t counts[] = {0, 1, 2, 3, 5, 11, 21, 22, 25, 111, 1000000};
  for (const auto& [key, accessor] : keys) {
    const auto english = messageValue("en", key);
    ASSERT_TRUE(english.has_value()) << key;
    const std::string param = english->at("params").begin().key();
    for (const auto& locale : locales) {
      const auto catalogue = lookupAppLocalizations(locale);
      const std::string name = catalogue->localeName();
      auto forms = messageValue(name, key);
      if (!forms && name == "pt_BR") forms = messageValue("pt", key);
      if (!forms) continue;  // not translated yet: the build says so
      if (name == "en") forms = forms->at("plural");
      for (std::int64_t n : counts) {
        EXPECT_EQ(accessor(*catalogue, n), expectedText(*forms, param, name, n))
            << key << " " << name << " " << n;
      }
    }
  }
}

TEST(RealCatalogueTest, ProductNameIsTheSameInEveryLanguage) {
  for (const char* language : {"de", "en", "es", "fr", "id", "it", "pt", "ru", "tr"}) {
    EXPECT_EQ(lookupAppLocalizations({language, "", ""})->appTitle(), "Lanternwick");
  }
  EXPECT_EQ(lookupAppLocalizations({"pt", "", "BR"})->appTitle(), "Lanternwick");
}

TEST(RealCatalogueTest, WholeNumbersArePlainInEveryLanguage) {
  for (const char* language : {"de", "en", "es", "fr", "id", "it", "pt", "ru", "tr"}) {
    const auto catalogue = lookupAppLocalizations({language, "", ""});
    const std::string text = catalogue->careChecksMeta(-3, 1234567);
    EXPECT_NE(text.find("-3"), std::string::npos) << language << ": " << text;
    EXPECT_NE(text.find("1234567"), std::string::npos) << language << ": " << text;
  }
}

// Binary byte units keep one spelling in every language, in the unit text and in the texts that
// name a fixed size, as the byte formatter's units do.
TEST(RealCatalogueTest, ByteUnitsAreTheSameInEveryLanguage) {
  for (const char* language : {"de", "en", "es", "fr", "id", "it", "pt", "ru", "tr"}) {
    const auto catalogue = lookupAppLocalizations({language, "", ""});
    EXPECT_EQ(catalogue->unitMebibytes(), "MiB") << language;
    EXPECT_NE(catalogue->aiDoctorScreenshotFailed().find("16 MiB"), std::string::npos)
        << language << ": " << catalogue->aiDoctorScreenshotFailed();
  }
  EXPECT_EQ(lookupAppLocalizations({"pt", "", "BR"})->unitMebibytes(), "MiB");
}

}  // namespace
}  // namespace lanternwick
