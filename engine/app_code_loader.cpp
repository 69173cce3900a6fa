/*
 * Turns a module path into a running application in two steps. The first finds the file, loads it
 * and looks up the exported function, with a different AppCodeError kind for each stage that
 * fails. The second hands that function the engine's handle and turns a failure status into an
 * exception. Engine::run collects the font results between the two.
 */
#include "engine/app_code_loader.h"

#include "app/core/path_text.h"
#include "engine/app_code_error.h"
#include "engine/engine.h"

#include <QFileInfo>
#include <QLibrary>
#include <QString>

namespace lanternwick {

namespace {

std::string shown(const std::filesystem::path& path) {
  return pathToUtf8(path);
}

}  // namespace

LanternwickAppMain AppCodeLoader::resolveEntryPoint(const std::filesystem::path& modulePath) {
  const QString fileName = pathToQString(modulePath);
  // Tested before loading so that a missing file is told apart from one that will not load. A
  // folder at this path also counts as missing.
  if (!QFileInfo(fileName).isFile()) {
    throw AppCodeError(AppCodeError::Kind::MissingFile,
                       "Application code not found: " + shown(modulePath));
  }
  // Never unloaded: QLibrary's destructor leaves the module in place.
  QLibrary library(QFileInfo(fileName).absoluteFilePath());
  if (!library.load()) {
    throw AppCodeError(AppCodeError::Kind::NotLoadable,
                       "Application code could not be loaded: " + shown(modulePath) + ": " +
                           library.errorString().toStdString());
  }
  const auto entry =
      reinterpret_cast<LanternwickAppMain>(library.resolve(LANTERNWICK_APP_ENTRY_POINT));
  // A null result means the symbol is not exported. The cast cannot check the signature, so the
  // module must define the function exactly as app_entry.h declares it.
  if (entry == nullptr) {
    throw AppCodeError(AppCodeError::Kind::MissingEntryPoint,
                       "Application code has no entry point \"" LANTERNWICK_APP_ENTRY_POINT "\": " +
                           shown(modulePath));
  }
  return entry;
}

void AppCodeLoader::callEntryPoint(LanternwickAppMain entry,
                                   const std::filesystem::path& modulePath, Engine& engine) {
  const int status = entry(engine.handle());
  if (status != LANTERNWICK_APP_STARTED) {
    throw AppCodeError(AppCodeError::Kind::StartFailed,
                       "Application code failed to start (status " + std::to_string(status) +
                           "): " + shown(modulePath));
  }
}

}  // namespace lanternwick
