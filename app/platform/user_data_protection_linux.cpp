#include "app/platform/user_data_protection.h"

namespace lanternwick {

// No per-user encryption service here: the file is created readable by its owner alone.
std::optional<std::string> protectForCurrentUser(std::string_view plain) {
  return std::string(plain);
}

std::optional<std::string> unprotectForCurrentUser(std::string_view protectedBytes) {
  return std::string(protectedBytes);
}

}  // namespace lanternwick
