#pragma once

#include "app/core/tolerant_json_reader.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// State of the upload of the newest result, shown under the result.
enum class ResultSyncStatus {
  idle,             // nothing sent since the start
  saving,           // an upload runs
  saved,            // the backend accepted the last result and gave it an id
  rejected,         // the backend answered with a status other than 200
  invalidResponse,  // status 200 without a usable id, or a body that is not JSON
  timeout,          // no complete answer in time
  offline,          // the connection failed
  unavailable,      // no backend address, no identity, or any other failure
};

// "idle", "saving", "saved", "rejected", "invalidResponse", "timeout", "offline", "unavailable".
std::string_view resultSyncStatusName(ResultSyncStatus status);

// Averages of one figure over the recent tests in a city.
struct CityMetricSummary {
  std::optional<double> avg;
  std::optional<double> median;

  friend bool operator==(const CityMetricSummary&, const CityMetricSummary&) = default;
};

// One provider in the city's ranking.
struct LocalIspAverage {
  std::int64_t rank = 0;
  std::string name = "Unknown ISP";
  std::int64_t testCount = 0;
  CityMetricSummary download;

  friend bool operator==(const LocalIspAverage&, const LocalIspAverage&) = default;
};

// The reply of "/api/city-stats".
struct CityStatsSnapshot {
  std::string city;
  bool hasData = false;
  std::int64_t testCount = 0;
  std::int64_t minimumSampleCount = 30;
  CityMetricSummary download;
  CityMetricSummary upload;
  CityMetricSummary latency;
  std::vector<LocalIspAverage> ispRankings;

  // Missing keys and nulls take their defaults; ranking rows that are not objects are skipped.
  // Throws CityStatsException when a value has the wrong kind.
  static CityStatsSnapshot fromJson(const Json& value);

  friend bool operator==(const CityStatsSnapshot&, const CityStatsSnapshot&) = default;
};

// A city fetch that the backend refused or answered with something unreadable.
class CityStatsException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lanternwick
