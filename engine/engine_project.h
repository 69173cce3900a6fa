#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lanternwick {

// What the engine is started from, all inside the program's project folder ("data"): the asset
// folder, the ICU data file (kept for fidelity: Qt brings its own Unicode data), the application
// code module, and the entry-point arguments handed on to the application code.
class EngineProject {
 public:
  static constexpr const char* kAssetFolderName = "assets";
  // The typefaces inside the asset folder.
  static constexpr const char* kFontFolderName = "fonts";
  static constexpr const char* kIcuDataFileName = "icudtl.dat";
#if defined(_WIN32)
  static constexpr const char* kApplicationCodeFileName = "app.dll";
#else
  static constexpr const char* kApplicationCodeFileName = "app.so";
#endif

  explicit EngineProject(const std::filesystem::path& projectFolder);

  const std::filesystem::path& assetFolder() const {
    return assetFolder_;
  }
  std::filesystem::path fontFolder() const {
    return assetFolder_ / kFontFolderName;
  }
  const std::filesystem::path& icuDataPath() const {
    return icuDataPath_;
  }
  const std::filesystem::path& applicationCodePath() const {
    return applicationCodePath_;
  }

  // The program's command-line arguments after its name, UTF-8, in order, unchanged.
  const std::vector<std::string>& entryPointArguments() const {
    return entryPointArguments_;
  }
  void setEntryPointArguments(std::vector<std::string> arguments) {
    entryPointArguments_ = std::move(arguments);
  }

 private:
  std::filesystem::path assetFolder_;
  std::filesystem::path icuDataPath_;
  std::filesystem::path applicationCodePath_;
  std::vector<std::string> entryPointArguments_;
};

}  // namespace lanternwick
