/*
 * Turns stored test results and check records into what the connection monitor decides and shows:
 * the usual values of a line, whether a check is due, and the counts for the month and the week.
 * Check records also pass through here on their way to and from JSON, where a doubtful optional
 * detail is given up before the whole record is. The calculations keep no state and take the
 * current time as an argument.
 */
#include "app/features/monitoring/monitor_models.h"

#include "app/core/json_fields.h"
#include "app/core/rounding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace lanternwick {

namespace {

// Indexed by the enum's value, and searched the other way by monitorAlertKindFromName. A new kind
// needs its entry at the same position here and in the labels below.
constexpr std::array<const char*, 5> kMonitorKindNames{"latencyDegraded", "bufferbloatRegressed",
                                                       "throughputDropped", "packetLoss",
                                                       "connectionUnreachable"};
constexpr std::array<const char*, 5> kMonitorKindLabels{
    "Latency increased", "Lag under load increased", "Speed dropped", "Packet loss detected",
    "Connection unreachable"};
// In the order of MonitorCheckOutcome. These words are written to the stored records, so changing
// one makes older records read as interrupted.
constexpr std::array<const char*, 5> kMonitorOutcomeNames{"running", "succeeded", "failed",
                                                          "interrupted", "skippedMetered"};

std::string monitorNumberText(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// The first instant of the local month of `t`, shifted by `monthsAhead`.
std::chrono::system_clock::time_point monitorMonthStart(std::chrono::system_clock::time_point t,
                                                        int monthsAhead) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_mday = 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // mktime brings an out-of-range month back into the calendar: December is 11, one month ahead is
  // 12, and that becomes January of the next year.
  local.tm_mon += monthsAhead;
  // Lets mktime work out daylight saving for the first of the month, which can differ from that of
  // `t`.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

std::string monitorAlertKindName(MonitorAlertKind kind) {
  return kMonitorKindNames[static_cast<std::size_t>(kind)];
}

std::optional<MonitorAlertKind> monitorAlertKindFromName(const std::string& name) {
  for (std::size_t i = 0; i < kMonitorKindNames.size(); ++i) {
    if (name == kMonitorKindNames[i]) return static_cast<MonitorAlertKind>(i);
  }
  return std::nullopt;
}

std::string monitorAlertLabel(MonitorAlertKind kind) {
  return kMonitorKindLabels[static_cast<std::size_t>(kind)];
}

std::string monitorAlertStateName(MonitorAlertState state) {
  return state == MonitorAlertState::degraded ? "degraded" : "recovered";
}

std::string MonitorAlert::toString() const {
  return "MonitorAlert(" + monitorAlertKindName(kind) + ", " + monitorAlertStateName(state) + ", " +
         monitorNumberText(value) + " vs " + monitorNumberText(baselineValue) + ")";
}

// Takes its own copy because it sorts. For 4, 1, 3, 2 the middle values are 2 and 3, which gives
// 2.5.
double medianOrZero(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentileOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With 20 values 19 x 0.95 = 18.05 picks index 18, the second largest. With 5 values 3.8 rounds
  // to index 4, the largest, so in small sets one outlier decides the result.
  const auto index = static_cast<std::size_t>(
      roundHalfAwayFromZero(static_cast<double>(values.size() - 1) * 0.95));
  return values[std::min(index, values.size() - 1)];
}

std::optional<ConnectionBaseline> ConnectionBaseline::from(
    const std::vector<ConnectionTestResult>& results,
    const std::optional<std::string>& fingerprint) {
  // Pointers into `results`, which spare copying and are used only within this call.
  std::vector<const ConnectionTestResult*> kept;
  for (const auto& result : results) {
    // An empty fingerprint filters nothing, just like a missing one. When there is one to match, a
    // result without a fingerprint compares as empty and is left out.
    if (fingerprint && !fingerprint->empty() &&
        result.context.networkFingerprint.value_or("") != *fingerprint) {
      continue;
    }
    kept.push_back(&result);
  }
  if (kept.size() < 5) return std::nullopt;
  // Keeps the last 30 in the order given, so the caller must pass the results oldest first for the
  // baseline to follow the recent state of the line.
  if (kept.size() > 30) kept.erase(kept.begin(), kept.end() - 30);
  std::vector<double> idle, increase, download, loss;
  for (const auto* result : kept) {
    idle.push_back(result->idleLatencyMs);
    increase.push_back(result->latencyIncreaseMs());
    // A run stopped by its byte limit does not count towards the usual speed. When every kept run
    // was limited the list is empty and downloadMbps is 0, which then means no figure and not a
    // dead line.
    if (!result->byteLimited) download.push_back(result->downloadMbps);
    loss.push_back(result->packetLossPercent);
  }
  return ConnectionBaseline{medianOrZero(idle), medianOrZero(increase), medianOrZero(download),
                            medianOrZero(loss)};
}

std::string monitorCheckOutcomeName(MonitorCheckOutcome outcome) {
  return kMonitorOutcomeNames[static_cast<std::size_t>(outcome)];
}

// Builds a new record and leaves this one as it was. Only startedAt is carried over; everything
// else comes from the arguments, so bytes already noted here are lost unless they are passed
// again.
MonitorCheckRecord MonitorCheckRecord::finish(MonitorCheckOutcome newOutcome, DateTime end,
                                              std::optional<std::int64_t> newBytes, bool limited,
                                              std::optional<std::string> newError) const {
  MonitorCheckRecord record;
  record.startedAt = startedAt;
  record.endedAt = end;
  record.outcome = newOutcome;
  record.bytes = newBytes;
  record.byteLimited = limited;
  if (newError && newError->size() > kMaxErrorLength) newError->resize(kMaxErrorLength);
  record.error = std::move(newError);
  return record;
}

Json MonitorCheckRecord::toJson() const {
  Json json = Json::object();
  json["startedAt"] = formatIso8601(startedAt.toLocal());
  if (endedAt) json["endedAt"] = formatIso8601(endedAt->toLocal());
  json["outcome"] = monitorCheckOutcomeName(outcome);
  if (bytes) json["bytes"] = *bytes;
  // Written only when true, since fromJson reads a missing member as false. The optional fields
  // are likewise left out when they have no value.
  if (byteLimited) json["byteLimited"] = true;
  if (error) json["error"] = *error;
  return json;
}

std::optional<MonitorCheckRecord> MonitorCheckRecord::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* started = json_fields::present(value, "startedAt");
  if (started == nullptr || !started->is_string()) return std::nullopt;
  const auto startedAt = parseIso8601(started->get<std::string>());
  if (!startedAt) return std::nullopt;
  const Json* bytes = json_fields::present(value, "bytes");
  const Json* error = json_fields::present(value, "error");
  // A wrong type in either of these rejects the whole record, whereas an end time that does not
  // parse or an unknown outcome only loses that detail.
  if ((bytes != nullptr && !bytes->is_number()) || (error != nullptr && !error->is_string())) {
    return std::nullopt;
  }
  MonitorCheckRecord record;
  record.startedAt = startedAt->toLocal();
  if (const auto ended = json_fields::optString(value, "endedAt")) {
    if (const auto parsed = parseIso8601(*ended)) record.endedAt = parsed->toLocal();
  }
  // Stands when the outcome is missing or its name is unknown, so such a record is not taken for a
  // success or for a check still running.
  record.outcome = MonitorCheckOutcome::interrupted;
  if (const auto name = json_fields::optString(value, "outcome")) {
    for (std::size_t i = 0; i < kMonitorOutcomeNames.size(); ++i) {
      if (*name == kMonitorOutcomeNames[i]) record.outcome = static_cast<MonitorCheckOutcome>(i);
    }
  }
  if (bytes != nullptr) {
    const double number = bytes->get<double>();
    // Casting a double outside the range of int64 is undefined, and the bound lies just under its
    // maximum of about 9.22e18. A number beyond it leaves the record without bytes.
    if (std::isfinite(number) && std::fabs(number) < 9.0e18) {
      record.bytes = static_cast<std::int64_t>(number);
    }
  }
  record.byteLimited = value.contains("byteLimited") && value["byteLimited"].is_boolean() &&
                       value["byteLimited"].get<bool>();
  if (error != nullptr) {
    std::string text = error->get<std::string>();
    if (text.size() > kMaxErrorLength) text.resize(kMaxErrorLength);
    record.error = std::move(text);
  }
  return record;
}

bool MonitorSchedule::isDue(const DateTime& now, const std::optional<DateTime>& lastRunAt) const {
  // A last run in the future means that the clock was set back. Waiting for it to catch up could
  // hold checks off for a long time, so one is due at once.
  if (!lastRunAt || *lastRunAt > now) return true;
  const auto since = now.instant - lastRunAt->instant;
  // Both limits must have passed. With the default 6 hours the 15 minutes change nothing; with an
  // interval of 0 hours they still keep checks apart.
  return since >= minimumSpacing && since >= interval;
}

MonitorUsage MonitorUsage::forMonth(const std::vector<MonitorCheckRecord>& records,
                                    const DateTime& now) {
  const auto nowPoint =
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(now.instant);
  const auto from = monitorMonthStart(nowPoint, 0);
  const auto until = monitorMonthStart(nowPoint, 1);
  MonitorUsage usage;
  for (const auto& record : records) {
    // The start belongs to the month and the end does not, so a check at midnight on the first
    // counts in the new month alone.
    if (record.startedAt.instant < from || !(record.startedAt.instant < until)) continue;
    if (record.outcome == MonitorCheckOutcome::skippedMetered) continue;
    ++usage.checks;
    // A check still running counts among the checks, but not as unfinished.
    if (record.outcome == MonitorCheckOutcome::failed ||
        record.outcome == MonitorCheckOutcome::interrupted) {
      ++usage.unfinished;
    }
    usage.bytes += record.bytes.value_or(0);
  }
  return usage;
}

MonitorReach MonitorReach::forWeek(const std::vector<MonitorCheckRecord>& records,
                                   const DateTime& now) {
  const auto cutoff = now.instant - std::chrono::hours(24 * 7);
  MonitorReach reach;
  for (const auto& record : records) {
    // The window leaves out a check exactly seven days old and takes in one at this instant.
    // Records dated in the future, as after a clock change, are ignored.
    if (!(cutoff < record.startedAt.instant) || now.instant < record.startedAt.instant) continue;
    // Three succeeded, one failed and one interrupted check give 4 checks, of which 3 were
    // answered.
    if (record.outcome == MonitorCheckOutcome::succeeded) {
      ++reach.checks;
      ++reach.answered;
    } else if (record.outcome == MonitorCheckOutcome::failed) {
      ++reach.checks;
    }
  }
  return reach;
}

}  // namespace lanternwick
