#pragma once

#include "app/core/date_time.h"
#include "app/features/path_monitor/path_run.h"

#include <QColor>
#include <QWidget>

#include <memory>

namespace lanternwick {

class AppLocalizations;

// The hop colour of the hop at `index` in the run's list (eight colours, repeating).
QColor pathHopColor(std::size_t index);
// The chart's window ends at `now` while the run lasts and at its end once it has ended; it
// starts at the later of the run's start and an hour before its end.
DateTime pathWindowEnd(const PathRun& run, DateTime now);
DateTime pathWindowStart(const PathRun& run, DateTime now);
// The chart's top: the slowest answer of any sample, at least 50 ms, plus 15 %.
double pathChartYMax(const PathRun& run);
// The chart's height for a run of `hops` hops.
int pathChartHeight(std::size_t hops);

// Each hop's latency over the last hour, with the load tests as bands, lost probes as red
// ticks and the user's symptom marks as yellow lines.
class PathChart : public QWidget {
 public:
  PathChart(std::shared_ptr<const PathRun> run, DateTime now, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const PathRun> run_;
  DateTime now_;
};

// The hop table beside the chart, in one block of the path trace card.
QWidget* buildPathTimeline(const AppLocalizations& strings, std::shared_ptr<const PathRun> run,
                           bool compact, DateTime now);

}  // namespace lanternwick
