#include "app/ui/kit/font_assets.h"

#include "app/core/path_text.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/text_painting.h"
#include "engine/asset_fonts.h"
#include "engine/engine_project.h"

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

std::filesystem::path fontAssetFolder(const std::filesystem::path& assetFolder) {
  return assetFolder / EngineProject::kFontFolderName;
}

void noteAddedFonts(const QStringList& files) {
  for (const QString& file : files) addedFonts().insert(QDir::cleanPath(file));
  // Texts measured before were measured in the fonts standing in.
  if (!files.isEmpty()) forgetMeasuredTexts();
}

FontAssetReport registerLanternwickFonts(const std::filesystem::path& fontFolder) {
  FontAssetReport report;
  const FontFileRegistration files = addFontFiles(fontFolder, addedFonts());
  if (!files.folderFound) {
    qCWarning(lcFonts) << "no font folder at" << pathToQString(fontFolder)
                       << "- using the system's fonts";
  }
  noteAddedFonts(files.added);
  report.loadedFiles = files.skipped + files.added;
  report.loadedFiles.sort();
  report.failedFiles = files.failed;
  for (const QString& path : files.failed) qCWarning(lcFonts) << "could not load font" << path;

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
