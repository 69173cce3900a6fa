#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// Binds bytes to the signed-in user where the platform offers that (the Windows data-protection
// API): another account, or a copy of the file on another machine, cannot read them. Elsewhere
// the bytes pass unchanged and the file's owner-only permissions protect them.
// None when the platform refuses (for unprotect: the bytes were not protected for this user).
std::optional<std::string> protectForCurrentUser(std::string_view plain);
std::optional<std::string> unprotectForCurrentUser(std::string_view protectedBytes);

}  // namespace lanternwick
