#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/gaming/session_models.h"
#include "app/features/monitoring/windows_network_event_service.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// How a game's process ended. The crash check answers only clean or crash; a disconnect is
// accepted where an exit type is read.
enum class GameExitType { clean, crash, disconnect };
std::string_view gameExitTypeName(GameExitType type);

// A short description of the computer; every field may be unknown.
struct SystemContext {
  std::optional<std::string> osVersion;
  std::optional<std::string> gpuDriver;
  std::optional<int> totalRamMb;
  std::optional<int> availableRamMb;
  std::optional<std::string> cpuName;
  std::optional<double> uptimeHours;

  // Only the fields that are set: {} when nothing is known.
  Json toJson() const;
  friend bool operator==(const SystemContext&, const SystemContext&) = default;
};

// The newest log file of a game, its last 5000 characters.
struct GameCrashLog {
  std::string gameId;
  std::string filePath;
  std::string content;
  DateTime modifiedAt;
  Json toJson() const;
};

Json eventLogEntryToJson(const EventLogEntry& entry);

// The network figures of a session with the crash evidence, as the backend reads them.
struct CrashAnalysisRequest {
  std::string gameId;
  std::string gameName;
  GameExitType exitType = GameExitType::clean;
  std::int64_t sessionDurationSeconds = 0;
  std::vector<SessionPingSnapshot> networkTimeline;
  double avgLatencyMs = 0;
  double p95LatencyMs = 0;
  double avgJitterMs = 0;
  double packetLossPercent = 0;
  int latencySpikeCount = 0;
  std::string connectionGrade;
  std::vector<EventLogEntry> eventLogs;  // newest first, at most 20
  std::optional<GameCrashLog> gameCrashLog;
  SystemContext systemContext;
  std::string profileUsed;
  int processesSuspended = 0;

  static CrashAnalysisRequest from(const GamingSessionReport& report, GameExitType exitType,
                                   std::vector<EventLogEntry> events,
                                   std::optional<GameCrashLog> crashLog, SystemContext context);
  Json toJson() const;
};

enum class CrashCategory {
  networkIsp,
  networkWifi,
  networkDns,
  networkBandwidth,
  networkServerSide,
  systemGpu,
  systemRam,
  systemDriver,
  systemOverheat,
  gameAntiCheat,
  gameBug,
  gameCorruption,
  unknown,
};
std::string_view crashCategoryName(CrashCategory category);
// The category of exactly this name (letter case counts), else unknown.
CrashCategory crashCategoryFromName(std::string_view name);

// A reply of the wrong shape: text where a list belongs, a time that is not ISO-8601 text.
class CrashAnalysisShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a crash report shows of the backend's analysis: the first lines of each list, and every
// text cut to this many characters when it is read.
inline constexpr std::size_t kCrashAnalysisMaxLines = 12;
inline constexpr std::size_t kCrashAnalysisMaxTextChars = 400;

struct CrashAnalysisResult {
  DateTime timestamp;
  std::string rootCause = "Unknown";
  CrashCategory category = CrashCategory::unknown;
  std::string confidence = "low";
  std::vector<std::string> evidence;
  std::vector<std::string> recommendations;
  std::optional<std::string> trendNote;

  Json toJson() const;
  // Missing keys take their defaults (`now` for the time); a value of the wrong type throws
  // CrashAnalysisShapeError.
  static CrashAnalysisResult fromJson(const Json& value, DateTime now);
};

}  // namespace lanternwick
