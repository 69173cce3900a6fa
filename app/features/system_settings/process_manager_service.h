#pragma once

#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <string>
#include <vector>

namespace lanternwick {

enum class SuspendTargetType { service, process };
enum class SuspendCategory { cloudSync, windowsUpdate, communication, gamePlatform, systemIndex };

struct SuspendableTarget {
  std::string id;
  std::string name;
  std::string description;
  SuspendTargetType type = SuspendTargetType::process;
  std::vector<std::string> names;
  SuspendCategory category = SuspendCategory::cloudSync;
};

const std::vector<SuspendableTarget>& suspendableTargets();
bool isProtectedProcessName(const std::string& name);

struct SuspensionRecord {
  SuspendableTarget target;
};

struct SuspensionState {
  bool active = false;
  std::vector<SuspensionRecord> records;
  std::vector<std::string> failures;
  std::size_t suspendedCount() const { return records.size(); }
};

// Stops the fixed catalogue of background programs and services that download or sync during a
// game, restarts the services afterwards (by itself after four hours at the latest).
// Programs are asked to close; only when the user confirmed on the screen that starts it may
// they be ended by force, which loses whatever work they hold unsaved.
class ProcessManagerService {
 public:
  explicit ProcessManagerService(DesktopCommandRunner& runner);
  virtual ~ProcessManagerService() = default;

  virtual QCoro::Task<SuspensionState> suspendAll(bool forceCloseConfirmed = false);
  virtual QCoro::Task<void> resumeAll();
  QCoro::Task<bool> isTargetRunning(SuspendableTarget target);

  const SuspensionState& state() const { return state_; }
  bool autoResumeArmed() const { return autoResume_.isActive(); }
  std::chrono::milliseconds autoResumeRemaining() const {
    return std::chrono::milliseconds(autoResume_.remainingTime());
  }

  static constexpr std::chrono::seconds kCommandTimeout{30};
  static constexpr std::chrono::seconds kAutoResumeDelay{14400};

 private:
  QCoro::Task<int> exitCodeOf(std::string executable, std::vector<std::string> arguments,
                              std::string* out = nullptr);

  DesktopCommandRunner& runner_;
  SuspensionState state_;
  QTimer autoResume_;
};

}  // namespace lanternwick
