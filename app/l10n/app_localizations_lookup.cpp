/*
 * Turns a locale into a new object of the matching generated catalogue class.
 * lookupAppLocalizations makes the choice, and the delegate puts a support test that does not
 * throw beside it. Both canonicalise the language first, so "in" is accepted as "id".
 */
#include "app/l10n/app_localizations_lookup.h"

#include "app/l10n/generated/app_localizations_de.h"
#include "app/l10n/generated/app_localizations_en.h"
#include "app/l10n/generated/app_localizations_es.h"
#include "app/l10n/generated/app_localizations_fr.h"
#include "app/l10n/generated/app_localizations_id.h"
#include "app/l10n/generated/app_localizations_it.h"
#include "app/l10n/generated/app_localizations_pt.h"
#include "app/l10n/generated/app_localizations_pt_br.h"
#include "app/l10n/generated/app_localizations_ru.h"
#include "app/l10n/generated/app_localizations_tr.h"

#include <array>
#include <string_view>

namespace lanternwick {
namespace {

// Keep this in step with the branches of lookupAppLocalizations. A language listed here without a
// branch would pass isSupported and then throw in load; a branch without an entry would be
// reported as unsupported.
constexpr std::array<std::string_view, 9> kLanguages = {"de", "en", "es", "fr", "id",
                                                        "it", "pt", "ru", "tr"};

}  // namespace

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale) {
  const std::string language = canonicalLanguageCode(locale.languageCode);
  // This test has to precede the plain "pt" branch, which ignores the country. A country of "br"
  // also matches, because it is raised to "BR" first, while "PT" or none falls through to the
  // general Portuguese catalogue.
  if (language == "pt" && canonicalCountryCode(locale.countryCode) == "BR") {
    return std::make_unique<AppLocalizationsPtBr>();
  }
  if (language == "de") return std::make_unique<AppLocalizationsDe>();
  if (language == "en") return std::make_unique<AppLocalizationsEn>();
  if (language == "es") return std::make_unique<AppLocalizationsEs>();
  if (language == "fr") return std::make_unique<AppLocalizationsFr>();
  if (language == "id") return std::make_unique<AppLocalizationsId>();
  if (language == "it") return std::make_unique<AppLocalizationsIt>();
  if (language == "pt") return std::make_unique<AppLocalizationsPt>();
  if (language == "ru") return std::make_unique<AppLocalizationsRu>();
  if (language == "tr") return std::make_unique<AppLocalizationsTr>();
  // An empty language code ends here too. The message shows the locale as it was passed in, not
  // its canonical form.
  throw UnsupportedLocaleError(
      "AppLocalizations.delegate failed to load unsupported locale \"" + locale.toString() +
      "\". This is likely a defect of the catalogue generator; please report it with a "
      "reproducible sample and the generator configuration that was used.");
}

bool AppLocalizationsDelegate::isSupported(const AppLocale& locale) const {
  const std::string language = canonicalLanguageCode(locale.languageCode);
  for (std::string_view supported : kLanguages) {
    if (supported == language) return true;
  }
  return false;
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const AppLocale& locale) const {
  return lookupAppLocalizations(locale);
}

const AppLocalizationsDelegate& AppLocalizations::delegate() {
  // The delegate has no data members, so one constant instance, built on first use, can serve
  // every caller.
  static const AppLocalizationsDelegate instance;
  return instance;
}

}  // namespace lanternwick
