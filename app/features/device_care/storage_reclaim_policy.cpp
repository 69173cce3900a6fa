/*
 * Decides whether a finding may be cleared and gives each refusal its text name. Category and path
 * are tested before the safety label, so a label alone does not open a folder to clearing.
 */
#include "app/features/device_care/storage_reclaim_policy.h"

#include <array>

namespace lanternwick {

namespace {

// In the order of ReclaimRefusal, since the enum value is the index; a new reason takes the same
// place in both.
constexpr std::array<std::string_view, 8> kRefusalNames = {
    "notReclaimable", "userData",   "systemManaged",     "moveInstead",
    "missing",        "unreadable", "notTheFolderShown", "tooDeep"};

}  // namespace

std::string_view reclaimRefusalName(ReclaimRefusal refusal) {
  return kRefusalNames.at(static_cast<std::size_t>(refusal));
}

std::optional<ReclaimRefusal> reclaimRefusalFor(const StorageFinding& finding,
                                                std::string_view home,
                                                const StoragePathRules& rules) {
  if (finding.category == StorageCategory::trash || !isReclaimablePath(finding.path, home, rules)) {
    return ReclaimRefusal::notReclaimable;
  }
  switch (finding.safety) {
    case ReclaimSafety::systemManaged:
      return ReclaimRefusal::systemManaged;
    case ReclaimSafety::safeToDelete:
      return std::nullopt;
    case ReclaimSafety::reviewFirst:
      return ReclaimRefusal::userData;
    case ReclaimSafety::relocatable:
      return ReclaimRefusal::moveInstead;
  }
  // Reached when the label matches none of the cases, so an unknown one refuses.
  return ReclaimRefusal::notReclaimable;
}

}  // namespace lanternwick
