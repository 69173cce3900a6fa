/*
 * Keeps the catalogue of a widget tree current and finds the right catalogue for callers. The
 * constructor, the preference's change signal and the owner's LocaleChange event all lead to
 * refresh(), which resolves, loads, updates Qt's side and then signals. The default QLocale and
 * the installed translator are shared by the whole process, so the destructor undoes both.
 */
#include "app/l10n/app_strings.h"

#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations_en.h"
#include "app/l10n/language_preference.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <utility>

namespace lanternwick {
namespace {

std::vector<AppLocale> preferredLocales(const std::optional<AppLocale>& chosen,
                                        const std::vector<AppLocale>& systemPreferred) {
  // A saved choice replaces the system's list instead of leading it, so an unsupported choice
  // resolves to English and not to a system language.
  return chosen ? std::vector<AppLocale>{*chosen} : systemPreferred;
}

}  // namespace

std::vector<AppLocale> systemPreferredLocales() {
  std::vector<AppLocale> locales;
  const QStringList tags = QLocale::system().uiLanguages();
  for (const QString& tag : tags) {
    AppLocale locale = parseLocaleTag(tag.toStdString());
    if (!locale.languageCode.empty()) locales.push_back(std::move(locale));
  }
  return locales;
}

AppLocaleScope::AppLocaleScope(LanguagePreference& preference, QObject* owner,
                               LocalesSource systemLocales)
    : QObject(owner), preference_(preference), systemLocales_(std::move(systemLocales)) {
  connect(&preference_, &LanguagePreference::changed, this, &AppLocaleScope::refresh);
  if (owner) owner->installEventFilter(this);
  // The first call fills the catalogue before anyone can ask for it. Its signal reaches nobody,
  // since nothing can be connected to this object yet.
  refresh();
}

void AppLocaleScope::refresh() {
  const AppLocale resolved = resolveAppLocale(
      preferredLocales(preference_.locale(), systemLocales_()), supportedAppLocales());
  // Resolved locales are compared, not system ones: a change from "es_MX" to "es_AR" gives "es"
  // both times and ends here without a reload or a signal.
  if (catalogue_ && resolved == locale_) return;
  const auto& loader = AppLocalizations::delegate();
  // Resolution only yields supported locales; the check keeps a wrong supported list from
  // ever reaching the lookup's error.
  std::shared_ptr<const AppLocalizations> loaded =
      loader.isSupported(resolved) ? loader.load(resolved) : std::make_unique<AppLocalizationsEn>();
  // The members change only after loading has succeeded, so an exception from it leaves the old
  // pair intact. The signal comes last, so its receivers find everything updated.
  locale_ = resolved;
  catalogue_ = std::move(loaded);
  // Numbers, dates and times the screens write through QLocale() follow the language shown.
  QLocale::setDefault(QLocale(QString::fromStdString(locale_.toString())));
  installToolkitTexts();
  Q_EMIT catalogueChanged();
}

AppLocaleScope::~AppLocaleScope() {
  // previousDefault_ was default-constructed, which copies the default locale in force before the
  // constructor's refresh() replaced it.
  QLocale::setDefault(previousDefault_);
  if (toolkitTexts_) QCoreApplication::removeTranslator(toolkitTexts_.get());
}

void AppLocaleScope::installToolkitTexts() {
  // The old translator goes first, so that a language without a "qtbase" file does not keep
  // showing the previous language's texts.
  if (toolkitTexts_) {
    QCoreApplication::removeTranslator(toolkitTexts_.get());
    toolkitTexts_.reset();
  }
  if (!QCoreApplication::instance()) return;
  auto translator = std::make_unique<QTranslator>();
  const QLocale locale(QString::fromStdString(locale_.toString()));
  if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator.get());
    // installTranslator does not take ownership; this member must keep the translator alive while
    // it is installed.
    toolkitTexts_ = std::move(translator);
  }
}

bool AppLocaleScope::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: the base class returns false, so the owner still handles it.
  if (watched == parent() && event->type() == QEvent::LocaleChange) refresh();
  return QObject::eventFilter(watched, event);
}

std::shared_ptr<const AppLocalizations> appStrings(const QObject* context) {
  const QObject* top = nullptr;
  for (const QObject* object = context; object; object = object->parent()) {
    if (const auto* scope = qobject_cast<const AppLocaleScope*>(object)) {
      return scope->catalogue();
    }
    // A scope is normally a child of the root view and thus a sibling of the screens, not their
    // ancestor, so each level's direct children are searched as well.
    if (const auto* scope =
            object->findChild<AppLocaleScope*>(QString(), Qt::FindDirectChildrenOnly)) {
      return scope->catalogue();
    }
    top = object;
  }
  // The window itself (a message shown on the window, which outlives the screen that asked):
  // the language of the program it holds.
  if (top) {
    if (const auto* scope = top->findChild<AppLocaleScope*>()) return scope->catalogue();
  }
  return std::make_shared<AppLocalizationsEn>();
}

std::unique_ptr<AppLocalizations> appStringsForSystemLocale(
    const std::optional<AppLocale>& chosen, const std::vector<AppLocale>& systemPreferred) {
  // Resolving first keeps the lookup from throwing, because each supported locale and the English
  // fallback have a catalogue class; an empty list gives English.
  return lookupAppLocalizations(
      resolveAppLocale(preferredLocales(chosen, systemPreferred), supportedAppLocales()));
}

std::unique_ptr<AppLocalizations> appStringsForSystemLocale() {
  return appStringsForSystemLocale(languagePreference().locale(), systemPreferredLocales());
}

}  // namespace lanternwick
