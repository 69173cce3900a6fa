#pragma once

#include "app/core/date_time.h"
#include "app/core/read_failure.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/connection_test/quick_stats.h"
#include "app/features/device_care/smart_care_models.h"
#include "app/features/device_care/storage_models.h"
#include "app/features/gaming/session_models.h"
#include "app/features/system_settings/os_settings_models.h"
#include "app/session/settings_table.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

enum class OperationType { optimize, restore };
enum class OperationResult { success, failure };

// The bare names, as the state file and the account's settings write them.
std::string_view operationTypeName(OperationType type);
std::string_view operationResultName(OperationResult result);
// The value of exactly that name; none for anything else (the comparison is exact).
std::optional<ProfileType> profileTypeFromName(std::string_view name);
// "ProfileType.gaming", "OperationType.restore", "OperationResult.success".
std::string profileTypeText(ProfileType type);
std::string operationTypeText(OperationType type);
std::string operationResultText(OperationResult result);

// One optimisation or restore in the controller's timeline.
struct OperationEvent {
  OperationType type = OperationType::optimize;
  OperationResult result = OperationResult::failure;
  DateTime startedAt;
  std::int64_t durationMs = 0;
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;
  std::optional<std::string> details;

  // All seven members, absent texts as null.
  Json toJson() const;
  // An unknown "type" reads as optimize and an unknown "result" as failure; `now` stands in for a
  // missing "startedAt". Throws RecordFormatError for a member of the wrong kind.
  static OperationEvent fromJson(const Json& value, DateTime now);

  friend bool operator==(const OperationEvent&, const OperationEvent&) = default;
};

// A before-and-after measurement of an optimisation.
struct BenchmarkResult {
  QuickStats baseline;
  QuickStats post;
  DateTime timestamp;
  ProfileType profile = ProfileType::gaming;

  Json toJson() const;
  static BenchmarkResult fromJson(const Json& value, DateTime now);

  friend bool operator==(const BenchmarkResult&, const BenchmarkResult&) = default;
};

// "app-state.json" could not be read or decoded; nothing of it is used.
class AppStateFormatError : public std::runtime_error {
 public:
  explicit AppStateFormatError(const std::string& what, ReadFailure why = ReadFailure::damaged)
      : std::runtime_error(what), failure_(why) {}
  // Unreadable or too large when the file could not be read, else damaged.
  ReadFailure failure() const { return failure_; }

 private:
  ReadFailure failure_;
};

// The decoded state file, one field per key. The three automatic switches are already filtered
// by "automaticChangesVersion". A record that another feature group owns (the
// processor power snapshot) are carried as its JSON object; its own reader interprets it.
// The last health scan and storage measurement are read with their own records; one that cannot
// be read is dropped alone. The user's settings are the rows of the settings table the state
// file keeps; the rows it does not keep are carried but not written.
struct PersistedAppState : Settings {
  // The version that gates the three automatic switches; always written.
  static constexpr int kAutomaticChangesVersion = 1;

  bool firstUseWarningAccepted = false;
  std::vector<std::string> customSettingIds;
  bool gamingModeEnabled = true;
  ProfileType selectedProfile = ProfileType::gaming;
  std::vector<QuickStatsSample> speedHistory;
  std::vector<OperationEvent> operationTimeline;
  std::optional<BenchmarkResult> lastBenchmark;
  // A report that cannot be read is dropped alone.
  std::vector<GamingSessionReport> sessionHistory;
  std::optional<Json> cpuPowerSnapshot;
  std::optional<SmartCareScanResult> lastSmartCareScan;
  std::optional<std::string> reportBrandName;
  std::optional<std::string> reportBrandLogoUrl;
  std::optional<StorageInsight> lastStorageInsight;
  // Keys of stored records that could not be read and were left out (never written back).
  std::vector<std::string> droppedRecords;
  std::string livePingTarget = "8.8.8.8";
  std::optional<std::string> pendingOptimizationReview;

  // The file's object, members in their fixed order; the conditional ones only when present.
  // "speedHistory" is always written empty.
  Json toJson() const;
  // Every member falls back to its default as the file format says. Throws AppStateFormatError
  // when the value is not an object or a member has a kind its row does not allow. `now` stands
  // in for missing times of nested records.
  static PersistedAppState fromJson(const Json& value, DateTime now);

  friend bool operator==(const PersistedAppState&, const PersistedAppState&) = default;
};

// The choices the state file and the account's settings accept for the two test settings.
bool isAllowedSpeedTestMaxConnections(std::int64_t value);
bool isAllowedSpeedTestDurationSeconds(std::int64_t value);
inline constexpr int kDefaultSpeedTestMaxConnections = 16;
inline constexpr int kDefaultSpeedTestDurationSeconds = 10;

}  // namespace lanternwick
