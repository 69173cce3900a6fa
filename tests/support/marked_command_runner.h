#pragma once

#include "app/platform/desktop_command_runner.h"
#include "scripted_command_runner.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick::test {

// Answers a command with the recorded output whose marker its command line holds, whatever the
// order the program asks in; any other command is a tool that is missing. Every command is
// recorded.
class MarkedCommandRunner final : public DesktopCommandRunner {
 public:
  using DesktopCommandRunner::run;

  void answer(std::string marker, std::string output) {
    answers_.emplace_back(std::move(marker), std::move(output));
  }

  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout) override {
    calls.push_back({executable, arguments, timeout});
    const std::string line = commandLine(calls.back());
    for (const auto& [marker, output] : answers_) {
      if (line.find(marker) != std::string::npos) co_return DesktopCommandResult{0, output, {}};
    }
    throw DesktopCommandUnavailable(executable);
  }

  int callsHolding(const std::string& text) const {
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(),
        [&](const RecordedCommand& c) { return commandLine(c).find(text) != std::string::npos; }));
  }

  std::vector<RecordedCommand> calls;

 private:
  static std::string commandLine(const RecordedCommand& command) {
    std::string line = command.executable;
    for (const auto& argument : command.arguments) line += " " + argument;
    return line;
  }

  std::vector<std::pair<std::string, std::string>> answers_;
};

}  // namespace lanternwick::test
