#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// An executable path that may go into a command or a registry value: not empty, no control
// characters, and none of the characters a Windows path cannot hold (" < > | ? *). A double
// quote in particular would end the quoted path of the Run value early.
bool isSafeExecutablePath(std::string_view path);

// `text` as a PowerShell single-quoted literal, the only quote character doubled ('' inside),
// so the text cannot end the literal and run as script. None when the text holds what cannot be
// quoted that way: control characters, a double quote (consumed on the way through
// powershell.exe's command line), or the typographic single quotes U+2018 to U+201B, which
// PowerShell also reads as quote characters.
std::optional<std::string> quotePowerShellLiteral(std::string_view text);

}  // namespace lanternwick
