#pragma once

#include "app/features/gaming/gaming_view_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace lanternwick {

// The report the section shows: the last of this run, else the newest kept, else none.
std::optional<GamingSessionReport> gamingShownReport(const GamingViewModel& model);
// The catalogue's display name of the report's game, else its stored name.
std::string gamingGameName(const GamingSessionReport& report);
// "45m", "1h 5m": whole minutes, seconds dropped.
QString gamingFormatSessionDuration(std::chrono::microseconds duration);
// The game server's spikes when the report has one, else the report's own.
int gamingSpikeCount(const GamingSessionReport& report);
// What the hero makes of a session: its spikes, the share of packets it lost (the worse of the
// game server's probes and the internet baseline's pings) and whether the stall check found the
// line stalling at home or at the provider.
struct GamingSessionVerdict {
  int spikes = 0;
  double lossPercent = 0;
  bool stalled = false;
  // From half a percent the session cannot grade better than C, and the servers block reads at
  // least "1% loss".
  bool lossCounts() const { return lossPercent >= 0.5; }
  bool allClear() const { return spikes == 0 && !lossCounts() && !stalled; }
};
GamingSessionVerdict gamingSessionVerdict(const GamingSessionReport& report);
// Points above twice the reference, highest first, at most 6.
std::vector<std::size_t> gamingSpikeIndices(const std::vector<SessionPingSnapshot>& points,
                                            double reference);
// The figure colour of a live latency: green below 40, yellow to 80, orange above.
QRgb gamingLiveColor(std::optional<double> latencyMs);

// Switches a setting that needs administrator rights: offers the relaunch when it is switched
// on without them, and switches it back off when that does not happen.
using GamingElevatedToggle =
    std::function<void(QWidget* context, bool value, std::function<void(bool)> setter)>;

// The Gaming section: what the network did in the last session (or live while a game runs),
// the session's chart, timeline and servers, the background programs to pause, the recent
// sessions and the switches that act on their own while a game runs. Rebuilds from the view
// model at every notification, once per turn of the event loop.
class GamingSurface : public QWidget {
 public:
  GamingSurface(GamingViewModel& model, std::function<void()> openWatch,
                GamingElevatedToggle elevatedToggle, QWidget* parent = nullptr);
  ~GamingSurface() override;
  // Stops following the view model (the shell calls it before the surface goes).
  void retire();
  // What follows Auto-Boost switched on (the shell offers the administrator relaunch).
  void setAfterAutoBoostOn(std::function<QCoro::Task<void>(QWidget* context)> afterOn) {
    afterAutoBoostOn_ = std::move(afterOn);
  }
  // Scrolls the during-game block into view and focuses the named switch, if any.
  void showDuringGame(std::optional<QString> switchName);

 private:
  static QCoro::Task<void> gamingSetAutoBoost(QPointer<GamingSurface> self, bool on);
  void scheduleRebuild();
  void rebuild();

  GamingViewModel& model_;
  std::function<void()> openWatch_;
  GamingElevatedToggle elevatedToggle_;
  std::function<QCoro::Task<void>(QWidget*)> afterAutoBoostOn_;
  QVBoxLayout* layout_;
  QPointer<QWidget> body_;
  QPointer<QWidget> duringGame_;
  ChangeSource::ListenerId listenerId_ = 0;
  bool rebuildScheduled_ = false;
};

}  // namespace lanternwick
