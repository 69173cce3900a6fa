#pragma once

#include "app/features/helper_client/helper_service_state.h"
#include "app/features/system_settings/command_execution_exception.h"
#include "app/features/system_settings/os_settings_models.h"
#include "app/features/system_settings/windows_local_operation.h"
#include "app/platform/desktop_command_runner.h"
#include "app/platform/elevation_launch_result.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// The capture of one setting.
struct DetectedSetting {
  std::string rawValue = "MISSING";
  SettingState value = SettingState::unknown;
  std::optional<std::string> targetId;
  bool captured = false;

  static DetectedSetting notCaptured() { return {}; }
  friend bool operator==(const DetectedSetting&, const DetectedSetting&) = default;
};

using CaptureMap = std::map<std::string, DetectedSetting>;
using InterfaceValues = std::map<std::string, std::vector<NagleEntry>>;

// The one place where the catalogue's commands run: detect, validate captures, write with
// read-back and put back at once on failure, restore, and the machine questions (administrator
// rights, elevated relaunch, the helper service).
class WindowsCommandService {
 public:
  WindowsCommandService(DesktopCommandRunner& runner, std::string programPath = {});
  virtual ~WindowsCommandService() = default;

  virtual QCoro::Task<CaptureMap> detectSettings(std::vector<SettingRecommendation> rows);
  void validateCapture(const std::vector<SettingRecommendation>& rows,
                       const CaptureMap& capture) const;
  std::vector<SettingRecommendation> capturableRows(const std::vector<SettingRecommendation>& rows,
                                                    const CaptureMap& capture) const;
  virtual QCoro::Task<std::vector<std::string>> applyRecommendations(
      std::vector<SettingRecommendation> rows, CaptureMap capture);
  virtual QCoro::Task<void> restoreRecommendations(std::vector<SettingRecommendation> rows,
                                                   std::map<std::string, std::string> values,
                                                   InterfaceValues interfaces,
                                                   std::map<std::string, std::string> targetIds);

  virtual QCoro::Task<bool> hasAdminPrivileges();
  virtual QCoro::Task<ElevationLaunchResult> launchElevatedCopy();
  virtual QCoro::Task<HelperServiceState> helperServiceState();
  virtual QCoro::Task<ElevationLaunchResult> startHelperService();

  static constexpr std::chrono::seconds kCommandTimeout{15};
  // Adapter writes wait up to about 26 s for the adapter to come back; their limit is longer,
  // so a slow adapter is not always counted as failed and rolled back.
  static constexpr std::chrono::seconds kAdapterWriteTimeout{60};
  static constexpr std::chrono::seconds kAdminCheckTimeout{5};
  static constexpr std::chrono::seconds kElevationTimeout{120};

 private:
  QCoro::Task<DesktopCommandResult> runProcess(WindowsProcessSpec spec,
                                               std::chrono::milliseconds timeout);
  QCoro::Task<void> runChecked(WindowsProcessSpec spec, std::chrono::milliseconds timeout,
                               std::string code, std::string message,
                               std::optional<std::string> settingId);
  QCoro::Task<DetectedSetting> detectOne(SettingRecommendation row);
  QCoro::Task<void> detectWorker(std::vector<SettingRecommendation>* rows, std::size_t* next,
                                 CaptureMap* out);
  // The per-interface values read back after a write: each written interface that Windows still
  // lists must hold what was written, and at least one must be listed.
  QCoro::Task<void> verifyInterfaces(std::vector<NagleEntry> written);
  QCoro::Task<void> verifyValue(const WindowsLocalOperation* op, std::string expected,
                                std::optional<std::string> targetId);
  QCoro::Task<bool> alreadyAt(const WindowsLocalOperation* op, std::string value,
                              std::optional<std::string> targetId);
  QCoro::Task<bool> putBack(const WindowsLocalOperation* op, DetectedSetting capture);

  DesktopCommandRunner& runner_;
  std::string programPath_;
};

SettingState parseDetectOutput(const std::string& text);
DetectedSetting detectedFromLocalResult(const DesktopCommandResult& result);
// The per-interface capture as entries (a single object counts as a list of one); throws
// std::runtime_error "Invalid interface capture" when an element is not {"id","ack","nodelay"}.
std::vector<NagleEntry> nagleEntriesOf(const std::string& rawValue);

std::vector<std::string> failureSettingIds(const std::exception& error);
std::string operationErrorCode(const std::exception& error);
std::string classifyOperationError(const std::string& text);
std::vector<std::string> failureCauseCodes(const std::exception& error);
// None for no failures or when one is not a CommandExecutionException.
std::optional<CommandExecutionException> combineRestoreFailures(
    const std::vector<std::exception_ptr>& failures, const std::string& message);

}  // namespace lanternwick
