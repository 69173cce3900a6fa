#pragma once

#include "app/features/monitoring/ui/watch_chart_row.h"
#include "app/features/monitoring/watch_view_model.h"
#include "app/l10n/generated/app_localizations.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace lanternwick {

class SurfaceBody;

// What the Watch hero counts over the last seven days.
struct WatchWeekStats {
  std::int64_t incidentMinutes = 0;
  std::optional<double> worstLoadedMs;
  std::optional<DateTime> worstAt;
  int over80 = 0;
  int tests = 0;
};

// The week's incidents: those that started strictly after now - window, oldest first.
std::vector<std::shared_ptr<const Incident>> watchIncidentsInWindow(
    const std::vector<std::shared_ptr<const Incident>>& incidents, const DateTime& now,
    std::chrono::seconds window);
WatchWeekStats computeWatchWeekStats(const std::vector<ConnectionTestResult>& history,
                                     const std::vector<std::shared_ptr<const Incident>>& week,
                                     const DateTime& now);
// The lines under the monitoring switch, joined by a line break.
QString watchMonitoringConsequence(const WatchViewModel& model, const AppLocalizations& strings);

// The Watch section: what the scheduled monitor saw this week, the monitoring switches, the live
// incident log, the recorded incidents with the alert thresholds, the weekly report and the
// marked moments. Rebuilds from the view model at every notification (coalesced to one rebuild
// per turn of the event loop).
class WatchSurface : public QWidget {
 public:
  explicit WatchSurface(WatchViewModel& model, QWidget* parent = nullptr);
  ~WatchSurface() override;
  // Stops following the view model (the shell calls it before the surface goes).
  void retire();
  WatchRange chartRange() const { return chartRange_; }

 private:
  void scheduleRebuild();
  void rebuild();

  WatchViewModel& model_;
  QVBoxLayout* layout_;
  // The rows in their order in the body.
  enum class WatchRow {
    hero,
    switches,
    chart,
    live,
    detail,
    reportsHero,
    reportMetrics,
    reportsDetail,
    markedMoments,
    count,
  };

  QPointer<SurfaceBody> body_;
  // What each row showed when it was built (see rebuild).
  std::vector<std::string> rowKeys_;
  // The rows built so far, in order: the others are stand-ins still (see rebuild).
  std::size_t builtRows_ = 0;
  ChangeSource::ListenerId listenerId_ = 0;
  bool rebuildScheduled_ = false;
  // The latency chart's range outlives the rebuilds of its row.
  WatchRange chartRange_ = WatchRange::week;
};

}  // namespace lanternwick
