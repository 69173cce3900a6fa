#pragma once

#include "app/core/store_file.h"
#include "app/core/tolerant_json_reader.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

struct CpuPowerSetting {
  std::string name;
  std::string subgroup;
  std::string setting;
  int appliedValue = 0;
  int defaultValue = 0;
};

const std::vector<CpuPowerSetting>& cpuPowerSettings();

struct CpuPowerSnapshot {
  std::map<std::string, long long> values;
  bool isEmpty() const { return values.empty(); }
  Json toJson() const;
  static CpuPowerSnapshot fromJson(const Json& value);
};

struct PowerPlanInfo {
  std::string guid;
  std::string name;
  bool isActive = false;
  std::string text() const;
};

PowerPlanInfo parsePowerSchemeLine(const std::string& line, bool active);
std::optional<long long> parseAcSettingIndex(const std::string& output);

// Switches Windows to its fastest power plan and the processor and USB settings for a game, and
// puts back exactly what it switched. The user's own plan is remembered once, in a file, so a
// second switch or a restart never mistakes the gaming plan for the user's.
class PowerPlanService {
 public:
  PowerPlanService(DesktopCommandRunner& runner, std::filesystem::path folder);
  virtual ~PowerPlanService() = default;

  virtual QCoro::Task<void> enableGamingMode();
  virtual QCoro::Task<void> disableGamingMode();
  void adoptCpuSnapshot(const std::optional<Json>& snapshot);
  const std::optional<CpuPowerSnapshot>& cpuPowerSnapshot() const { return snapshot_; }
  const std::optional<std::string>& previousPlanGuid() const { return previousPlanGuid_; }

  QCoro::Task<PowerPlanInfo> getCurrentPlan();
  QCoro::Task<std::vector<PowerPlanInfo>> listAvailablePlans();
  QCoro::Task<void> switchToHighPerformance();
  QCoro::Task<void> applyCpuOptimizations();
  QCoro::Task<CpuPowerSnapshot> captureCpuSettings();
  QCoro::Task<std::optional<long long>> readCpuSetting(CpuPowerSetting setting);
  QCoro::Task<bool> restoreCpuDefaults();
  QCoro::Task<void> restoreOriginalPlan();

  static constexpr std::chrono::seconds kPowercfgTimeout{15};

 private:
  QCoro::Task<DesktopCommandResult> powercfg(std::vector<std::string> arguments);
  void saveRemembered() const;

  DesktopCommandRunner& runner_;
  // Written by the plan switches, one at a time.
  mutable StoreFile file_;
  std::optional<CpuPowerSnapshot> snapshot_;
  std::optional<std::string> previousPlanGuid_;
  bool planSwitched_ = false;
  bool cpuWritten_ = false;
};

}  // namespace lanternwick
