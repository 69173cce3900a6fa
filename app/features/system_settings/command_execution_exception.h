#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanternwick {

// The failure of a system change, with an upper-case "ERR_" code and what the command said. A
// failure with causes stands for all of them. Its text is its message.
class CommandExecutionException : public std::runtime_error {
 public:
  CommandExecutionException(std::optional<std::string> settingId, std::string code,
                            std::string message, std::optional<std::string> command = {},
                            std::optional<int> exitCode = {},
                            std::optional<std::string> stdoutText = {},
                            std::optional<std::string> stderrText = {},
                            std::vector<CommandExecutionException> causes = {})
      : std::runtime_error(message),
        settingId(std::move(settingId)),
        code(std::move(code)),
        command(std::move(command)),
        exitCode(exitCode),
        stdoutText(std::move(stdoutText)),
        stderrText(std::move(stderrText)),
        causes(std::move(causes)) {}

  std::string message() const { return what(); }

  std::optional<std::string> settingId;
  std::string code;
  std::optional<std::string> command;
  std::optional<int> exitCode;
  std::optional<std::string> stdoutText;
  std::optional<std::string> stderrText;
  std::vector<CommandExecutionException> causes;
};

}  // namespace lanternwick
