#pragma once

#include <QCoroTask>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanternwick {

// One operating-system command: a program (looked up on the search path, or a full path) and
// its arguments, each handed to the program as one argument, never through a shell.
struct DesktopCommandSpec {
  std::string executable;
  std::vector<std::string> arguments;

  friend bool operator==(const DesktopCommandSpec&, const DesktopCommandSpec&) = default;
};

struct DesktopCommandResult {
  int exitCode = 0;
  std::string stdoutText;
  std::string stderrText;
};

// The program could not be started (not installed, not on the search path, not executable).
class DesktopCommandUnavailable : public std::runtime_error {
 public:
  explicit DesktopCommandUnavailable(std::string executable)
      : std::runtime_error("Required command is unavailable: " + executable),
        executable_(std::move(executable)) {}
  const std::string& executable() const { return executable_; }

 private:
  std::string executable_;
};

// The command outlived its time-out and was killed; no partial output is kept.
class DesktopCommandTimeout : public std::runtime_error {
 public:
  DesktopCommandTimeout(const std::string& executable, std::chrono::milliseconds timeout)
      : std::runtime_error("Command timed out after " + std::to_string(timeout.count()) +
                           " ms: " + executable) {}
};

// Runs one command. A non-zero exit code is not an error: callers decide what it means.
class DesktopCommandRunner {
 public:
  virtual ~DesktopCommandRunner() = default;
  virtual QCoro::Task<DesktopCommandResult> run(std::string executable,
                                                std::vector<std::string> arguments,
                                                std::chrono::milliseconds timeout) = 0;
  QCoro::Task<DesktopCommandResult> run(DesktopCommandSpec spec,
                                        std::chrono::milliseconds timeout) {
    return run(std::move(spec.executable), std::move(spec.arguments), timeout);
  }
};

}  // namespace lanternwick
