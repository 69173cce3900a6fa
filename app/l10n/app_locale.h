#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// A locale as the catalogue sees it: a language code, and optionally a script and a country.
struct AppLocale {
  std::string languageCode;
  std::string scriptCode;   // empty when absent; never used to choose a language
  std::string countryCode;  // empty when absent

  // The codes present, joined by "_": "pt_BR", "zh_Hans_CN".
  std::string toString() const;

  bool operator==(const AppLocale&) const = default;
};

// The current form of a code: a withdrawn language subtag becomes its replacement from the
// IANA language subtag registry ("in" -> "id", "iw" -> "he" …), a withdrawn region code
// likewise ("BU" -> "MM", "DD" -> "DE" …). Languages are lower case, countries upper case.
std::string canonicalLanguageCode(std::string_view code);
std::string canonicalCountryCode(std::string_view code);

// A language tag as platforms write it ("en-US", "zh-Hans-CN", "pt_BR", "es-419"); variants and
// extensions are dropped. An empty language code when the tag has none.
AppLocale parseLocaleTag(std::string_view tag);

// The catalogue's locales in resolution order: de, en, es, fr, id, it, pt, pt_BR, ru, tr.
const std::vector<AppLocale>& supportedAppLocales();

// The supported locale to use for a list of preferred locales (an empty list when there is
// none): for each preferred locale in order, the first supported locale with the same language
// and country, else the first with the same language; English when nothing matches. Codes are
// compared in canonical form, and a missing country matches only a missing country.
AppLocale resolveAppLocale(const std::vector<AppLocale>& preferred,
                           const std::vector<AppLocale>& supported);

}  // namespace lanternwick
