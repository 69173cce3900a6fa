#pragma once

#include "app/features/system_settings/macos_fix_models.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// An action is a one-shot command; a setting has a value that can be read and put back.
enum class MacosOperationKind { action, setting };

// One macOS setting the AI doctor may change: the commands that read, apply and put it back.
class MacosLocalOperation {
 public:
  MacosLocalOperation(std::string id, MacosOperationKind kind) : id_(std::move(id)), kind_(kind) {}
  virtual ~MacosLocalOperation() = default;

  const std::string& id() const { return id_; }
  MacosOperationKind kind() const { return kind_; }
  virtual std::optional<MacosProcessSpec> detect(const MacosNetworkTarget&) const {
    return std::nullopt;
  }
  virtual std::string parseDetect(const std::string& output) const;
  virtual std::vector<MacosProcessSpec> apply(const MacosNetworkTarget& target) const = 0;
  // Throws UnsafeMacosValue for a value that cannot go into a command.
  virtual std::vector<MacosProcessSpec> restore(const MacosNetworkTarget&,
                                                const std::string&) const {
    return {};
  }

 private:
  std::string id_;
  MacosOperationKind kind_;
};

// "macos-flush-dns", "macos-renew-dhcp", "macos-dns-servers", "macos-delayed-ack"; none for others.
const MacosLocalOperation* macosOperation(const std::string& id);
const std::vector<std::unique_ptr<MacosLocalOperation>>& macosOptimizerCatalog();
// The macOS settings the AI doctor may propose, in order.
const std::vector<std::string>& macosHostFixIds();
// [{"id", "state"}] of the macOS settings for the AI doctor.
Json buildMacosHostSettingsPayload(const std::map<std::string, std::string>& macosSettings);

// Reads a command with a 10-second limit: a non-zero exit fails with "Could not read macOS
// network settings."; the output with its trailing line feeds removed.
QCoro::Task<std::string> readMacosCommand(DesktopCommandRunner& runner, std::string executable,
                                          std::vector<std::string> arguments);

// The macOS settings commands. On any other system it resolves no target, refuses to apply or
// capture, and puts nothing back.
class MacosCommandService {
 public:
  MacosCommandService(DesktopCommandRunner& runner, bool onMacos);

  bool onMacos() const { return onMacos_; }
  QCoro::Task<std::map<std::string, std::string>> detectSettings();
  QCoro::Task<std::optional<MacosNetworkTarget>> resolveTarget(bool refresh);
  QCoro::Task<void> apply(std::string id);
  QCoro::Task<std::optional<std::string>> capture(std::string id);
  QCoro::Task<void> restore(std::string id, std::string value);
  // System writes are switched off in this release: every local fix fails with the beta message.
  QCoro::Task<void> runLocalFix(std::vector<MacosProcessSpec> specs);

 private:
  const MacosLocalOperation& refuseUnlessRunnable(const std::string& id) const;

  DesktopCommandRunner& runner_;
  bool onMacos_;
  std::optional<MacosNetworkTarget> target_;
};

}  // namespace lanternwick
