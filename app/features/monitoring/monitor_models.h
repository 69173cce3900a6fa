#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/records/bufferbloat_grade.h"
#include "app/records/connection_test_models.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

enum class MonitorAlertKind {
  latencyDegraded,
  bufferbloatRegressed,
  throughputDropped,
  packetLoss,
  connectionUnreachable
};
enum class MonitorAlertState { degraded, recovered };

std::string monitorAlertKindName(MonitorAlertKind kind);
std::optional<MonitorAlertKind> monitorAlertKindFromName(const std::string& name);
std::string monitorAlertLabel(MonitorAlertKind kind);
std::string monitorAlertStateName(MonitorAlertState state);

struct MonitorAlert {
  MonitorAlertKind kind = MonitorAlertKind::latencyDegraded;
  MonitorAlertState state = MonitorAlertState::degraded;
  DateTime at;
  std::string message;
  double value = 0;
  double baselineValue = 0;

  std::string toString() const;
};

// The median (mean of the two middle values for an even count; 0 when empty) and the 95th
// percentile (the value at the index nearest (n - 1) x 0.95).
double medianOrZero(std::vector<double> values);
double percentileOf(std::vector<double> values);

struct ConnectionBaseline {
  double idleLatencyMs = 0;
  double latencyIncreaseMs = 0;
  double downloadMbps = 0;
  double packetLossPercent = 0;
  BufferbloatGrade bufferbloatGrade() const { return gradeBufferbloat(latencyIncreaseMs); }

  // None with fewer than 5 results (of the fingerprint's network when one is given).
  static std::optional<ConnectionBaseline> from(const std::vector<ConnectionTestResult>& results,
                                                const std::optional<std::string>& fingerprint);
};

enum class MonitorCheckOutcome { running, succeeded, failed, interrupted, skippedMetered };
std::string monitorCheckOutcomeName(MonitorCheckOutcome outcome);

struct MonitorCheckRecord {
  static constexpr std::size_t kMaxErrorLength = 300;
  DateTime startedAt;
  std::optional<DateTime> endedAt;
  MonitorCheckOutcome outcome = MonitorCheckOutcome::running;
  std::optional<std::int64_t> bytes;
  bool byteLimited = false;
  std::optional<std::string> error;

  MonitorCheckRecord finish(MonitorCheckOutcome outcome, DateTime endedAt,
                            std::optional<std::int64_t> bytes, bool byteLimited = false,
                            std::optional<std::string> error = std::nullopt) const;
  Json toJson() const;
  // None when the entry cannot be read (not an object, no valid "startedAt", a wrong type).
  static std::optional<MonitorCheckRecord> fromJson(const Json& value);
};

struct MonitorState {
  static constexpr std::size_t kMaxAttempts = 500;
  std::optional<DateTime> lastRunAt;
  std::vector<MonitorCheckRecord> attempts;
};

struct MonitorSchedule {
  std::chrono::hours interval{6};
  std::chrono::minutes minimumSpacing{15};
  static constexpr std::chrono::seconds kTickInterval{60};
  bool isDue(const DateTime& now, const std::optional<DateTime>& lastRunAt) const;
};

struct MonitorUsage {
  int checks = 0;
  int unfinished = 0;
  std::int64_t bytes = 0;
  static MonitorUsage forMonth(const std::vector<MonitorCheckRecord>& records, const DateTime& now);
};

// The scheduled checks of the last seven days that came to an end (succeeded or failed; a
// running, interrupted or metered-skipped one says nothing about the line) and how many of them
// got an answer from the test server.
struct MonitorReach {
  int checks = 0;
  int answered = 0;
  static MonitorReach forWeek(const std::vector<MonitorCheckRecord>& records, const DateTime& now);
  friend bool operator==(const MonitorReach&, const MonitorReach&) = default;
};

}  // namespace lanternwick
