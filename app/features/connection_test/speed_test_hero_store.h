#pragma once

#include "app/core/file_ops.h"
#include "app/features/connection_test/speed_test_hero_experiment.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace lanternwick {

// This installation's arm of the speed-test hero experiment, in
// "speed_test_hero_experiment.json". The file is tiny and replaced atomically before the call
// returns; a lost write only means the arm is drawn again at a later start, so nothing here ever
// reports a failure.
class SpeedTestHeroStore {
 public:
  static constexpr const char* kFileName = "speed_test_hero_experiment.json";

  // Answers the application-support folder, or none when it cannot be found. After one failed
  // lookup the store stays unavailable for the rest of the process.
  using FolderLookup = std::function<std::optional<std::filesystem::path>()>;

  explicit SpeedTestHeroStore(FolderLookup lookup, FileOps& ops = platformFileOps());

  std::optional<SpeedTestHeroExperiment> load();
  void save(const SpeedTestHeroExperiment& experiment);
  // The stored experiment, or a new draw that is saved at once.
  SpeedTestHeroExperiment loadOrAssign();

  bool available() const { return available_; }

 private:
  std::optional<std::filesystem::path> filePath();

  FolderLookup lookup_;
  FileOps& ops_;
  bool available_ = true;
};

}  // namespace lanternwick
