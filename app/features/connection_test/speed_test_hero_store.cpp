/*
 * Keeps the experiment in one small JSON file. loadOrAssign() tries load() first, and draws and
 * saves only when nothing usable comes back. Both load() and save() ask filePath(), which runs the
 * folder lookup on each call until one fails; from then on load() gives nothing and save() does
 * nothing.
 */
#include "app/features/connection_test/speed_test_hero_store.h"

#include "app/core/store_file.h"

namespace lanternwick {
namespace {

constexpr std::size_t kHeroFileCap = 64 * 1024;

}  // namespace

SpeedTestHeroStore::SpeedTestHeroStore(FolderLookup lookup, FileOps& ops)
    : lookup_(std::move(lookup)), ops_(ops) {}

// An empty lookup, one that throws and one that answers nothing all count as the same failure.
std::optional<std::filesystem::path> SpeedTestHeroStore::filePath() {
  if (!available_) return std::nullopt;
  std::optional<std::filesystem::path> folder;
  try {
    if (lookup_) folder = lookup_();
  } catch (...) {
    folder.reset();
  }
  if (!folder) {
    available_ = false;
    return std::nullopt;
  }
  return *folder / kFileName;
}

std::optional<SpeedTestHeroExperiment> SpeedTestHeroStore::load() {
  const auto path = filePath();
  if (!path) return std::nullopt;
  const auto file = readStoreJsonObject(*path, kHeroFileCap);
  if (!file) return std::nullopt;

  const auto assignment = file->find("assignment");
  if (assignment == file->end() || !assignment->is_string()) return std::nullopt;
  const auto assigned = speedTestHeroArmFromFileName(assignment->get<std::string>());
  if (!assigned) return std::nullopt;

  SpeedTestHeroExperiment experiment{*assigned, std::nullopt};
  // An unknown name such as "dial" loses only the pick and keeps the assignment; a value that is
  // not text, such as 3, rejects the whole file.
  if (const auto chosen = file->find("chosen"); chosen != file->end() && !chosen->is_null()) {
    if (!chosen->is_string()) return std::nullopt;
    experiment.chosen = speedTestHeroArmFromFileName(chosen->get<std::string>());
  }
  return experiment;
}

void SpeedTestHeroStore::save(const SpeedTestHeroExperiment& experiment) {
  const auto path = filePath();
  if (!path) return;
  // A lost write only draws the arm again at the next start: the first start's draw (before the
  // first frame) does not wait for the device on the UI thread, a worker flushes it.
  StoreFile file(*path, {}, kHeroFileCap, ops_);
  if (file.writeBlocking(experiment.toJson().dump(), Durability::later)) file.startFlush();
}

// The draw is returned even if it could not be saved, so a later call may then draw a different
// arm.
SpeedTestHeroExperiment SpeedTestHeroStore::loadOrAssign() {
  if (auto stored = load()) return *stored;
  const auto drawn = SpeedTestHeroExperiment::assign();
  save(drawn);
  return drawn;
}

}  // namespace lanternwick
