/*
 * Adds the font files that lie directly in one folder to Qt's application font database.
 * Candidates are first collected by extension and sorted, then each is skipped, added or recorded
 * as failed. One bad font therefore does not stop the rest.
 */
#include "engine/asset_fonts.h"

#include "app/core/path_text.h"

#include <QDir>
#include <QFontDatabase>

#include <algorithm>
#include <system_error>
#include <vector>

namespace lanternwick {

namespace {

bool isFontFile(const std::filesystem::path& path) {
  const QString ext = pathToQString(path.extension()).toLower();
  return ext == u".ttf" || ext == u".otf" || ext == u".woff" || ext == u".woff2";
}

}  // namespace

FontFileRegistration addFontFiles(const std::filesystem::path& folder,
                                  const QSet<QString>& alreadyAdded) {
  FontFileRegistration result;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return result;
  result.folderFound = true;
  std::vector<std::filesystem::path> files;
  // An error while advancing ends the listing, but the files collected so far are still added.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && isFontFile(it->path())) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting keeps the order of registration the same between runs.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const QString path = QDir::cleanPath(pathToQString(file));
    if (alreadyAdded.contains(path)) {
      result.skipped << path;
    } else if (QFontDatabase::addApplicationFont(path) >= 0) {
      result.added << path;
    } else {
      result.failed << path;
    }
  }
  return result;
}

}  // namespace lanternwick
