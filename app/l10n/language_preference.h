#pragma once

#include "app/core/store_file.h"
#include "app/l10n/app_locale.h"

#include <QCoroTask>
#include <QObject>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// A language the user can pick, with the name the picker shows for it.
struct SelectableLanguage {
  std::string_view key;
  std::string_view name;
};

// In picker order: "en", "de", "es", "fr", "id", "it", "pt", "pt_BR", "ru", "tr".
const std::vector<SelectableLanguage>& selectableLanguages();

// `select` with a value that is neither "system" nor a language key.
class UnsupportedLanguageError : public std::invalid_argument {
 public:
  explicit UnsupportedLanguageError(std::string value)
      : std::invalid_argument("Unsupported language"), value_(std::move(value)) {}
  std::string_view argumentName() const { return "value"; }
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

// The choice could not be written; the choice in memory is unchanged.
class LanguagePreferenceWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's language choice: a locale, or none to follow the system's preferred languages.
// Kept as one text ("system" or a language key) in "language-preference.txt" in the
// application-support folder.
class LanguagePreference : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view kFileName = "language-preference.txt";

  explicit LanguagePreference(std::filesystem::path supportFolder, QObject* parent = nullptr);

  // Reads the saved choice (creating the support folder first) and notifies. Never fails: a
  // missing, unreadable or unknown value means following the system.
  QCoro::Task<void> load();

  // Saves "system" or a language key, flushed to disk, then takes it and notifies. Throws
  // UnsupportedLanguageError for any other value before writing anything, and
  // LanguagePreferenceWriteError when the file cannot be written.
  QCoro::Task<void> select(std::string value);

  // "system" when following the system, else the chosen locale's text form ("pt_BR").
  std::string selection() const;
  const std::optional<AppLocale>& locale() const { return locale_; }
  const std::filesystem::path& filePath() const { return file_.path(); }
  // Why the last load found no choice in the file (none when it held one; damaged when it holds
  // a value this version does not know, which the next save keeps aside).
  std::optional<ReadFailure> lastReadFailure() const { return lastReadFailure_; }

 Q_SIGNALS:
  void changed();

 private:
  std::filesystem::path folder_;
  StoreFile file_;
  std::optional<AppLocale> locale_;
  std::optional<ReadFailure> lastReadFailure_;
};

// The process's one preference, over the application-support folder; made on first use.
LanguagePreference& languagePreference();

}  // namespace lanternwick
