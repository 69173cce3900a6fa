#pragma once

#include "app/platform/desktop_command_runner.h"

#include <map>
#include <string>
#include <vector>

namespace lanternwick {

// Plays Windows for the bed: a few catalogue settings held as values, answered through the very
// commands the catalogue builds (read, write the recommended value, write a captured value back).
// Any other command is a tool this machine does not have. For the bed only.
class BedWindows final : public DesktopCommandRunner {
 public:
  // Setting id → its value now ("MISSING" for a value that is not there).
  explicit BedWindows(std::map<std::string, std::string> values);

  using DesktopCommandRunner::run;
  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout) override;

  const std::map<std::string, std::string>& values() const { return values_; }
  int writes() const { return writes_; }
  int unanswered() const { return unanswered_; }

 private:
  // What a known command does to one setting.
  struct Action {
    std::string settingId;
    enum class Kind { read, write } kind = Kind::read;
    std::string value;  // written
  };

  std::map<std::string, std::string> values_;
  std::vector<std::pair<DesktopCommandSpec, Action>> known_;
  int writes_ = 0;
  int unanswered_ = 0;
};

}  // namespace lanternwick
