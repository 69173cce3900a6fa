/*
 * Parses language tags, maps withdrawn codes to current ones and picks a supported locale for a
 * list of wishes. Parsing only normalises letter case; resolveAppLocale brings both sides to
 * canonical form when it compares them. A parsed "in" therefore stays "in", yet matches the
 * supported "id". A match is returned as a copy of the supported entry, so its spelling comes from
 * that list and not from the request.
 */
#include "app/l10n/app_locale.h"

#include "app/core/text.h"

#include <algorithm>
#include <utility>

namespace lanternwick {
namespace {

using Replacement = std::pair<std::string_view, std::string_view>;

// Language subtags the IANA registry has deprecated, with their preferred values.
constexpr Replacement kDeprecatedLanguages[] = {
    {"aam", "aas"}, {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"},
    {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"},
    {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"},
    {"guv", "duz"}, {"hrr", "jal"}, {"ibi", "opa"}, {"ilw", "gal"}, {"in", "id"},   {"iw", "he"},
    {"jeg", "oyb"}, {"ji", "yi"},   {"jw", "jv"},   {"kgc", "tdf"}, {"kgh", "kml"}, {"koj", "kwv"},
    {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"}, {"kxe", "tvd"}, {"kzj", "dtp"},
    {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mo", "ro"},   {"mst", "mry"},
    {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"},
    {"oun", "vaj"}, {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"},
    {"pry", "prt"}, {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
    {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"},
    {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"}, {"xia", "acn"}, {"xkh", "waw"},
    {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"},
};

// Region codes withdrawn from ISO 3166 that the registry maps to their successors.
constexpr Replacement kDeprecatedRegions[] = {
    {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
};

// The comparison is case-sensitive, so callers bring the code to the table's letter case first. An
// unlisted code, also an empty one, comes back unchanged, and a replacement is not looked up
// again.
template <std::size_t N>
std::string replaced(const Replacement (&table)[N], std::string code) {
  for (const auto& [withdrawn, current] : table) {
    if (withdrawn == code) return std::string(current);
  }
  return code;
}

bool allOf(std::string_view text, bool (*test)(char)) {
  // std::all_of is true for an empty range; the extra test makes empty text fail.
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string AppLocale::toString() const {
  std::string text = languageCode;
  for (const std::string* part : {&scriptCode, &countryCode}) {
    if (!part->empty()) text += "_" + *part;
  }
  return text;
}

std::string canonicalLanguageCode(std::string_view code) {
  return replaced(kDeprecatedLanguages, text::asciiLower(code));
}

std::string canonicalCountryCode(std::string_view code) {
  // An empty code stays empty, which is why a missing country equals only another missing one in
  // resolveAppLocale.
  return replaced(kDeprecatedRegions, text::asciiUpper(code));
}

AppLocale parseLocaleTag(std::string_view tag) {
  std::vector<std::string_view> parts;
  // A trailing separator adds no part, but a doubled one adds an empty part: "en--US" becomes
  // "en", "", "US". The empty part then fits neither script nor country, so the result is plain
  // "en".
  while (!tag.empty()) {
    const auto cut = tag.find_first_of("-_");
    parts.push_back(tag.substr(0, cut));
    tag = cut == std::string_view::npos ? std::string_view() : tag.substr(cut + 1);
  }
  AppLocale locale;
  // A first part such as "C" is too short to be a language, and the caller recognises the failure
  // by the empty language code.
  if (parts.empty() || parts.front().size() < 2 || parts.front().size() > 8 ||
      !allOf(parts.front(), isAlpha)) {
    return locale;
  }
  locale.languageCode = text::asciiLower(parts.front());
  // The index moves on only when a script was taken, so the country test may see the same part
  // again. "zh-Hans-CN" uses part 1 as script and part 2 as country; "es-419" fails the script
  // test on part 1 and then passes as three digits.
  std::size_t i = 1;
  if (i < parts.size() && parts[i].size() == 4 && allOf(parts[i], isAlpha)) {
    locale.scriptCode = text::asciiLower(parts[i]);
    // The code was just lowered and holds ASCII letters only, so the subtraction stays in range:
    // "HANS" becomes "hans", then "Hans".
    locale.scriptCode[0] = static_cast<char>(locale.scriptCode[0] - 'a' + 'A');
    ++i;
  }
  if (i < parts.size() && ((parts[i].size() == 2 && allOf(parts[i], isAlpha)) ||
                           (parts[i].size() == 3 && allOf(parts[i], isDigit)))) {
    locale.countryCode = text::asciiUpper(parts[i]);
  }
  return locale;
}

const std::vector<AppLocale>& supportedAppLocales() {
  // "pt" must stay ahead of "pt_BR": a wish for "pt_PT" has no exact match and gets the first
  // Portuguese entry.
  static const std::vector<AppLocale> locales = {
      {"de", "", ""}, {"en", "", ""}, {"es", "", ""},   {"fr", "", ""}, {"id", "", ""},
      {"it", "", ""}, {"pt", "", ""}, {"pt", "", "BR"}, {"ru", "", ""}, {"tr", "", ""}};
  return locales;
}

AppLocale resolveAppLocale(const std::vector<AppLocale>& preferred,
                           const std::vector<AppLocale>& supported) {
  // The order of wishes outranks exactness. With "es_MX" before "en", the result is "es", although
  // "en" would match exactly.
  for (const auto& wanted : preferred) {
    const std::string language = canonicalLanguageCode(wanted.languageCode);
    const std::string country = canonicalCountryCode(wanted.countryCode);
    const AppLocale* sameLanguage = nullptr;
    for (const auto& candidate : supported) {
      if (canonicalLanguageCode(candidate.languageCode) != language) continue;
      if (canonicalCountryCode(candidate.countryCode) == country) return candidate;
      if (!sameLanguage) sameLanguage = &candidate;
    }
    if (sameLanguage) return *sameLanguage;
  }
  // This fallback does not consult the supported list, so English is returned even when that list
  // is empty.
  return AppLocale{"en", "", ""};
}

}  // namespace lanternwick
