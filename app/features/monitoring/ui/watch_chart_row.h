#pragma once

#include "app/features/monitoring/incident_models.h"
#include "app/ui/kit/charts/charts.h"

#include <QAbstractButton>
#include <QLocale>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QVariantAnimation;
class QVBoxLayout;

namespace lanternwick {

class AppLocalizations;

enum class WatchRange { day, week, month };

std::chrono::seconds watchRangeLength(WatchRange range);

// The latency line of the tests in time order with one red band per incident, as fractions of
// the span from the first to the last test (0 when the span is empty; the chart clamps them).
// With axis labels, four abbreviated weekday names from the first test to the last.
TimelineChart::Data watchTimelineData(const std::vector<ConnectionTestResult>& results,
                                      const std::vector<std::shared_ptr<const Incident>>& incidents,
                                      const DateTime& now, const QLocale* axisLocale);

// The abbreviated weekday of a record's time in the locale, in its own form (local or UTC).
QString watchWeekday(const DateTime& time, const QLocale& locale);

// A range choice under the chart: highlighted (light text on a dark fill) when selected, grey on
// no fill otherwise; the change fades over 200 ms.
class WatchRangePill : public QAbstractButton {
 public:
  WatchRangePill(const QString& label, bool selected, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool selected() const { return selected_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_;
  double emphasis_;
  QVariantAnimation* fade_;
};

// The Watch section's latency chart: the tests and incidents of the chosen range, the range
// pills below. Holds copies of what it draws, so it never reads the view model after building;
// the range lives as long as the row and is reported through onRangeChosen.
class WatchChartRow : public QWidget {
 public:
  WatchChartRow(const AppLocalizations& strings, std::vector<ConnectionTestResult> history,
                std::vector<std::shared_ptr<const Incident>> incidents, WatchRange range,
                std::function<void(WatchRange)> onRangeChosen = {}, QWidget* parent = nullptr);

  WatchRange range() const { return range_; }
  void choose(WatchRange range);

 private:
  QWidget* buildChart() const;

  QLocale locale_;
  std::vector<ConnectionTestResult> history_;
  std::vector<std::shared_ptr<const Incident>> incidents_;
  WatchRange range_;
  std::function<void(WatchRange)> onRangeChosen_;
  QVBoxLayout* chartHolder_ = nullptr;
  QWidget* chart_ = nullptr;
  std::vector<WatchRangePill*> pills_;
};

}  // namespace lanternwick
