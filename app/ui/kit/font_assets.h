#pragma once

#include <QStringList>

#include <filesystem>

namespace lanternwick {

// What registering the shipped fonts achieved. Text still draws when a family is missing: the
// styles fall back to the system's sans, mono or serif font.
struct FontAssetReport {
  QStringList loadedFiles;
  QStringList failedFiles;
  bool sansAvailable = false;
  bool monoAvailable = false;
  bool serifAvailable = false;

  bool complete() const { return sansAvailable && monoAvailable && serifAvailable; }
};

// The fonts' folder inside the engine's asset folder ("data/assets/fonts").
std::filesystem::path fontAssetFolder(const std::filesystem::path& assetFolder);

// Registers every TrueType/OpenType/WOFF file of the folder with the application's font
// database; files already registered by this process (or noted below) are not registered again
// but count as loaded. A missing or unreadable folder registers nothing and is not an error.
// Needs a QGuiApplication.
FontAssetReport registerLanternwickFonts(const std::filesystem::path& fontFolder);

// Notes files that were added to the font database elsewhere (the engine adds its asset
// folder's fonts as it starts the application code), so that they are not added again.
void noteAddedFonts(const QStringList& files);

}  // namespace lanternwick
