/*
 * Exercises the path from a saved language key to the texts a widget shows. LanguagePreference
 * reads the key from a file, and select() checks a new key, writes it, and then updates the
 * selection and signals the change. The string functions combine that choice with the system's
 * locales, and AppLocaleScope serves the resulting catalogue to widgets and swaps it when either
 * source changes. Loading and selecting are asynchronous, so the tests drive them through
 * runTask() before checking anything.
 */
#include "app/l10n/language_preference.h"
#include "app/l10n/app_strings.h"
#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lanternwick {
namespace {

using test::runTask;

// Binary mode keeps line endings exactly as given, which the "\r\n" case relies on. The temporary
// stream closes at the end of the statement, so the text is on disk before the next line runs.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path) {
  return test::readWholeFile(path);
}

TEST(LanguagePreferenceTest, LoadParsesTheSavedChoice) {
  struct Case {
    const char* content;
    const char* selection;
  };
  // Surrounding white space is trimmed, but the rest must equal a known key, letter case included:
  // "DE" and "de fr" both end up as "system". So does pt_PT, which is not matched to pt here as
  // the locale resolver would do.
  const Case cases[] = {
      {" de\n", "de"},      {"pt_BR", "pt_BR"},  {"\t\r\nru \r\n", "ru"},
      {"system", "system"}, {"pt_PT", "system"}, {"zh", "system"},
      {"", "system"},       {"DE", "system"},    {"de fr", "system"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    writeText(dir.file("language-preference.txt"), c.content);
    LanguagePreference preference(dir.path());
    int notified = 0;
    QObject::connect(&preference, &LanguagePreference::changed, [&] { ++notified; });
    runTask(preference.load());
    EXPECT_EQ(preference.selection(), c.selection) << "file: \"" << c.content << "\"";
    // Loading signals once even when the outcome is "system", so listeners can rely on the signal
    // to know that loading is done.
    EXPECT_EQ(notified, 1);
  }
}

TEST(LanguagePreferenceTest, LoadSplitsTheBrazilianKeyIntoLanguageAndCountry) {
  test::TempDir dir;
  writeText(dir.file("language-preference.txt"), "pt_BR\n");
  LanguagePreference preference(dir.path());
  runTask(preference.load());
  // ASSERT ends the test here if there is no locale; going on would dereference an empty optional.
  ASSERT_TRUE(preference.locale().has_value());
  EXPECT_EQ(*preference.locale(), (AppLocale{"pt", "", "BR"}));
}

TEST(LanguagePreferenceTest, MissingOrUnreadableFileFollowsTheSystem) {
  test::TempDir dir;
  // a support folder that does not exist yet is created
  const auto folder = dir.path() / "nested" / "support";
  LanguagePreference missing(folder);
  runTask(missing.load());
  EXPECT_EQ(missing.selection(), "system");
  // An empty locale is how "system" is expressed to callers: no choice of their own, so the
  // system's list decides.
  EXPECT_FALSE(missing.locale().has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // Both failures in this test lead to "system", so the recorded reason is what tells an absent
  // file from one that could not be read.
  EXPECT_EQ(missing.lastReadFailure(), ReadFailure::missing);

  // a folder where the file should be cannot be read as one
  std::filesystem::create_directory(dir.file("language-preference.txt"));
  LanguagePreference unreadable(dir.path());
  runTask(unreadable.load());
  EXPECT_EQ(unreadable.selection(), "system");
  EXPECT_EQ(unreadable.lastReadFailure(), ReadFailure::unreadable);
}

// A value this version does not know follows the system; the next choice keeps that file aside
// rather than writing over it.
TEST(LanguagePreferenceTest, AnUnknownValueIsKeptAsideByTheNextChoice) {
  test::TempDir dir;
  writeText(dir.file("language-preference.txt"), "xx_YY");
  LanguagePreference preference(dir.path());
  runTask(preference.load());
  EXPECT_EQ(preference.selection(), "system");
  EXPECT_EQ(preference.lastReadFailure(), ReadFailure::damaged);
  // The earlier load has marked the file as damaged. Selecting therefore moves "xx_YY" to a name
  // ending in "unreadable-1" before "de" takes its place.
  runTask(preference.select("de"));
  EXPECT_EQ(readText(preference.filePath()), "de");
  EXPECT_EQ(readText(dir.file("language-preference.txt.unreadable-1")), "xx_YY");
}

TEST(LanguagePreferenceTest, SelectWritesTheValueAndNotifies) {
  test::TempDir dir;
  // The folder does not exist and load() is not called, so select() has to create the folder and
  // work without an earlier read.
  LanguagePreference preference(dir.path() / "support");
  int notified = 0;
  QObject::connect(&preference, &LanguagePreference::changed, [&] { ++notified; });

  runTask(preference.select("pt_BR"));
  EXPECT_EQ(preference.selection(), "pt_BR");
  EXPECT_EQ(*preference.locale(), (AppLocale{"pt", "", "BR"}));
  EXPECT_EQ(readText(preference.filePath()), "pt_BR");

  runTask(preference.select("system"));
  EXPECT_EQ(preference.selection(), "system");
  EXPECT_FALSE(preference.locale().has_value());
  EXPECT_EQ(readText(preference.filePath()), "system");
  // One signal for each of the two selections so far; the third one, below, comes after this
  // check.
  EXPECT_EQ(notified, 2);

  // what was saved is what the next start reads
  runTask(preference.select("tr"));
  // A second object on the same folder plays the part of a restarted program, as it shares nothing
  // with the first but the file.
  LanguagePreference restarted(dir.path() / "support");
  runTask(restarted.load());
  EXPECT_EQ(restarted.selection(), "tr");
}

TEST(LanguagePreferenceTest, SelectRefusesAnUnknownValueBeforeWriting) {
  test::TempDir dir;
  writeText(dir.file("language-preference.txt"), "de");
  LanguagePreference preference(dir.path());
  // Loading before the counter is connected keeps its signal out of the count, so the zero
  // expected below speaks for select() alone.
  runTask(preference.load());
  int notified = 0;
  QObject::connect(&preference, &LanguagePreference::changed, [&] { ++notified; });
  // A try block is used instead of EXPECT_THROW because the exception's message, argument name and
  // rejected value are checked too. If nothing is thrown, FAIL ends the test.
  try {
    runTask(preference.select("pt_PT"));
    FAIL() << "pt_PT was accepted";
  } catch (const UnsupportedLanguageError& e) {
    EXPECT_STREQ(e.what(), "Unsupported language");
    EXPECT_EQ(e.argumentName(), "value");
    EXPECT_EQ(e.value(), "pt_PT");
  }
  // A refused key must leave all three alone: the file, the selection in memory and the listeners.
  EXPECT_EQ(readText(dir.file("language-preference.txt")), "de");
  EXPECT_EQ(preference.selection(), "de");
  EXPECT_EQ(notified, 0);
}

TEST(LanguagePreferenceTest, AFailedWriteReachesTheCallerAndKeepsTheChoice) {
  test::TempDir dir;
  writeText(dir.file("language-preference.txt"), "it");
  LanguagePreference preference(dir.path());
  runTask(preference.load());
  std::filesystem::remove(dir.file("language-preference.txt"));
  // A folder at the file's path makes the write fail. It replaces the file after the load, so
  // there is a previous choice, "it", that must survive the failure.
  std::filesystem::create_directory(dir.file("language-preference.txt"));
  int notified = 0;
  QObject::connect(&preference, &LanguagePreference::changed, [&] { ++notified; });
  EXPECT_THROW(runTask(preference.select("fr")), LanguagePreferenceWriteError);
  EXPECT_EQ(preference.selection(), "it");
  EXPECT_EQ(notified, 0);
}

// A link planted in the data folder under the preference's name: the file it points at was
// overwritten with the language key. The write is refused instead.
TEST(LanguagePreferenceTest, ALinkInPlaceOfTheFileIsNotWrittenThrough) {
  test::TempDir dir;
  const auto victim = dir.file("victim.txt");
  writeText(victim, "precious");
  std::filesystem::create_symlink(victim, dir.file("language-preference.txt"));
  LanguagePreference preference(dir.path());
  // Nothing has been loaded beforehand, so the refusal has to come from the write itself and not
  // from an earlier failed read.
  EXPECT_THROW(runTask(preference.select("de")), LanguagePreferenceWriteError);
  EXPECT_EQ(readText(victim), "precious");
}

TEST(LanguagePreferenceTest, SelectableLanguagesInPickerOrder) {
  std::string keys;
  for (const auto& language : selectableLanguages()) keys += std::string(language.key) + " ";
  // The picker starts with English, unlike the supported list used for resolution, which starts
  // with German. Counting from zero, index 7 is pt_BR and index 8 is ru, which the next two checks
  // use.
  EXPECT_EQ(keys, "en de es fr id it pt pt_BR ru tr ");
  EXPECT_EQ(selectableLanguages()[7].name, "Português (Brasil)");
  EXPECT_EQ(selectableLanguages()[8].name, "Русский");
}

AppLocale preferenceLocale(const std::string& language, const std::string& country = "") {
  return AppLocale{language, "", country};
}

TEST(AppStringsForSystemLocaleTest, ChoiceFirstThenTheSystemsLocales) {
  // The user's choice wins although the system asks for German. With no choice, the system's list
  // is walked in order: zh_CN has no catalogue, so de_DE decides and gives "de". An empty list
  // ends in English.
  EXPECT_EQ(appStringsForSystemLocale(preferenceLocale("pt", "BR"), {preferenceLocale("de")})
                ->localeName(),
            "pt_BR");
  EXPECT_EQ(appStringsForSystemLocale(std::nullopt,
                                      {preferenceLocale("zh", "CN"), preferenceLocale("de", "DE")})
                ->localeName(),
            "de");
  EXPECT_EQ(appStringsForSystemLocale(std::nullopt, {preferenceLocale("zh", "CN")})->localeName(),
            "en");
  EXPECT_EQ(appStringsForSystemLocale(std::nullopt, {})->localeName(), "en");
  EXPECT_EQ(appStringsForSystemLocale(std::nullopt, {preferenceLocale("in", "ID")})->localeName(),
            "id");
  // the process-wide form never fails, whatever this machine's languages are
  EXPECT_NE(appStringsForSystemLocale(), nullptr);
}

TEST(AppLocaleScopeTest, ScreensGetTheScopesCatalogueAndEnglishOutsideIt) {
  test::TempDir dir;
  LanguagePreference preference(dir.path());
  // The scope's callback captures this list by reference, so assigning to it later changes what
  // the scope sees. The list and the preference are declared before the widgets, so they outlive
  // them: locals are destroyed in reverse order.
  std::vector<AppLocale> system = {preferenceLocale("fr", "CA")};
  QWidget root;
  auto* scope = new AppLocaleScope(preference, &root, [&] { return system; });
  QWidget* screen = new QWidget(&root);
  QWidget* row = new QWidget(screen);
  EXPECT_EQ(appStrings(row)->localeName(), "fr");
  EXPECT_EQ(appStrings(&root)->localeName(), "fr");
  // Widgets under one scope share a single catalogue object, not equal copies.
  EXPECT_EQ(appStrings(row).get(), appStrings(screen).get());

  // A window holding the program whose part owns the scope: a message shown on the window
  // speaks the program's language.
  QWidget window;
  QWidget* program = new QWidget(&window);
  new AppLocaleScope(preference, program, [&] { return system; });
  // Here the scope sits below the widget that asks, so the lookup has to search downwards as well
  // as up through the parents.
  EXPECT_EQ(appStrings(&window)->localeName(), "fr");

  QWidget stray;
  // A widget outside any scope, and a null widget, both get English, so callers need no check of
  // their own.
  EXPECT_EQ(appStrings(&stray)->localeName(), "en");
  EXPECT_EQ(appStrings(nullptr)->localeName(), "en");

  int reloaded = 0;
  QObject::connect(scope, &AppLocaleScope::catalogueChanged, [&] { ++reloaded; });
  runTask(preference.select("ru"));
  EXPECT_EQ(appStrings(row)->localeName(), "ru");
  EXPECT_EQ(reloaded, 1);

  // the same resolved locale keeps the loaded catalogue
  const auto held = appStrings(row);
  // Selecting "ru" again still goes through the preference, but it resolves to the locale already
  // loaded. The catalogue object stays the same and the signal count stays at 1.
  runTask(preference.select("ru"));
  EXPECT_EQ(appStrings(row).get(), held.get());
  EXPECT_EQ(reloaded, 1);

  // following the system again, and a change of the system's languages
  runTask(preference.select("system"));
  EXPECT_EQ(appStrings(row)->localeName(), "fr");
  system = {preferenceLocale("pt", "BR")};
  QEvent change(QEvent::LocaleChange);
  // sendEvent() delivers the event before it returns, so the next line can already expect the new
  // catalogue. Changing the list alone tells the scope nothing; the event makes it read the list
  // again.
  QCoreApplication::sendEvent(&root, &change);
  EXPECT_EQ(appStrings(row)->localeName(), "pt_BR");
  // Three reloads in all: to ru, back to fr, and then to pt_BR. The repeated "ru" added none.
  EXPECT_EQ(reloaded, 3);
  // a screen that kept the old catalogue still holds a working object
  EXPECT_EQ(held->localeName(), "ru");
}

}  // namespace
}  // namespace lanternwick
