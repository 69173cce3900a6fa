#pragma once

#include "app/features/device_care/storage_models.h"
#include "app/features/device_care/storage_path_rules.h"

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// Why a finding may not be cleared.
// `notTheFolderShown`: the folder is reached through a link, or it was moved or replaced since
// it was listed. `tooDeep`: folders inside it are nested deeper than a clear walks.
enum class ReclaimRefusal {
  notReclaimable,
  userData,
  systemManaged,
  moveInstead,
  missing,
  unreadable,
  notTheFolderShown,
  tooDeep,
};
std::string_view reclaimRefusalName(ReclaimRefusal refusal);

// None when the finding may be cleared. The trash is never cleared here (see
// StorageInsight::safelyReclaimableBytes).
std::optional<ReclaimRefusal> reclaimRefusalFor(
    const StorageFinding& finding, std::string_view home,
    const StoragePathRules& rules = hostStoragePathRules());

}  // namespace lanternwick
