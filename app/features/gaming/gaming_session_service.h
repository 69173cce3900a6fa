#pragma once

#include "app/core/clock.h"
#include "app/features/gaming/session_models.h"
#include "app/features/monitoring/ping_monitor_service.h"

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// Records the ping monitor's points while a game runs and turns them into a graded report when
// it ends. One session at a time; nothing is persisted here.
class GamingSessionService {
 public:
  explicit GamingSessionService(const Clock& clock);

  // Starts a new recording; one that was running is replaced.
  void startSession(std::string gameId, std::string gameName, int processesSuspended,
                    std::string profileUsed);
  // Dropped unless a session records. Every fifth point also goes to the timeline.
  void addDataPoint(const PingDataPoint& point);
  // None when no session records or when it received no point.
  std::optional<GamingSessionReport> endSession();

  bool active() const { return active_; }
  const std::string& gameId() const { return gameId_; }
  const std::string& gameName() const { return gameName_; }
  const std::string& profileUsed() const { return profileUsed_; }
  int processesSuspended() const { return processesSuspended_; }
  const DateTime& startedAt() const { return startedAt_; }
  const std::vector<PingDataPoint>& dataPoints() const { return dataPoints_; }
  std::vector<SessionPingSnapshot> liveTimeline() const { return timeline_; }
  int pointCount() const { return pointCount_; }

 private:
  GamingSessionReport buildReport(DateTime endedAt) const;

  const Clock& clock_;
  bool active_ = false;
  std::string gameId_;
  std::string gameName_;
  std::string profileUsed_;
  int processesSuspended_ = 0;
  DateTime startedAt_;
  std::vector<PingDataPoint> dataPoints_;
  std::vector<SessionPingSnapshot> timeline_;
  int pointCount_ = 0;
};

}  // namespace lanternwick
