/*
 * Derives the project's paths by joining fixed names to its folder, without checking that anything
 * exists.
 */
#include "engine/engine_project.h"

namespace lanternwick {

EngineProject::EngineProject(const std::filesystem::path& projectFolder)
    : assetFolder_(projectFolder / kAssetFolderName),
      icuDataPath_(projectFolder / kIcuDataFileName),
      applicationCodePath_(projectFolder / kApplicationCodeFileName) {}

}  // namespace lanternwick
