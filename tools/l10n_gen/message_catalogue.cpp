/*
 * Reads a folder of <area>_<locale>.json files and turns them into one Catalogue, or into a list
 * of errors. The English files are read first, because they settle the keys, areas and parameters
 * that the other languages are checked against; a last pass then looks for keys a language lacks.
 * Problems are collected as text while reading goes on, so one run can report many of them. The
 * catalogue is handed out only when that list is empty. The text splitter and the plural form
 * names at the end are also used by the loader itself.
 */
#include "message_catalogue.h"
#include "message_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace lanternwick::l10n_gen {
namespace {

using Json = nlohmann::ordered_json;

// A file whose name and JSON have both passed. `object` really is a JSON object, since parseFile
// refuses other values, so the readers loop over its members without testing it again.
struct ParsedFile {
  std::filesystem::path path;
  std::string name;  // file name, as errors show it
  FileName parts;
  // The ordered JSON type keeps members as the file has them, so messages and parameters come out
  // in the translator's file order.
  Json object;
};

// Good for one run: run() moves the catalogue, warnings and errors out of the members, so a second
// call would start from emptied ones.
class Loader {
 public:
  Loader(std::filesystem::path folder, LoadOptions options)
      : folder_(std::move(folder)), options_(options) {}

  LoadResult run() {
    LoadResult result;
    std::vector<ParsedFile> files = readFolder();
    std::map<std::string, std::string> areaOfKey;  // English key -> area
    std::set<std::string> englishAreas;
    // English needs a pass of its own over the whole list: in name order menu_de.json comes before
    // menu_en.json, and a translation cannot be checked until its English keys are known.
    for (const auto& file : files) {
      if (file.parts.locale == "en") {
        englishAreas.insert(file.parts.area);
        readEnglish(file);
      }
    }
    // Reported only when nothing else went wrong; a bad folder or a malformed English file has
    // already left an error that explains the gap.
    if (englishAreas.empty() && errors_.empty()) {
      error(folder_.string(), "holds no English message file (<area>_en.json)");
    }
    // English is also stored as a translation, so its texts can be looked up by locale and key
    // like the other languages. This copies each message, so it has to follow the last
    // readEnglish.
    for (const auto& message : catalogue_.messages) {
      catalogue_.translations["en"][message.key] = message.english;
    }
    for (const auto& file : files) {
      if (file.parts.locale == "en") continue;
      if (englishAreas.count(file.parts.area) == 0) {
        error(file.name, "the area \"" + file.parts.area + "\" has no English file");
        continue;
      }
      readTranslation(file);
    }
    // Judges gaps by what the translations have stored, so it must come after all of them.
    checkCompleteness();
    // Warnings go out even when the load fails. The errors are moved last, because the test for an
    // empty list decides whether there is a catalogue.
    result.warnings = std::move(warnings_);
    if (errors_.empty()) {
      result.catalogue = std::move(catalogue_);
    }
    result.errors = std::move(errors_);
    return result;
  }

 private:
  void error(const std::string& file, const std::string& text) {
    errors_.push_back(file + ": " + text);
  }
  void keyError(const std::string& file, const std::string& key, const std::string& text) {
    errors_.push_back(file + ": key \"" + key + "\": " + text);
  }

  // Returns the files that could be used and records an error for the others. One bad file does
  // not stop the rest, so an error-free result cannot be inferred from a non-empty list.
  std::vector<ParsedFile> readFolder() {
    std::vector<ParsedFile> files;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder_, ec)) {
      error(folder_.string(), "not a folder of message files");
      return files;
    }
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      // Other files and subfolders are passed over without an error.
      if (entry.path().extension() == ".json" && entry.is_regular_file()) {
        paths.push_back(entry.path());
      }
    }
    // When the folder cannot be opened the iterator equals its end and the loop body never runs;
    // without this test that would look like an empty folder.
    if (ec) {
      error(folder_.string(), "cannot list the folder: " + ec.message());
      return files;
    }
    // Areas in name order make the English key order, and so the class layout, reproducible.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      const std::string name = path.filename().string();
      const auto parts = splitFileName(path.stem().string());
      if (!parts || !isAreaName(parts->area)) {
        error(name, "the name must be <area>_<locale>.json with a lower-case area");
        continue;
      }
      if (!isKnownLocale(parts->locale)) {
        error(name, "\"" + parts->locale + "\" is not one of the catalogue languages");
        continue;
      }
      auto json = parseFile(path, name);
      if (!json) continue;
      files.push_back(ParsedFile{path, name, *parts, std::move(*json)});
    }
    return files;
  }

  // Gives the file's object, or nothing after recording at least one error, so the caller only has
  // to skip the file.
  std::optional<Json> parseFile(const std::filesystem::path& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // An empty file leaves an empty string here, which the parser then rejects as malformed JSON.
    if (in.is_open()) bytes << in.rdbuf();
    if (!in.is_open() || in.bad()) {
      error(name, "cannot be read");
      return std::nullopt;
    }
    // The parser keeps the last of two equal keys without a word, so duplicates are caught
    // while parsing, at every level.
    std::vector<std::set<std::string>> openObjects;
    std::vector<std::string> duplicates;
    // `openObjects` works as a stack with one set of keys per object still open, and a key is
    // compared with the innermost set only. Two messages may therefore each have a "params"
    // member, while two "params" in one message count as a duplicate. Returning true keeps every
    // value in the result.
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
      switch (event) {
        case Json::parse_event_t::object_start:
          openObjects.emplace_back();
          break;
        case Json::parse_event_t::object_end:
          if (!openObjects.empty()) openObjects.pop_back();
          break;
        case Json::parse_event_t::key: {
          const auto key = parsed.get<std::string>();
          if (!openObjects.empty() && !openObjects.back().insert(key).second) {
            duplicates.push_back(key);
          }
          break;
        }
        default:
          break;
      }
      return true;
    };
    Json json;
    try {
      json = Json::parse(bytes.str(), callback);
    } catch (const Json::exception& e) {
      error(name, std::string("malformed JSON: ") + e.what());
      return std::nullopt;
    }
    for (const auto& key : duplicates) {
      keyError(name, key, "appears more than once in the file");
    }
    // The parsed value already holds just one of the equal keys, so the whole file is dropped
    // instead of going on with an arbitrary text.
    if (!duplicates.empty()) return std::nullopt;
    if (!json.is_object()) {
      error(name, "malformed JSON: the file must hold one object of keys");
      return std::nullopt;
    }
    return json;
  }

  // Parses one text and checks it is plain: no control characters, only {name} placeholders.
  bool parseText(const std::string& file, const std::string& key, const Json& value,
                 std::string_view what, Pieces& out) {
    // get_ref throws when the value is not a string, so the type is tested first. When parsing
    // fails later on, `out` may hold some pieces, and callers must discard it.
    if (!value.is_string()) {
      keyError(file, key, std::string(what) + " must be a string");
      return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    // Line breaks separate paragraphs of the longer texts; any other control character, or a
    // line break at the end, is a slip of the editor.
    for (unsigned char c : text) {
      // Reading the bytes as unsigned keeps those of a multi-byte UTF-8 character, which are 0x80
      // or above, from counting as below 0x20. A tab (0x09) is refused, a line break (0x0a)
      // passes.
      if ((c < 0x20 && c != '\n') || c == 0x7f) {
        keyError(file, key, std::string(what) + " contains a control character (tab, return…)");
        return false;
      }
    }
    // An empty text is accepted and gives no pieces; the first test also keeps back() off an empty
    // string.
    if (!text.empty() && text.back() == '\n') {
      keyError(file, key, std::string(what) + " ends with a line break");
      return false;
    }
    if (auto problem = parsePieces(text, out)) {
      keyError(file, key, std::string(what) + ": " + *problem);
      return false;
    }
    return true;
  }

  // Runs on English keys only. A translation's key must match an accepted English one, so it needs
  // no check of its own.
  bool checkKeyName(const std::string& file, const std::string& key) {
    if (!isLowerCamelIdentifier(key) || isCppKeyword(key) || key == "localeName" ||
        key == "delegate") {
      keyError(file, key, "is not usable as an accessor name (lower camel case, not reserved)");
      return false;
    }
    return true;
  }

  void readEnglish(const ParsedFile& file) {
    for (const auto& [key, value] : file.object.items()) {
      if (!checkKeyName(file.name, key)) continue;
      // Catches a key repeated across English files; a repeat inside one file was already refused
      // by parseFile.
      if (auto it = englishFileOfKey_.find(key); it != englishFileOfKey_.end()) {
        keyError(file.name, key, "is also in " + it->second + "; a key belongs to one area");
        continue;
      }
      // Recorded before the value is checked, so that a refused message still blocks a second use
      // of its key and readTranslation can tell a failed key from an unknown one.
      englishFileOfKey_[key] = file.name;
      Message message;
      message.key = key;
      message.area = file.parts.area;
      message.file = file.name;
      message.english.file = file.name;
      if (readEnglishValue(file.name, key, value, message)) {
        catalogue_.messages.push_back(std::move(message));
      }
    }
  }

  // Accepts two shapes: a plain string for a text without parameters, or an object with "params"
  // and either "text" or "plural". It stops at the first problem and may leave `message` half
  // filled, so the caller stores it only on true.
  bool readEnglishValue(const std::string& file, const std::string& key, const Json& value,
                        Message& message) {
    if (value.is_string()) {
      if (!parseText(file, key, value, "the text", message.english.text)) return false;
      // A plain string has nowhere to declare parameters, so "Hello {name}" is refused here and
      // must be written as an object.
      const auto used = placeholderNames(message.english.text);
      if (!used.empty()) {
        keyError(file, key,
                 "uses " + joinBraced({used.begin(), used.end()}) + " but declares no \"params\"");
        return false;
      }
      if (findPluralKey(key)) {
        keyError(file, key, "must be a plural message (\"plural\" with its forms)");
        return false;
      }
      return true;
    }
    if (!value.is_object()) {
      keyError(file, key, "must be a string or an object with \"params\"");
      return false;
    }
    // Looking for unknown members first means a misspelt "parms" is reported by that name rather
    // than as missing "params".
    for (const auto& [member, unused] : value.items()) {
      if (member != "params" && member != "text" && member != "plural") {
        keyError(file, key, "unknown member \"" + member + "\"");
        return false;
      }
    }
    const auto params = value.find("params");
    if (params == value.end() || !params->is_object() || params->empty()) {
      keyError(file, key, "\"params\" must be an object naming at least one parameter");
      return false;
    }
    if (params->size() > 4) {
      keyError(file, key, "takes at most four parameters");
      return false;
    }
    for (const auto& [name, type] : params->items()) {
      if (!isLowerCamelIdentifier(name)) {
        keyError(file, key, "parameter \"" + name + "\" is not a lower camel case name");
        return false;
      }
      // dump() prints the type as JSON, so a number 3 and a string "3" look different in the
      // error.
      if (!type.is_string() || (type != "int" && type != "text")) {
        keyError(file, key,
                 "parameter \"" + name + "\" has type " + type.dump() +
                     "; the types are \"int\" and \"text\"");
        return false;
      }
      message.params.push_back(Param{name, type == "int"});
    }
    const bool hasText = value.contains("text");
    const bool hasPlural = value.contains("plural");
    // The two flags are equal when both members are present and also when neither is, so one test
    // covers both mistakes.
    if (hasText == hasPlural) {
      keyError(file, key, "needs exactly one of \"text\" and \"plural\"");
      return false;
    }
    std::set<std::string> declared;
    for (const auto& param : message.params) declared.insert(param.name);
    if (hasText) {
      if (findPluralKey(key)) {
        keyError(file, key, "must be a plural message (\"plural\" with its forms)");
        return false;
      }
      if (!parseText(file, key, value.at("text"), "the text", message.english.text)) return false;
      return checkOnlyDeclared(file, key, message.english.text, declared, "the text");
    }
    message.plural = true;
    // The table and the file must agree in both directions: a key in the table has to be plural,
    // and a plural key has to be in the table, because readForms takes the required forms from its
    // entry.
    const auto* entry = findPluralKey(key);
    if (!entry) {
      keyError(file, key,
               "is a plural message the generator does not know; add its forms per language to "
               "the generator's plural forms table");
      return false;
    }
    if (message.params.size() != 1 || !message.params.front().isInt) {
      keyError(file, key, "a plural message takes exactly one \"int\" parameter, the count");
      return false;
    }
    return readForms(file, key, value.at("plural"), "en", *entry, declared, message.english);
  }

  // Checks one direction only: a text may leave out a declared parameter but not use an undeclared
  // one. That lets a form "one" say "One file" without {count}.
  bool checkOnlyDeclared(const std::string& file, const std::string& key, const Pieces& pieces,
                         const std::set<std::string>& declared, std::string_view what) {
    std::vector<std::string> invented;
    for (const auto& name : placeholderNames(pieces)) {
      if (declared.count(name) == 0) invented.push_back(name);
    }
    if (!invented.empty()) {
      keyError(file, key, std::string(what) + " invents " + joinBraced(invented));
      return false;
    }
    return true;
  }

  // Works in two stages: parse each form, then compare the set of forms with what the locale
  // requires. `out.forms` must be empty on entry, since leftovers would be counted as the file's
  // own.
  bool readForms(const std::string& file, const std::string& key, const Json& value,
                 std::string_view locale, const PluralKeyForms& entry,
                 const std::set<std::string>& declared, Translation& out) {
    if (!value.is_object()) {
      keyError(file, key, "the plural forms must be an object of forms");
      return false;
    }
    bool ok = true;
    for (const auto& [name, text] : value.items()) {
      const auto form = pluralFormNamed(name);
      if (!form) {
        keyError(file, key, "unknown plural form \"" + name + "\"");
        ok = false;
        continue;
      }
      Pieces pieces;
      const std::string what = "the form \"" + name + "\"";
      if (!parseText(file, key, text, what, pieces) ||
          !checkOnlyDeclared(file, key, pieces, declared, what)) {
        ok = false;
        continue;
      }
      out.forms[*form] = std::move(pieces);
    }
    // Stops before the comparison, because a form that failed to parse is not in `out` and would
    // be reported a second time as lacking.
    if (!ok) return false;
    const auto& required = requiredForms(entry, locale);
    for (PluralForm form : required) {
      if (out.forms.count(form) == 0) {
        keyError(file, key,
                 "lacks the plural form \"" + std::string(pluralFormName(form)) + "\" that " +
                     std::string(locale) + " requires");
        ok = false;
      }
    }
    // The forms must match exactly. If a locale requires one and other, a file with one and few
    // gets two errors: other is lacking and few must not be there.
    for (const auto& [form, unused] : out.forms) {
      if (std::find(required.begin(), required.end(), form) == required.end()) {
        keyError(file, key,
                 "has the plural form \"" + std::string(pluralFormName(form)) + "\" that " +
                     std::string(locale) + " must not have");
        ok = false;
      }
    }
    return ok;
  }

  // Builds its index on the first call that finds messages and does not rebuild it, so it must not
  // be called until all English files are read. Returns null for a key with no accepted English
  // message.
  const Message* englishMessage(const std::string& key) const {
    if (englishIndex_.empty()) {
      for (std::size_t i = 0; i < catalogue_.messages.size(); ++i) {
        englishIndex_[catalogue_.messages[i].key] = i;
      }
    }
    const auto it = englishIndex_.find(key);
    return it == englishIndex_.end() ? nullptr : &catalogue_.messages[it->second];
  }

  void readTranslation(const ParsedFile& file) {
    const std::string& locale = file.parts.locale;
    auto& language = catalogue_.translations[locale];
    for (const auto& [key, value] : file.object.items()) {
      const Message* english = englishMessage(key);
      if (!english) {
        // A key that English has but whose message was refused gets a different error, pointing
        // the translator to the English file instead of their own.
        const bool elsewhere = englishFileOfKey_.count(key) > 0;
        keyError(file.name, key,
                 elsewhere ? "its English text did not pass the checks above"
                           : "English has no such key");
        continue;
      }
      if (english->area != file.parts.area) {
        keyError(file.name, key,
                 "belongs to the area \"" + english->area + "\" (" + english->file + ")");
        continue;
      }
      if (auto it = fileOfTranslation_.find({locale, key}); it != fileOfTranslation_.end()) {
        keyError(file.name, key, "is also in " + it->second);
        continue;
      }
      // Set before the value is checked, because checkCompleteness takes this entry as the sign
      // that the key was present, even if its text is then refused.
      fileOfTranslation_[{locale, key}] = file.name;
      Translation translation;
      translation.file = file.name;
      if (readTranslationValue(file.name, locale, *english, value, translation)) {
        language[key] = std::move(translation);
      }
    }
  }

  // The shape follows the English message: a plural needs an object of forms, anything else a
  // plain string. Parameters are declared in English only and not repeated here.
  bool readTranslationValue(const std::string& file, const std::string& locale,
                            const Message& english, const Json& value, Translation& out) {
    const std::string& key = english.key;
    std::set<std::string> declared;
    for (const auto& param : english.params) declared.insert(param.name);
    if (english.plural) {
      if (!value.is_object()) {
        keyError(file, key, "is a plural message: give an object of its forms");
        return false;
      }
      // The lookup is dereferenced without a test because readEnglishValue marks a message
      // accepted as plural only after finding this entry.
      return readForms(file, key, value, locale, *findPluralKey(key), declared, out);
    }
    if (!parseText(file, key, value, "the text", out.text)) return false;
    // Compares with the placeholders the English text uses, not the declared ones, so a parameter
    // English leaves out counts as invented here. set_difference needs both lists sorted. For
    // English {user} and {item} against {user} and {thing}, item is dropped and thing is invented,
    // and both are reported.
    const auto expected = placeholderNames(english.english.text);
    const auto found = placeholderNames(out.text);
    std::vector<std::string> dropped;
    std::vector<std::string> invented;
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                        std::back_inserter(dropped));
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                        std::back_inserter(invented));
    if (!dropped.empty()) keyError(file, key, "drops " + joinBraced(dropped));
    if (!invented.empty()) keyError(file, key, "invents " + joinBraced(invented));
    return dropped.empty() && invented.empty();
  }

  // Finds the keys each language lacks and either reports them as errors or, with allowMissing,
  // fills them with English and warns.
  void checkCompleteness() {
    for (std::string_view localeView : kLocales) {
      const std::string locale(localeView);
      // English is the source, and pt_BR may be partial: its absent keys give no error or warning
      // and stay absent from its table.
      if (locale == "en" || locale == "pt_BR") continue;
      // Creates the language when it had no file at all, and then every key counts as missing.
      auto& language = catalogue_.translations[locale];
      // Grouped by area so that each problem can name the file the key belongs in, even when that
      // file does not exist.
      std::map<std::string, std::vector<std::string>> missingByArea;
      for (const auto& message : catalogue_.messages) {
        if (language.count(message.key) > 0) continue;
        // A key whose translation failed its checks already has an error of its own.
        if (fileOfTranslation_.count({locale, message.key}) > 0) continue;
        missingByArea[message.area].push_back(message.key);
      }
      for (const auto& [area, keys] : missingByArea) {
        const std::string file = area + "_" + locale + ".json";
        if (!options_.allowMissing) {
          for (const auto& key : keys) {
            keyError(file, key, "is missing (English has it in " + area + "_en.json)");
          }
          continue;
        }
        std::string names;
        // Lists at most eight keys: with 11 missing, the warning shows eight names and then "… 3
        // more".
        for (std::size_t i = 0; i < keys.size() && i < 8; ++i) {
          names += (i ? ", " : "") + keys[i];
        }
        if (keys.size() > 8) names += ", … " + std::to_string(keys.size() - 8) + " more";
        warnings_.push_back(file + ": " + std::to_string(keys.size()) +
                            " keys missing, English text used: " + names);
        for (const auto& key : keys) {
          // Copies the whole English translation, so a plural message brings the English set of
          // forms, not the set this locale requires. The file name is replaced so that the entry
          // does not pass for one read from the English file.
          Translation fallback = englishMessage(key)->english;
          fallback.file = "English fallback";
          language[key] = std::move(fallback);
        }
      }
    }
  }

  std::filesystem::path folder_;
  LoadOptions options_;
  Catalogue catalogue_;
  // Also decides success: a single entry makes run() withhold the catalogue.
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
  // English key to the file that first used it, including keys whose message was refused.
  std::map<std::string, std::string> englishFileOfKey_;
  // Locale and key to file name, including translations that failed their checks.
  std::map<std::pair<std::string, std::string>, std::string> fileOfTranslation_;
  // Key to position in catalogue_.messages; mutable because the const englishMessage fills it on
  // demand.
  mutable std::map<std::string, std::size_t> englishIndex_;
};

}  // namespace

std::string_view pluralFormName(PluralForm form) {
  switch (form) {
    case PluralForm::zero:
      return "zero";
    case PluralForm::one:
      return "one";
    case PluralForm::few:
      return "few";
    case PluralForm::many:
      return "many";
    case PluralForm::other:
      return "other";
  }
  // Reached only for a value outside the enumerators. With no default in the switch, a compiler
  // that checks enum switches can point out a new form that has no name yet.
  return "other";
}

// Splits a text into literal and placeholder pieces: "Hi {name}!" gives the literal "Hi ", the
// placeholder name and the literal "!". Returns nothing on success and the problem's text on
// failure, when `out` keeps the pieces found so far.
std::optional<std::string> parsePieces(std::string_view text, Pieces& out) {
  out.clear();
  std::string literal;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // The brace that ends a placeholder is skipped below, so one met here has no partner.
    if (c == '}') return "a \"}\" that closes no placeholder";
    if (c != '{') {
      literal += c;
      ++i;
      continue;
    }
    const auto close = text.find('}', i + 1);
    if (close == std::string_view::npos) return "a \"{\" that is never closed";
    // In "{ab}" the braces are at 0 and 3, so the name is the two characters from 1 and reading
    // goes on at 4.
    const auto name = text.substr(i + 1, close - i - 1);
    if (!isLowerCamelIdentifier(name)) {
      return "\"{" + std::string(name) +
             "}\" is not a placeholder (a literal brace is not allowed)";
    }
    // Skipping an empty literal means "{a}{b}" gives two pieces with nothing between them.
    if (!literal.empty()) out.push_back(Piece{false, std::move(literal)});
    // A moved-from string has unspecified content, so it is cleared before the next literal is
    // collected.
    literal.clear();
    out.push_back(Piece{true, std::string(name)});
    i = close + 1;
  }
  if (!literal.empty()) out.push_back(Piece{false, std::move(literal)});
  return std::nullopt;
}

// Each call gets a new Loader, so nothing carries over from one load to the next.
LoadResult loadCatalogue(const std::filesystem::path& folder, const LoadOptions& options) {
  return Loader(folder, options).run();
}

}  // namespace lanternwick::l10n_gen
