#pragma once

#include "app/l10n/app_locale.h"
#include "app/l10n/generated/app_localizations.h"

#include <QLocale>
#include <QObject>
#include <QTranslator>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lanternwick {

class LanguagePreference;

// The system's preferred locales in the system's order (QLocale::system().uiLanguages()).
std::vector<AppLocale> systemPreferredLocales();

// Holds the catalogue of the application's locale for every widget below its owner. The root
// view makes one as its own child; screens reach it through appStrings(this), which looks for
// it up the parent chain. It resolves the locale again when the language choice notifies or the
// owner hears of a system locale change, and loads a new catalogue only when the resolved locale
// differs; catalogueChanged() then tells the root to rebuild its screens. Qt's own texts of its
// standard controls follow the same locale through a "qtbase" translator, where one is shipped.
class AppLocaleScope : public QObject {
  Q_OBJECT

 public:
  using LocalesSource = std::function<std::vector<AppLocale>()>;

  AppLocaleScope(LanguagePreference& preference, QObject* owner,
                 LocalesSource systemLocales = systemPreferredLocales);
  ~AppLocaleScope() override;

  const AppLocale& locale() const { return locale_; }
  std::shared_ptr<const AppLocalizations> catalogue() const { return catalogue_; }

  // Resolves the locale from the choice, else the system's list, and reloads on a change.
  void refresh();

 Q_SIGNALS:
  void catalogueChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void installToolkitTexts();

  LanguagePreference& preference_;
  LocalesSource systemLocales_;
  AppLocale locale_;
  std::shared_ptr<const AppLocalizations> catalogue_;
  std::unique_ptr<QTranslator> toolkitTexts_;
  QLocale previousDefault_;  // the default before this scope set its own
};

// The catalogue for a screen: the one of the nearest AppLocaleScope on the context's parent
// chain, or a new English catalogue when the context is outside every scope. Never fails.
std::shared_ptr<const AppLocalizations> appStrings(const QObject* context);

// The catalogue for code without a screen (notifications, tray status, service texts): the
// saved choice when there is one, else the system's preferred locales, resolved against the
// supported locales. A new object at every call, so a change shows at the next text.
std::unique_ptr<AppLocalizations> appStringsForSystemLocale();
std::unique_ptr<AppLocalizations> appStringsForSystemLocale(
    const std::optional<AppLocale>& chosen, const std::vector<AppLocale>& systemPreferred);

}  // namespace lanternwick
