/*
 * Answers the questions a catalogue check asks about file names, keys, locales and placeholders,
 * and reports nothing itself: a miss comes back as null, nullopt or false, and the caller words
 * the error. For a plural key, findPluralKey gives a row of the table and requiredForms then picks
 * that row's list for one locale. For a file, splitFileName cuts the stem in two without judging
 * the parts, which is left to isAreaName and isKnownLocale. The tables are constant, so calls
 * don't affect one another.
 */
#include "message_rules.h"

#include <algorithm>

namespace lanternwick::l10n_gen {

// Each row is filled by position: key, western, Indonesian, Turkish, Russian. The four lists have
// the same type, so two of them swapped would still compile and give a language the wrong forms.
const std::vector<PluralKeyForms>& pluralFormsTable() {
  using enum PluralForm;
  // Built on the first call and kept until the program ends, so the rows and lists that
  // findPluralKey and requiredForms hand out stay valid.
  static const std::vector<PluralKeyForms> table = {
      {"boostItemsWillRun",
       {zero, one, other},
       {zero, other},
       {zero, other},
       {zero, one, few, many, other}},
      {"boostRelaunchForMore", {one, other}, {other}, {other}, {one, few, many, other}},
      {"careFindingCount", {one, other}, {other}, {other}, {one, few, many, other}},
      {"careSkippedDenied", {one, other}, {one, other}, {one, other}, {one, few, many, other}},
      {"careSkippedInUse", {one, other}, {one, other}, {one, other}, {one, few, many, other}},
      {"changesChipActive", {one, other}, {other}, {other}, {one, few, many, other}},
      {"changesChipAttention",
       {zero, one, other},
       {zero, other},
       {zero, other},
       {zero, one, few, many, other}},
      {"deskHopCountTo", {one, other}, {other}, {other}, {one, few, many, other}},
      {"deskIntervalHours", {one, other}, {one, other}, {one, other}, {one, other}},
      {"deskPathHopCount", {one, other}, {other}, {other}, {one, few, many, other}},
      {"deskScheduledCheckCount", {one, other}, {other}, {other}, {one, few, many, other}},
      {"diagTracerouteHops", {one, other}, {other}, {other}, {one, few, many, other}},
      {"intelDevicesObserved", {one, other}, {one, other}, {one, other}, {one, few, many, other}},
      {"overviewBusyPanelMeta", {one, other}, {other}, {other}, {one, few, many, other}},
      {"reportsTestCount", {one, other}, {other}, {other}, {one, few, many, other}},
      {"sentraneHeadlineLiveIncidents", {one, other}, {other}, {other}, {one, few, many, other}},
      {"sentraneIncidentCount", {one, other}, {other}, {other}, {one, few, many, other}},
      {"sentraneNoScheduledIncidentsLiveBody",
       {one, other},
       {other},
       {other},
       {one, few, many, other}},
      {"speedSampleCount", {one, other}, {other}, {other}, {one, few, many, other}},
  };
  return table;
}

// Exact, case-sensitive match; null means the key is not in the table.
const PluralKeyForms* findPluralKey(std::string_view key) {
  for (const auto& entry : pluralFormsTable()) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// For "sentraneIncidentCount", "id" gives {other}, "ru" gives {one, few, many, other} and "pt_BR"
// falls through to {one, other}. The fall-through takes every other tag, known or not. The
// reference points into the entry.
const std::vector<PluralForm>& requiredForms(const PluralKeyForms& entry, std::string_view locale) {
  if (locale == "id") return entry.indonesian;
  if (locale == "tr") return entry.turkish;
  if (locale == "ru") return entry.russian;
  return entry.western;
}

// Goes through pluralFormName instead of a second list of names, so the two directions can't drift
// apart.
std::optional<PluralForm> pluralFormNamed(std::string_view name) {
  for (PluralForm form : kPluralForms) {
    if (pluralFormName(form) == name) return form;
  }
  return std::nullopt;
}

// Plain ASCII ranges keep the answer independent of the system's locale. "item2" passes; "2items",
// "Item", "item_2" and the empty name fail.
bool isLowerCamelIdentifier(std::string_view name) {
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// A word such as "default" or "new" passes isLowerCamelIdentifier and still can't name anything in
// C++, hence this separate test.
bool isCppKeyword(std::string_view name) {
  static const std::set<std::string_view> keywords = {
      "alignas",       "alignof",     "and",
      "and_eq",        "asm",         "auto",
      "bitand",        "bitor",       "bool",
      "break",         "case",        "catch",
      "char",          "char8_t",     "char16_t",
      "char32_t",      "class",       "compl",
      "concept",       "const",       "consteval",
      "constexpr",     "constinit",   "const_cast",
      "continue",      "co_await",    "co_return",
      "co_yield",      "decltype",    "default",
      "delete",        "do",          "double",
      "dynamic_cast",  "else",        "enum",
      "explicit",      "export",      "extern",
      "false",         "float",       "for",
      "friend",        "goto",        "if",
      "inline",        "int",         "long",
      "mutable",       "namespace",   "new",
      "noexcept",      "not",         "not_eq",
      "nullptr",       "operator",    "or",
      "or_eq",         "private",     "protected",
      "public",        "register",    "reinterpret_cast",
      "requires",      "return",      "short",
      "signed",        "sizeof",      "static",
      "static_assert", "static_cast", "struct",
      "switch",        "template",    "this",
      "thread_local",  "throw",       "true",
      "try",           "typedef",     "typeid",
      "typename",      "union",       "unsigned",
      "using",         "virtual",     "void",
      "volatile",      "wchar_t",     "while",
      "xor",           "xor_eq"};
  return keywords.count(name) > 0;
}

// The cut is at the last underscore, so an area may hold underscores: "path_monitor_de" gives
// "path_monitor" and "de".
std::optional<FileName> splitFileName(const std::string& stem) {
  // "pt_BR" is the one locale with an underscore of its own.
  const std::string brazilian = "_pt_BR";
  // Must come before the general cut, which would turn "home_pt_BR" into "home_pt" and "BR". The
  // size test keeps the area from being empty.
  if (stem.size() > brazilian.size() && stem.ends_with(brazilian)) {
    return FileName{stem.substr(0, stem.size() - brazilian.size()), "pt_BR"};
  }
  const auto cut = stem.rfind('_');
  if (cut == std::string::npos || cut == 0) return std::nullopt;
  return FileName{stem.substr(0, cut), stem.substr(cut + 1)};
}

bool isAreaName(std::string_view area) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !area.empty() && std::all_of(area.begin(), area.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool isKnownLocale(std::string_view locale) {
  return std::find(kLocales.begin(), kLocales.end(), locale) != kLocales.end();
}

// A set, so word order and repeats don't count: "{count} of {total}" and "{total}: {count}" give
// the same names.
std::set<std::string> placeholderNames(const Pieces& pieces) {
  std::set<std::string> names;
  for (const auto& piece : pieces) {
    if (piece.isParam) names.insert(piece.text);
  }
  return names;
}

// "count" and "total" become "{count}, {total}"; no names give an empty text.
std::string joinBraced(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += "{" + name + "}";
  }
  return out;
}

}  // namespace lanternwick::l10n_gen
