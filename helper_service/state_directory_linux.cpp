#include "helper_service/state_directory.h"

#include <cstdlib>

namespace lanternwick {

StateDirectory StateDirectory::forThisMachine() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return StateDirectory(state);
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::path(home) / ".local" / "state";
    std::filesystem::create_directories(p, ec);
    return StateDirectory(p);
  }
  return StateDirectory("/tmp");
}

}  // namespace lanternwick
