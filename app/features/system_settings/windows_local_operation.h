#pragma once

#include "app/platform/desktop_command_runner.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// One command that reads or writes a Windows setting; building it never runs anything.
using WindowsProcessSpec = DesktopCommandSpec;

// A value or target that may not go into a command (a damaged or edited capture). Raised while
// building, before anything runs.
class InvalidRestoreValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The per-interface values of the Nagle setting for one network interface.
struct NagleEntry {
  std::string id;
  std::string ack = "MISSING";
  std::string nodelay = "MISSING";

  friend bool operator==(const NagleEntry&, const NagleEntry&) = default;
};

// Builds the commands of one catalogue setting: read the current value (detect), write the
// recommended value (apply), and write a captured value back (restore). Every value a restore
// places into a command is validated first.
class WindowsLocalOperation {
 public:
  explicit WindowsLocalOperation(std::string id) : id_(std::move(id)) {}
  virtual ~WindowsLocalOperation() = default;

  const std::string& id() const { return id_; }

  virtual WindowsProcessSpec detect(const std::optional<std::string>& targetId = {}) const = 0;
  virtual WindowsProcessSpec apply(const std::optional<std::string>& targetId = {}) const = 0;
  virtual WindowsProcessSpec restore(const std::string& value,
                                     const std::optional<std::string>& targetId = {}) const = 0;

  // Only the two registry settings can put a missing value back, by removing it.
  virtual bool restoresMissingValue() const { return false; }
  // The write commands wait for the adapter to come back after its driver restarts, up to
  // about 26 s: they need a longer time-out than the other commands.
  virtual bool restartsAdapter() const { return false; }

 private:
  std::string id_;
};

class WindowsNagleOperation final : public WindowsLocalOperation {
 public:
  WindowsNagleOperation() : WindowsLocalOperation("win-registry-nagle") {}
  WindowsProcessSpec detect(const std::optional<std::string>& targetId = {}) const override;
  WindowsProcessSpec apply(const std::optional<std::string>& targetId = {}) const override;
  WindowsProcessSpec restore(const std::string& value,
                             const std::optional<std::string>& targetId = {}) const override;
  // Writes each interface's captured values back and reads them again; one interface that
  // fails does not stop the others, and the command fails with all their messages at the end.
  WindowsProcessSpec restoreEntries(const std::vector<NagleEntry>& entries) const;
};

// The local operation of a setting id; null for ids that cannot be written ("win-metered" and
// ids outside the catalogue).
const WindowsLocalOperation* windowsLocalOperation(std::string_view id);
const WindowsNagleOperation& windowsNagleOperation();

// The building blocks, exposed for the tests and the command service.
WindowsProcessSpec powerShellWrapped(const std::string& script);
std::string requireNumericValue(const std::string& id, const std::string& value);
std::string requireTargetId(const std::optional<std::string>& targetId);
void requireNagleEntry(const NagleEntry& entry);

}  // namespace lanternwick
