#pragma once

#include "engine/asset_fonts.h"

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

// Registers every TrueType/OpenType/WOFF file of the folder with the application's font
// database; files already registered by this process are not registered again but count as
// loaded. A missing or unreadable folder registers nothing and is not an error.
// Needs a QGuiApplication.
FontAssetReport registerLanternwickFonts(const std::filesystem::path& fontFolder);

// The same report for fonts the engine already added from the folder as it started the
// application code (Engine::assetFonts), without reading the folder again; notes them as
// registered.
FontAssetReport adoptAddedFonts(const std::filesystem::path& fontFolder,
                                const FontFileRegistration& added);

}  // namespace lanternwick
