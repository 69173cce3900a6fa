#pragma once

#include "app/l10n/app_locale.h"
#include "app/l10n/generated/app_localizations.h"

#include <memory>
#include <stdexcept>

namespace lanternwick {

// Raised by the lookup for a language the catalogue does not have. The application's own
// flows never see it: every locale is resolved against the supported list first.
class UnsupportedLocaleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new catalogue object of the locale's language class: "pt" with country "BR" is Brazilian
// Portuguese; otherwise the canonical language code alone decides (the script is ignored).
// Throws UnsupportedLocaleError for any other language. Nothing is cached; safe on any thread.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale);

// The loader the application's locale scope goes through.
class AppLocalizationsDelegate {
 public:
  // True for the nine catalogue languages, in canonical form; the country is not looked at.
  bool isSupported(const AppLocale& locale) const;
  // The catalogue of the locale, complete when returned, so that the first paint after a
  // change of locale already has its texts.
  std::unique_ptr<AppLocalizations> load(const AppLocale& locale) const;
  // A rebuild with the same delegate never reloads the catalogue by itself.
  bool shouldReload(const AppLocalizationsDelegate& /*old*/) const { return false; }
};

}  // namespace lanternwick
