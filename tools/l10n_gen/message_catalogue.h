#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick::l10n_gen {

// The ten catalogue languages in the order the classes are written. English is the reference;
// Brazilian Portuguese holds only the texts that differ from Portuguese.
inline constexpr std::array<std::string_view, 10> kLocales = {"de", "en", "es",    "fr", "id",
                                                              "it", "pt", "pt_BR", "ru", "tr"};

enum class PluralForm { zero, one, few, many, other };
inline constexpr std::array<PluralForm, 5> kPluralForms = {
    PluralForm::zero, PluralForm::one, PluralForm::few, PluralForm::many, PluralForm::other};
std::string_view pluralFormName(PluralForm form);

struct Param {
  std::string name;
  bool isInt = false;
};

// A text split at its placeholders: literal pieces and parameter names, in reading order.
struct Piece {
  bool isParam = false;
  std::string text;  // the literal text, or the parameter's name
};
using Pieces = std::vector<Piece>;

// One language's version of a key: a text, or the plural forms it has.
struct Translation {
  Pieces text;
  std::map<PluralForm, Pieces> forms;
  std::string file;
};

struct Message {
  std::string key;
  std::string area;
  std::string file;
  std::vector<Param> params;
  bool plural = false;
  Translation english;
};

struct Catalogue {
  std::vector<Message> messages;  // English order: areas by name, keys in file order
  // locale -> key -> translation; English included. For "pt_BR" only the keys it overrides.
  std::map<std::string, std::map<std::string, Translation>> translations;
};

struct LoadOptions {
  // A key that a language (other than English and Brazilian Portuguese) lacks takes the English
  // text with a warning instead of failing the build. For working while translations arrive.
  bool allowMissing = false;
};

struct LoadResult {
  std::optional<Catalogue> catalogue;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// Reads every "<area>_<locale>.json" in the folder and checks the whole set. Any error leaves
// the catalogue empty; the errors name the file and key.
LoadResult loadCatalogue(const std::filesystem::path& folder, const LoadOptions& options);

// Splits a text at its {name} placeholders; an error text for a brace that is not one.
std::optional<std::string> parsePieces(std::string_view text, Pieces& out);

}  // namespace lanternwick::l10n_gen
