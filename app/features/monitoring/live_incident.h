#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// One live incident of the continuous ping; changes while it is open.
struct LiveIncident {
  static constexpr std::size_t kMaxEvents = 40;
  static constexpr std::size_t kMaxActivity = 3;

  std::string id;
  std::string target;
  std::string networkKey;
  std::string connectionKind = "unknown";
  DateTime startedAt;
  std::optional<double> baselineMs;
  std::optional<DateTime> lastBadAt;
  std::optional<DateTime> endedAt;
  std::optional<DateTime> notifiedAt;
  std::string level = "isolated";  // isolated < repeated < sustained < unresponsive
  std::optional<std::string> interruption;
  int samples = 0;
  int badSamples = 0;
  int failedProbes = 0;
  std::optional<double> peakMs;
  std::vector<Json> activity;
  std::vector<Json> events;  // {"at", "message"}

  std::string label() const;
  void log(const DateTime& at, std::string message);
  // The suggested checks, in the report's order; `nextChecks` words them in English.
  enum class Check { compareWired, pauseApps, otherDestination, loadedTest, gatewayUptime };
  std::vector<Check> nextCheckKinds() const;
  std::vector<std::string> nextChecks() const;
  std::string describe() const;
  // A snapshot's programs as the reports list them: "  <name>: [<endpoint>, ...]".
  static std::vector<std::string> snapshotAppLines(const Json& snapshot);

  Json toJson() const;
  // None when a required field is missing or of the wrong type.
  static std::optional<LiveIncident> fromJson(const Json& value);

  static int levelRank(const std::string& level);
  static std::string labelFor(const std::string& level, int failedProbes);
};

}  // namespace lanternwick
