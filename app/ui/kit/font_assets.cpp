/*
 * Takes stock of the fonts the text styles need and keeps track of the files added so far. Both
 * entry points end in adoptAddedFonts: one has the folder's files added first, the other receives
 * a registration already made. They share one set of file names that lasts as long as the process.
 */
#include "app/ui/kit/font_assets.h"

#include "app/core/path_text.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/text_painting.h"

#include <QDir>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QSet>

namespace lanternwick {

namespace {

Q_LOGGING_CATEGORY(lcFonts, "lanternwick.fonts")

// The files this process has added: the database keeps every added file until the process ends.
QSet<QString>& addedFonts() {
  static QSet<QString> added;
  return added;
}

}  // namespace

FontAssetReport registerLanternwickFonts(const std::filesystem::path& fontFolder) {
  return adoptAddedFonts(fontFolder, addFontFiles(fontFolder, addedFonts()));
}

FontAssetReport adoptAddedFonts(const std::filesystem::path& fontFolder,
                                const FontFileRegistration& added) {
  FontAssetReport report;
  if (!added.folderFound) {
    qCWarning(lcFonts) << "no font folder at" << pathToQString(fontFolder)
                       << "- using the system's fonts";
  }
  for (const QString& file : added.added) addedFonts().insert(file);
  // Texts measured before were measured in the fonts standing in.
  if (!added.added.isEmpty()) forgetMeasuredTexts();
  // Skipped files count as loaded, so a second call for the same folder does not look like a
  // failure.
  report.loadedFiles = added.skipped + added.added;
  report.loadedFiles.sort();
  report.failedFiles = added.failed;
  for (const QString& path : added.failed) qCWarning(lcFonts) << "could not load font" << path;

  // The database is asked, not the file lists, so a family that is installed on the system counts
  // as available too.
  const QStringList families = QFontDatabase::families();
  report.sansAvailable = families.contains(LanternwickType::sansFamily());
  report.monoAvailable = families.contains(LanternwickType::monoFamily());
  report.serifAvailable = families.contains(LanternwickType::serifFamily());
  if (!report.complete()) {
    qCWarning(lcFonts) << "some shipped font families are missing; the system's fonts stand in";
  }
  return report;
}

}  // namespace lanternwick
