/*
 * Builds the crash analysis request from a finished session and its evidence, and converts
 * requests and results to and from JSON. CrashAnalysisRequest::from copies the session's figures
 * and limits the event list, and toJson then writes the nested parts through their own converters.
 * Replies take the opposite way through CrashAnalysisResult::fromJson, which fills in defaults for
 * absent fields but throws CrashAnalysisShapeError for fields of the wrong type, so a caller gets
 * a complete result or none.
 */
#include "app/features/gaming/crash_analysis_models.h"

#include "app/core/bounded_text.h"

#include <array>
#include <cmath>

namespace lanternwick {

namespace {

// A name's position is its CrashCategory value: one function below indexes this list with the
// enum, another casts the index back. A category added or moved in the enum must be added or moved
// here at the same place, or names and values drift apart without an error.
constexpr std::array<std::string_view, 13> kCrashCategoryNames{
    "networkIsp", "networkWifi",    "networkDns",   "networkBandwidth", "networkServerSide",
    "systemGpu",  "systemRam",      "systemDriver", "systemOverheat",   "gameAntiCheat",
    "gameBug",    "gameCorruption", "unknown"};

// Absent and null both give the fallback; a value of another type, such as a number, throws, so a
// malformed reply is not mistaken for an incomplete one.
std::string crashResultText(const Json& object, const char* key, const char* fallback) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw CrashAnalysisShapeError(std::string(key) + " is not text");
  return it->get<std::string>();
}

// Absent and null give an empty list. Items beyond the line limit are dropped but still
// type-checked, so a number anywhere in the list rejects the whole reply.
std::vector<std::string> crashResultTexts(const Json& object, const char* key) {
  std::vector<std::string> out;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return out;
  if (!it->is_array()) throw CrashAnalysisShapeError(std::string(key) + " is not a list");
  for (const auto& item : *it) {
    if (!item.is_string()) throw CrashAnalysisShapeError(std::string(key) + " holds a non-text");
    // What the report can show: the first lines, each cut.
    if (out.size() < kCrashAnalysisMaxLines) {
      out.push_back(boundedDisplayText(item.get<std::string>(), kCrashAnalysisMaxTextChars));
    }
  }
  return out;
}

}  // namespace

std::string_view gameExitTypeName(GameExitType type) {
  switch (type) {
    case GameExitType::crash:
      return "crash";
    case GameExitType::disconnect:
      return "disconnect";
    case GameExitType::clean:
      break;
  }
  // Reached by clean, and also by a value outside the enum, so the function has a return on every
  // path.
  return "clean";
}

// An unknown fact is left out rather than written as null; with nothing known the result is an
// empty object.
Json SystemContext::toJson() const {
  Json json = Json::object();
  if (osVersion) json["osVersion"] = *osVersion;
  if (gpuDriver) json["gpuDriver"] = *gpuDriver;
  if (totalRamMb) json["totalRamMb"] = *totalRamMb;
  if (availableRamMb) json["availableRamMb"] = *availableRamMb;
  if (cpuName) json["cpuName"] = *cpuName;
  if (uptimeHours) json["uptimeHours"] = *uptimeHours;
  return json;
}

Json GameCrashLog::toJson() const {
  return Json{{"gameId", gameId},
              {"filePath", filePath},
              {"content", content},
              {"modifiedAt", formatIso8601(modifiedAt)}};
}

Json eventLogEntryToJson(const EventLogEntry& entry) {
  return Json{{"source", entry.source},
              {"eventId", entry.eventId},
              {"level", entry.level},
              {"timestamp", formatIso8601(entry.timestamp)},
              {"message", entry.message}};
}

// Events, crash log and context are taken by value and moved in, while the report is only read and
// its fields copied, so the request does not depend on the report's lifetime.
CrashAnalysisRequest CrashAnalysisRequest::from(const GamingSessionReport& report,
                                                GameExitType exitType,
                                                std::vector<EventLogEntry> events,
                                                std::optional<GameCrashLog> crashLog,
                                                SystemContext context) {
  CrashAnalysisRequest request;
  request.gameId = report.gameId;
  request.gameName = report.gameName;
  request.exitType = exitType;
  // The cast drops fractions of a second: a session of 59.9 seconds counts as 59.
  request.sessionDurationSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(report.duration()).count();
  request.networkTimeline = report.pingTimeline;
  request.avgLatencyMs = report.avgLatencyMs;
  request.p95LatencyMs = report.p95LatencyMs;
  request.avgJitterMs = report.avgJitterMs;
  request.packetLossPercent = report.totalPacketLossPercent;
  request.latencySpikeCount = report.latencySpikeCount;
  request.connectionGrade = report.connectionGrade;
  // Keeps the first 20 entries in the order they were collected: 25 become 20, and 7 stay 7. This
  // bounds the size of the request.
  if (events.size() > 20) events.resize(20);
  request.eventLogs = std::move(events);
  request.gameCrashLog = std::move(crashLog);
  request.systemContext = std::move(context);
  request.profileUsed = report.profileUsed;
  request.processesSuspended = report.processesSuspended;
  return request;
}

Json CrashAnalysisRequest::toJson() const {
  Json timeline = Json::array();
  for (const auto& point : networkTimeline) {
    timeline.push_back(Json{{"secondsFromStart", point.secondsFromStart},
                            {"latencyMs", point.latencyMs},
                            {"jitterMs", point.jitterMs},
                            {"packetLossPercent", point.packetLossPercent}});
  }
  Json events = Json::array();
  for (const auto& entry : eventLogs) events.push_back(eventLogEntryToJson(entry));
  // The key holds a list although at most one log exists: it has one element or none, and is
  // present either way.
  Json logs = Json::array();
  if (gameCrashLog) logs.push_back(gameCrashLog->toJson());
  Json json = Json::object();
  json["gameId"] = gameId;
  json["gameName"] = gameName;
  json["exitType"] = std::string(gameExitTypeName(exitType));
  json["sessionDurationSeconds"] = sessionDurationSeconds;
  json["networkTimeline"] = std::move(timeline);
  json["avgLatencyMs"] = avgLatencyMs;
  json["p95LatencyMs"] = p95LatencyMs;
  json["avgJitterMs"] = avgJitterMs;
  json["packetLossPercent"] = packetLossPercent;
  json["latencySpikeCount"] = latencySpikeCount;
  json["connectionGrade"] = connectionGrade;
  json["eventLogs"] = std::move(events);
  json["gameCrashLogs"] = std::move(logs);
  json["systemContext"] = systemContext.toJson();
  json["profileUsed"] = profileUsed;
  json["processesSuspended"] = processesSuspended;
  return json;
}

// The index is not range-checked, so the category must be one of the enum's named values.
std::string_view crashCategoryName(CrashCategory category) {
  return kCrashCategoryNames[static_cast<std::size_t>(category)];
}

// The match is exact and case-sensitive: "systemGpu" is found at index 5, while "SystemGpu" falls
// through to unknown. A category the backend adds later therefore shows as unknown instead of
// failing the reply.
CrashCategory crashCategoryFromName(std::string_view name) {
  for (std::size_t i = 0; i < kCrashCategoryNames.size(); ++i) {
    if (kCrashCategoryNames[i] == name) return static_cast<CrashCategory>(i);
  }
  return CrashCategory::unknown;
}

Json CrashAnalysisResult::toJson() const {
  Json json = Json::object();
  json["timestamp"] = formatIso8601(timestamp);
  json["rootCause"] = rootCause;
  json["category"] = std::string(crashCategoryName(category));
  json["confidence"] = confidence;
  json["evidence"] = evidence;
  json["recommendations"] = recommendations;
  // Left out when there is none, which fromJson reads back as no note.
  if (trendNote) json["trendNote"] = *trendNote;
  return json;
}

// Throws at the first field of the wrong type; the partly filled result is then discarded. An
// empty object is valid and gives root cause "Unknown", category unknown, confidence "low" and
// empty lists.
CrashAnalysisResult CrashAnalysisResult::fromJson(const Json& value, DateTime now) {
  if (!value.is_object()) throw CrashAnalysisShapeError("the analysis is not an object");
  CrashAnalysisResult result;
  const auto at = value.find("timestamp");
  if (at == value.end() || at->is_null()) {
    result.timestamp = now;
  } else {
    // A timestamp that is not text takes the same path as text that cannot be parsed: both leave
    // parsed empty and throw. Only an absent or null one is replaced by now.
    const auto parsed = at->is_string() ? parseIso8601(at->get<std::string>()) : std::nullopt;
    if (!parsed) throw CrashAnalysisShapeError("timestamp is not ISO-8601 text");
    result.timestamp = *parsed;
  }
  result.rootCause = boundedDisplayText(crashResultText(value, "rootCause", "Unknown"),
                                        kCrashAnalysisMaxTextChars);
  // An unfamiliar word becomes unknown, but a category that is not text still throws.
  result.category = crashCategoryFromName(crashResultText(value, "category", "unknown"));
  result.confidence = crashResultText(value, "confidence", "low");
  result.evidence = crashResultTexts(value, "evidence");
  result.recommendations = crashResultTexts(value, "recommendations");
  const auto note = value.find("trendNote");
  // Unlike the texts above, a missing note gets no default and stays unset, so it can be told
  // apart from an empty one.
  if (note != value.end() && !note->is_null()) {
    if (!note->is_string()) throw CrashAnalysisShapeError("trendNote is not text");
    result.trendNote = boundedDisplayText(note->get<std::string>(), kCrashAnalysisMaxTextChars);
  }
  return result;
}

}  // namespace lanternwick
