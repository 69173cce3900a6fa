/*
 * Prepares the parent level before the one inside it, and the first refusal ends the walk with
 * that level's path and reason.
 */
#include "helper_service/state_directory.h"

namespace lanternwick {

std::filesystem::path StateDirectory::path(std::string* why) const {
  const std::filesystem::path top = programData_ / "Lanternwick";
  for (const auto& level : {top, top / "helper"}) {
    const std::string refusal = prepareLevel(level);
    if (!refusal.empty()) {
      if (why) *why = level.string() + ": " + refusal;
      return {};
    }
  }
  return top / "helper";
}

}  // namespace lanternwick
