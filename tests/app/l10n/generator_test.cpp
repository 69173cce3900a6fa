// The catalogue generator refuses message files that would not make one complete, consistent
// catalogue, and says which file and key.
#include "support/fixture_file.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace lanternwick {
namespace {

// Holds what one run left behind. The default exit code of -1 stands for a run that gave no
// result, which keeps it apart from the 1 expected for a refusal and the 0 for success.
struct GeneratorRun {
  int exitCode = -1;
  std::string errors;
};

// Runs the generator as a separate process and waits up to 60 seconds. A program that cannot start
// or does not finish in time yields the default result, and a crash also gives -1, because
// exitCode() has meaning just after a normal exit. Standard error is read after the process has
// ended, so the text is complete.
GeneratorRun runGenerator(const std::string& messages, const std::string& out, bool allowMissing) {
  QStringList arguments = {QStringLiteral("--messages"), QString::fromStdString(messages),
                           QStringLiteral("--out"), QString::fromStdString(out)};
  if (allowMissing) arguments << QStringLiteral("--allow-missing");
  QProcess process;
  process.start(QString::fromUtf8(L10N_GEN), arguments);
  if (!process.waitForFinished(60000)) return {};
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardError().toStdString()};
}

std::string fixture(const std::string& name) {
  return std::string(L10N_FIXTURES) + "/refused/" + name;
}

std::string readFile(const std::filesystem::path& path) {
  return test::readWholeFile(path);
}

// One row: the folder of faulty messages, whether missing keys are tolerated, and a piece of text
// the error output must contain.
struct RefusalCase {
  const char* folder;
  bool allowMissing;
  const char* expected;
};

TEST(CatalogueGeneratorTest, RefusesInconsistentMessageFiles) {
  // The two missing_key rows use the same input but expect messages about different files, so one
  // run has to report both and not stop at the first. The remaining rows tolerate missing keys,
  // which leaves the fault under test as the reason for the refusal.
  const RefusalCase cases[] = {
      {"missing_key", false, "alpha_de.json: key \"fixtureGreeting\": is missing"},
      {"missing_key", false, "alpha_ru.json: key \"fixtureTitle\": is missing"},
      {"unknown_key", true, "alpha_de.json: key \"fixtureStray\": English has no such key"},
      {"dropped_placeholder", true, "alpha_fr.json: key \"fixtureGreeting\": drops {name}"},
      {"invented_placeholder", true, "alpha_it.json: key \"fixtureGreeting\": invents {surname}"},
      {"plural_missing_form", true,
       "beta_ru.json: key \"boostItemsWillRun\": lacks the plural form \"few\" that ru "
       "requires"},
      {"plural_extra_form", true,
       "beta_id.json: key \"boostItemsWillRun\": has the plural form \"one\" that id must not "
       "have"},
      {"duplicate_key", true, "beta_en.json: key \"fixtureTitle\": is also in alpha_en.json"},
      {"duplicate_in_file", true,
       "alpha_en.json: key \"fixtureTitle\": appears more than once in the file"},
      {"malformed_json", true, "alpha_en.json: malformed JSON"},
      {"bad_param_type", true,
       "alpha_en.json: key \"fixtureShare\": parameter \"share\" has type \"double\"; the types "
       "are \"int\" and \"text\""},
      {"stray_brace", true, "alpha_en.json: key \"fixtureJson\": the text: "},
      {"unknown_language", true, "alpha_nl.json: \"nl\" is not one of the catalogue languages"},
  };
  for (const auto& c : cases) {
    test::TempDir out;
    const auto run = runGenerator(fixture(c.folder), out.path().string(), c.allowMissing);
    EXPECT_EQ(run.exitCode, 1) << c.folder << "\n" << run.errors;
    EXPECT_NE(run.errors.find(c.expected), std::string::npos)
        << c.folder << ": expected \"" << c.expected << "\" in:\n"
        << run.errors;
    // A refused catalogue must not leave the main header behind, since a later build step could
    // otherwise pick up output from bad input.
    EXPECT_FALSE(std::filesystem::exists(out.file("app_localizations.h"))) << c.folder;
  }
}

TEST(CatalogueGeneratorTest, AllowMissingCopiesTheEnglishTextWithAWarning) {
  test::TempDir out;
  // This is the same folder that is refused without the flag; here the missing German key becomes
  // a warning and the run succeeds.
  const auto run = runGenerator(fixture("missing_key"), out.path().string(), true);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("warning: alpha_de.json: 1 keys missing, English text used: "
                            "fixtureGreeting"),
            std::string::npos)
      << run.errors;
  const std::string german = readFile(out.file("app_localizations_de.cpp"));
  // The search includes the quotation marks, so it looks for a C++ string literal in the generated
  // source. The literal ends after "Hello, " because the name is inserted there.
  EXPECT_NE(german.find("\"Hello, \""), std::string::npos) << german;
}

TEST(CatalogueGeneratorTest, CompleteFixtureCatalogueGeneratesWithoutWarnings) {
  test::TempDir out;
  const auto run =
      runGenerator(std::string(L10N_FIXTURES) + "/catalogue", out.path().string(), false);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  // Warnings also go to standard error, as the missing-key test shows, so an empty stream rules
  // out both warnings and errors.
  EXPECT_EQ(run.errors, "");
  // Brazilian Portuguese declares only the keys it overrides.
  const std::string brazilian = readFile(out.file("app_localizations_pt_br.h"));
  EXPECT_NE(brazilian.find("fixtureGreeting"), std::string::npos);
  EXPECT_EQ(brazilian.find("fixtureTitle"), std::string::npos);
}

}  // namespace
}  // namespace lanternwick
