#include "app/ui/kit/font_assets.h"

#include "app/core/path_text.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/text_painting.h"

#include <QDir>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QSet>

#include <system_error>

namespace lanternwick {

namespace {

Q_LOGGING_CATEGORY(lcFonts, "lanternwick.fonts")

bool isFontFile(const std::filesystem::path& path) {
  const QString ext = pathToQString(path.extension()).toLower();
  return ext == u".ttf" || ext == u".otf" || ext == u".woff" || ext == u".woff2";
}

}  // namespace

std::filesystem::path fontAssetFolder(const std::filesystem::path& assetFolder) {
  return assetFolder / "fonts";
}

FontAssetReport registerLanternwickFonts(const std::filesystem::path& fontFolder) {
  // Registered once per process: the database keeps every added file until the process ends.
  static QSet<QString> registered;

  FontAssetReport report;
  std::error_code ec;
  std::filesystem::directory_iterator it(fontFolder, ec);
  if (ec) {
    qCWarning(lcFonts) << "no font folder at" << pathToQString(fontFolder)
                       << "- using the system's fonts";
  } else {
    std::vector<std::filesystem::path> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && isFontFile(it->path())) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const QString path = QDir::cleanPath(pathToQString(file));
      if (registered.contains(path)) {
        report.loadedFiles << path;
        continue;
      }
      if (QFontDatabase::addApplicationFont(path) >= 0) {
        registered.insert(path);
        // Texts measured before were measured in the fonts standing in.
        forgetMeasuredTexts();
        report.loadedFiles << path;
      } else {
        report.failedFiles << path;
        qCWarning(lcFonts) << "could not load font" << path;
      }
    }
  }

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
