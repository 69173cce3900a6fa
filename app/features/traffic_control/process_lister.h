#pragma once

#include "app/core/serial_task_queue.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

struct RunningProcess {
  std::string name;  // without ".exe", as Windows' process list reports it
  std::int64_t pid = 0;
  friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};

// A process listing that did not come back: its users must not read it as "nothing running".
class ProcessListingFailed : public std::runtime_error {
 public:
  explicit ProcessListingFailed(const std::string& why)
      : std::runtime_error("The running programs could not be listed: " + why) {}
};

// Which processes run, and the command line of one, on the system the program runs on.
class ProcessLister {
 public:
  virtual ~ProcessLister() = default;
  // Whether the names are those of native Linux programs as well as Windows ones (a Windows
  // game run through Wine or Proton keeps its Windows name there).
  virtual bool listsLinuxPrograms() const { return false; }
  // Throws ProcessListingFailed when the list cannot be read.
  virtual QCoro::Task<std::vector<RunningProcess>> list() = 0;
  // None when it cannot be read (the process ended, or the system refused).
  virtual QCoro::Task<std::optional<std::string>> commandLineFor(std::int64_t pid) = 0;
};

// Windows: both run PowerShell through the injected runner, which kills it when its 10 s pass.
// Listings run one at a time: a poll that arrives while one runs waits for it instead of
// starting a second PowerShell.
class WindowsProcessLister : public ProcessLister {
 public:
  explicit WindowsProcessLister(DesktopCommandRunner& runner,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Throws ProcessListingFailed when PowerShell fails to start, exits non-zero or times out.
  QCoro::Task<std::vector<RunningProcess>> list() override;
  // None when it cannot be read (the process ended, or PowerShell failed).
  QCoro::Task<std::optional<std::string>> commandLineFor(std::int64_t pid) override;

  static std::vector<RunningProcess> parseCsv(std::string_view text);
  static std::vector<std::string> parseCsvLine(std::string_view line);

 private:
  QCoro::Task<std::vector<RunningProcess>> listNow();

  DesktopCommandRunner& runner_;
  std::chrono::milliseconds timeout_;
  SerialTaskQueue polls_;
};

}  // namespace lanternwick
