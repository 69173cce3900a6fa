#pragma once

#include "app/platform/desktop_command_runner.h"

namespace lanternwick {

// The runner of the real program: starts the process directly (no shell), reads both streams to
// their end, and kills the process when the time-out passes first. Holds no state; one shared
// instance serves every caller.
class ProcessDesktopCommandRunner final : public DesktopCommandRunner {
 public:
  using DesktopCommandRunner::run;
  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout) override;

  static ProcessDesktopCommandRunner& shared();
};

}  // namespace lanternwick
