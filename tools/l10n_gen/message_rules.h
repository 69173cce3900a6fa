#pragma once

// The naming and plural rules a catalogue's files and keys are checked against.
#include "message_catalogue.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick::l10n_gen {

// The forms each language's version of a plural key has: "western" covers de, en, es, fr, it,
// pt and pt_BR. A plural key must be listed in the table, so that a new one gets its forms
// decided per language instead of silently inheriting a guess.
struct PluralKeyForms {
  std::string_view key;
  std::vector<PluralForm> western;
  std::vector<PluralForm> indonesian;
  std::vector<PluralForm> turkish;
  std::vector<PluralForm> russian;
};

const std::vector<PluralKeyForms>& pluralFormsTable();
const PluralKeyForms* findPluralKey(std::string_view key);
const std::vector<PluralForm>& requiredForms(const PluralKeyForms& entry, std::string_view locale);
std::optional<PluralForm> pluralFormNamed(std::string_view name);

// Accessor and parameter names are C++ identifiers in lower camel case.
bool isLowerCamelIdentifier(std::string_view name);
bool isCppKeyword(std::string_view name);

struct FileName {
  std::string area;
  std::string locale;
};

std::optional<FileName> splitFileName(const std::string& stem);
bool isAreaName(std::string_view area);
bool isKnownLocale(std::string_view locale);
std::set<std::string> placeholderNames(const Pieces& pieces);
std::string joinBraced(const std::vector<std::string>& names);

}  // namespace lanternwick::l10n_gen
