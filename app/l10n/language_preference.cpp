/*
 * Keeps the language choice in memory and in one small text file. load() reads the file into
 * locale_; select() checks a value, writes it and only then replaces locale_; both end by emitting
 * changed(). The table in selectableLanguages() decides which keys either path accepts.
 */
#include "app/l10n/language_preference.h"

#include "app/core/path_text.h"
#include "app/core/private_folder.h"
#include "app/core/text.h"

#include <QStandardPaths>
#include <QString>

#include <system_error>
#include <utility>

namespace lanternwick {
namespace {

// The file holds one short word; anything much larger is not ours.
constexpr std::size_t kFileCap = 4096;

// The comparison is exact and case-sensitive, and "system" is not in the table, so callers that
// accept it test for it themselves.
bool isLanguageKey(std::string_view value) {
  for (const auto& language : selectableLanguages()) {
    if (language.key == value) return true;
  }
  return false;
}

// A language key becomes its locale; "system" and anything else mean no choice.
std::optional<AppLocale> parseChoice(std::string_view text) {
  if (!isLanguageKey(text)) return std::nullopt;
  AppLocale locale;
  // "pt_BR" is cut at index 2 into "pt" and "BR"; "de" has no underscore, so substr(0, npos) takes
  // it whole and the country code stays unset.
  const auto cut = text.find('_');
  locale.languageCode = std::string(text.substr(0, cut));
  if (cut != std::string_view::npos) locale.countryCode = std::string(text.substr(cut + 1));
  return locale;
}

// Whether the file holds a choice this version reads.
bool holdsAChoice(const std::string& text) {
  const auto value = text::trimmedView(text);
  return value == "system" || isLanguageKey(value);
}

}  // namespace

const std::vector<SelectableLanguage>& selectableLanguages() {
  static const std::vector<SelectableLanguage> languages = {
      {"en", "English"},
      {"de", "Deutsch"},
      {"es", "Español"},
      {"fr", "Français"},
      {"id", "Bahasa Indonesia"},
      {"it", "Italiano"},
      {"pt", "Português (Portugal)"},
      {"pt_BR", "Português (Brasil)"},
      {"ru", "Русский"},
      {"tr", "Türkçe"},
  };
  return languages;
}

// folder_ is declared before file_ in the class and so is initialised first; swapping the two
// members would build the file's path from an unconstructed folder.
LanguagePreference::LanguagePreference(std::filesystem::path supportFolder, QObject* parent)
    : QObject(parent),
      folder_(std::move(supportFolder)),
      file_(folder_ / std::string(kFileName), &holdsAChoice, kFileCap) {}

QCoro::Task<void> LanguagePreference::load() {
  ensurePrivateFolder(folder_);
  const auto text = file_.readBytes();
  // Cleared on each load, so a failure from an earlier read does not outlast a good one.
  lastReadFailure_.reset();
  if (!text) {
    lastReadFailure_ = text.failure();
  } else if (!holdsAChoice(*text)) {
    lastReadFailure_ = ReadFailure::damaged;
  }
  // A damaged text gets this far too, but parseChoice turns it into no choice, just as it does
  // "system".
  locale_ = text ? parseChoice(text::trimmedView(*text)) : std::nullopt;
  Q_EMIT changed();
  co_return;
}

QCoro::Task<void> LanguagePreference::select(std::string value) {
  if (value != "system" && !isLanguageKey(value)) {
    throw UnsupportedLanguageError(value);
  }
  // The coroutine may suspend here; until the write has succeeded, locale_ and its readers keep
  // the old choice.
  const auto written = co_await file_.write(value);
  if (!written) {
    throw LanguagePreferenceWriteError("The language choice could not be saved: " + written.error);
  }
  locale_ = parseChoice(value);
  Q_EMIT changed();
  co_return;
}

std::string LanguagePreference::selection() const {
  return locale_ ? locale_->toString() : std::string("system");
}

LanguagePreference& languagePreference() {
  // AppDataLocation is built from the application's name and organisation, so both must be set
  // before the first call: the path is fixed from then on.
  static LanguagePreference instance(
      pathFromQString(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
  return instance;
}

}  // namespace lanternwick
