#pragma once

#include "app/features/device_care/storage_models.h"
#include "app/l10n/user_failure.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// Who may move a finding: its own application, this service, or nobody.
enum class RelocationPolicy { appManaged, symlinkSafe, unsupported };
RelocationPolicy relocationPolicyFor(const StorageFinding& finding);

enum class RelocationRefusal {
  notEligible,
  sourceMissing,
  targetMissing,
  targetOccupied,
  sameVolume,
  alreadyLinked,
  copyFailed,
  verifyFailed,
  linkFailed,
};
std::string_view relocationRefusalName(RelocationRefusal refusal);

struct RelocationOutcome {
  std::int64_t movedBytes = 0;
  std::optional<std::string> destination;
  std::optional<RelocationRefusal> refusal;
  std::string detail;  // the system's reason behind a refusal, when there is one
  // The move is done, but the result could not be saved or the view refreshed afterwards.
  std::optional<UserFailure> saveFailure;
};

// A mounted volume that can receive a folder.
struct ExternalVolume {
  std::string name;
  std::string path;
  std::optional<std::int64_t> freeBytes;
  bool writable = false;

  friend bool operator==(const ExternalVolume&, const ExternalVolume&) = default;
};

// Moves a folder to another volume and leaves a link in its place. The source is deleted only
// after every file was copied and checked against it by length and SHA-256; any failure before
// that removes the partial copy and leaves the source as it was. Folders holding links are not
// moved (a relative link would point elsewhere from the new place). The source is reached without
// following a link anywhere on its path, read and deleted relative to the folder opened then, and
// deleted only while its name still leads to that folder. Work runs on a worker thread.
class StorageRelocationService {
 public:
  // `volumesFolder`: where removable and extra volumes are mounted ("/Volumes" on macOS,
  // "/media/<user>" on Linux; none exists on Windows, so nothing is offered there).
  explicit StorageRelocationService(std::string volumesFolder);

  QCoro::Task<RelocationOutcome> relocate(StorageFinding finding, std::string targetPath) const;
  QCoro::Task<std::vector<ExternalVolume>> externalVolumes() const;

 private:
  std::string volumesFolder_;
};

}  // namespace lanternwick
