#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

struct ConnectionTestResult;

// The headline figures of one result: what Home, the tray and the readiness score show.
struct QuickStats {
  double latencyMs = 0;
  double packetLossPercent = 0;
  double bandwidthMbps = 0;
  double uploadMbps = 0;
  double jitterMs = 0;
  double loadedLatencyDownMs = 0;
  double loadedLatencyUpMs = 0;
  std::optional<std::string> bufferbloatGrade;

  static QuickStats fromConnectionTest(const ConnectionTestResult& result);

  // Writes the figures into `object` as flat members, each key prefixed ("baseline" gives
  // "baselineLatencyMs"; an empty prefix gives "latencyMs"). The grade is null when absent.
  void writeFlat(Json& object, std::string_view prefix) const;
  // Reads the same members: a number missing or null is 0 and the grade absent; a number that is
  // not a number, or a grade that is not text, throws RecordFormatError.
  static QuickStats readFlat(const Json& object, std::string_view prefix);

  friend bool operator==(const QuickStats&, const QuickStats&) = default;
};

// One entry of the old in-file history ("speedHistory"), kept only to be moved into the history
// file once.
struct QuickStatsSample {
  DateTime timestamp;
  QuickStats stats;

  Json toJson() const;
  // `now` stands in for a missing or null "timestamp". Throws RecordFormatError as readFlat does,
  // and for a time that is not valid ISO-8601 text.
  static QuickStatsSample fromJson(const Json& value, DateTime now);

  friend bool operator==(const QuickStatsSample&, const QuickStatsSample&) = default;
};

// Shared by the records of the state file: a time member that may be missing or null (giving
// `fallback`) but must otherwise be valid ISO-8601 text.
DateTime readStateTime(const Json& object, const char* key, DateTime fallback);
// A text member that may be missing or null but must otherwise be text.
std::optional<std::string> readStateText(const Json& object, const char* key);
// A number member that may be missing or null (0) but must otherwise be a number.
double readStateNumber(const Json& object, const char* key);

}  // namespace lanternwick
