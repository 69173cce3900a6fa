#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace lanternwick {

// Runs one Windows PowerShell script. The Win32 runner is PowerShellProcessRunner; tests and the
// Linux console build use their own.
class PowerShellRunner {
 public:
  virtual ~PowerShellRunner() = default;
  // PowerShell's exit code, or -1 when it could not start or ran out of time (it is then
  // killed). `output` gets standard output and error, trailing CR/LF removed, capped near 1 MiB.
  virtual int run(const std::string& script, std::string& output) = 0;
};

// The runner with a real child process (Windows only).
class PowerShellProcessRunner : public PowerShellRunner {
 public:
  // `timeout` bounds the whole run, reading the output included. `program` replaces the
  // system's powershell.exe (tests start a stand-in).
  explicit PowerShellProcessRunner(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                   std::filesystem::path program = {})
      : timeout_(timeout), program_(std::move(program)) {}
  int run(const std::string& script, std::string& output) override;

  static constexpr std::size_t kOutputCap = 1048576;

 private:
  std::chrono::milliseconds timeout_;
  std::filesystem::path program_;
};

// Quotes a value for a PowerShell single-quoted string: single quotes (and the typographic
// ones PowerShell also treats as quotes) are doubled. Empty when the value holds a byte that
// cannot travel in the command line (a double quote or a control byte): the caller refuses it.
std::string powerShellQuoted(const std::string& value, bool& ok);

}  // namespace lanternwick
