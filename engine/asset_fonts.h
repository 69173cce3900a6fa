#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace lanternwick {

// The typefaces an application ships in its asset folder, added to the application's font
// database. The engine adds its project's fonts as it starts the application code (Engine::run),
// on a thread of their own while the module loads: reading each face's character map is most of
// the work of adding a font. The font database may be used from any thread.

// What adding a folder's fonts did; paths as QDir::cleanPath gives them.
struct FontFileRegistration {
  bool folderFound = false;
  QStringList added;
  QStringList skipped;  // the files given as already added
  QStringList failed;
};

// Adds every TrueType, OpenType or WOFF file of the folder (by extension), in name order, except
// those in `alreadyAdded` (cleaned paths). A missing or unreadable folder adds nothing and is not
// an error. Needs a QGuiApplication.
FontFileRegistration addFontFiles(const std::filesystem::path& folder,
                                  const QSet<QString>& alreadyAdded = {});

}  // namespace lanternwick
