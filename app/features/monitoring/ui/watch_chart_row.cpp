/*
 * Draws the latency chart of a chosen time range and the pills that choose it. The row keeps its
 * own copies of tests and incidents; buildChart filters them against a cutoff, and
 * watchTimelineData turns the remainder into values, incident bands and axis labels. A click on a
 * pill goes through choose, which moves the highlight, replaces the chart and then reports the new
 * range. Each pill fades by itself, with one number between 0 and 1 driving both its fill and its
 * text colour.
 */
#include "app/features/monitoring/ui/watch_chart_row.h"

#include "app/l10n/generated/app_localizations.h"
#include "app/l10n/time_text.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace lanternwick {

namespace {

using ChartC = LanternwickColors;

// The cast drops the fraction towards zero: 1999 microseconds become 1 millisecond.
std::int64_t chartWholeMs(std::chrono::microseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

const TextStyle& chartPillStyle() {
  static const TextStyle style = LanternwickType::monoLabel();
  return style;
}

}  // namespace

// Ranges are fixed spans counted back from now, not calendar units: a week is 604800 seconds and a
// month 30 days, whatever the month.
std::chrono::seconds watchRangeLength(WatchRange range) {
  switch (range) {
    case WatchRange::day:
      return std::chrono::seconds{86400};
    case WatchRange::week:
      return std::chrono::seconds{7 * 86400};
    case WatchRange::month:
      return std::chrono::seconds{30 * 86400};
  }
  // Reached only by a value outside the enum, which is treated as a week.
  return std::chrono::seconds{7 * 86400};
}

QString watchWeekday(const DateTime& time, const QLocale& locale) {
  const auto ms = chartWholeMs(time.instant.time_since_epoch());
  // The form decides the weekday: 23:30 on a Monday in UTC is already Tuesday on a clock two hours
  // ahead.
  const QDateTime at =
      time.isUtc ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC) : QDateTime::fromMSecsSinceEpoch(ms);
  return locale.toString(at, QStringLiteral("ddd"));
}

// The results must be oldest first, as the first and last entries are taken as the ends of the
// time span. The incident pointers must not be null.
TimelineChart::Data watchTimelineData(const std::vector<ConnectionTestResult>& results,
                                      const std::vector<std::shared_ptr<const Incident>>& incidents,
                                      const DateTime& now, const QLocale* axisLocale) {
  TimelineChart::Data data;
  data.lineColor = lwColor(ChartC::good);
  data.tickCount = 3;
  for (const auto& result : results) data.values.push_back(result.idleLatencyMs);
  // Must come before front() and back() below, which need at least one result.
  if (results.empty()) return data;
  const auto first = results.front().timestamp.instant;
  const auto spanMs = chartWholeMs(results.back().timestamp.instant - first);
  auto fraction = [&](const DateTime& at) {
    // A single test, or tests within the same millisecond, would otherwise divide by zero. With a
    // span of 200000 ms, a moment 50000 ms after the first test lies at 0.25; one before the first
    // test comes out negative.
    if (spanMs <= 0) return 0.0;
    return static_cast<double>(chartWholeMs(at.instant - first)) / static_cast<double>(spanMs);
  };
  for (const auto& incident : incidents) {
    // An incident still open is drawn up to now, which may lie past the last test and give a
    // fraction above 1.
    const DateTime end = incident->endedAt.value_or(now);
    data.bands.push_back({fraction(incident->startedAt), fraction(end), lwColor(ChartC::bad)});
  }
  if (axisLocale != nullptr) {
    // Weekdays tell the marks apart only when they are a day or more apart: within a day the
    // marks are times, within three days weekday and time.
    constexpr std::int64_t kDayMs = 86'400'000;
    // Four marks cut the span into thirds: over six days they fall on days 0, 2, 4 and 6.
    for (int j = 0; j <= 3; ++j) {
      const auto offset = std::llround(static_cast<double>(spanMs) * j / 3.0);
      const DateTime at{first + std::chrono::milliseconds(offset), results.front().timestamp.isUtc};
      const QString clock = formatClock(at);
      QString label;
      // A span of 30 hours puts the marks ten hours apart and shows weekday and time. At exactly
      // three days the marks are a full day apart, so the weekday alone is enough.
      if (spanMs <= kDayMs) {
        label = clock;
      } else if (spanMs < 3 * kDayMs) {
        label = watchWeekday(at, *axisLocale) + QLatin1Char(' ') + clock;
      } else {
        label = watchWeekday(at, *axisLocale);
      }
      data.axisLabels.push_back(axisLocale->toUpper(label));
    }
  }
  return data;
}

// The emphasis starts at its final value, so a pill created as selected appears highlighted
// without a fade.
WatchRangePill::WatchRangePill(const QString& label, bool selected, QWidget* parent)
    : QAbstractButton(parent),
      selected_(selected),
      emphasis_(selected ? 1.0 : 0.0),
      fade_(new QVariantAnimation(this)) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  fade_->setDuration(200);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    emphasis_ = value.toDouble();
    update();
  });
}

void WatchRangePill::setSelected(bool selected) {
  // The row calls this on all its pills at each choice, so an unchanged pill must not restart its
  // fade.
  if (selected == selected_) return;
  selected_ = selected;
  fade_->stop();
  // Starts from the current emphasis: a pill reversed at 0.4 continues from there instead of
  // jumping to an end.
  fade_->setStartValue(emphasis_);
  fade_->setEndValue(selected ? 1.0 : 0.0);
  fade_->start();
}

QSize WatchRangePill::sizeHint() const {
  const QFontMetricsF metrics(chartPillStyle().font());
  // Rounded up so the text is not cut, plus 12 pixels on either side: a text 41.3 wide gives 42 +
  // 24 = 66.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 24, 28};
}

void WatchRangePill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the one-pixel focus ring on whole pixels, which keeps it crisp
  // and inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (emphasis_ > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(lwTint(ChartC::borderStrong, emphasis_));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  }
  if (hasFocus()) {
    painter.setPen(QPen(lwColor(ChartC::accent), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  }
  const QColor muted = lwColor(ChartC::textMuted);
  const QColor light = lwColor(ChartC::textPrimary);
  // A linear mix per channel: at emphasis 0.5, a red of 0.4 against 0.8 gives 0.6.
  const QColor ink = QColor::fromRgbF(
      static_cast<float>(muted.redF() + (light.redF() - muted.redF()) * emphasis_),
      static_cast<float>(muted.greenF() + (light.greenF() - muted.greenF()) * emphasis_),
      static_cast<float>(muted.blueF() + (light.blueF() - muted.blueF()) * emphasis_));
  painter.setFont(chartPillStyle().font());
  painter.setPen(ink);
  painter.drawText(rect(), Qt::AlignCenter, text());
}

WatchChartRow::WatchChartRow(const AppLocalizations& strings,
                             std::vector<ConnectionTestResult> history,
                             std::vector<std::shared_ptr<const Incident>> incidents,
                             WatchRange range, std::function<void(WatchRange)> onRangeChosen,
                             QWidget* parent)
    : QWidget(parent),
      locale_(qs(strings.localeName())),
      history_(std::move(history)),
      incidents_(std::move(incidents)),
      range_(range),
      onRangeChosen_(std::move(onRangeChosen)) {
  setObjectName(QStringLiteral("watch-chart-row"));
  auto body = column();
  auto* holder = new QWidget;
  chartHolder_ = new QVBoxLayout(holder);
  chartHolder_->setContentsMargins(0, 0, 0, 0);
  chart_ = buildChart();
  chartHolder_->addWidget(chart_);
  body.add(holder).space(12);
  auto pills = row();
  // The order must match the enum, because choose turns a pill's index back into a range.
  const std::pair<WatchRange, std::string> choices[] = {
      {WatchRange::day, strings.sentraneRangeDay()},
      {WatchRange::week, strings.sentraneRangeWeek()},
      {WatchRange::month, strings.sentraneRangeMonth()},
  };
  for (const auto& [choice, label] : choices) {
    auto* pill = new WatchRangePill(qs(label), choice == range_);
    pill->setObjectName(QStringLiteral("watch-range-pill"));
    // The loop variable refers into an array that ends with the constructor, so the click handler
    // captures a copy.
    const WatchRange picked = choice;
    connect(pill, &QAbstractButton::clicked, this, [this, picked] { choose(picked); });
    if (!pills_.empty()) pills.space(8);
    pills.add(pill);
    pills_.push_back(pill);
  }
  pills.stretch();
  body.add(pills.widget());
  auto* block = new DetailBlock(qs(strings.sentraneChartTitle()), body.widget(),
                                qs(strings.sentraneChartMeta()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(block);
}

void WatchChartRow::choose(WatchRange range) {
  for (std::size_t i = 0; i < pills_.size(); ++i) {
    pills_[i]->setSelected(static_cast<WatchRange>(i) == range);
  }
  // Choosing the current range again neither rebuilds the chart nor calls the callback.
  if (range == range_) return;
  range_ = range;
  QWidget* next = buildChart();
  // replaceWidget hands back the old layout item, which is the caller's to delete. The old chart
  // widget is not deleted with it and is retired separately.
  delete chartHolder_->replaceWidget(chart_, next);
  retireWidget(chart_, this);
  chart_ = next;
  // Qt does not show a child by itself when it is added to a parent that is already visible.
  chart_->show();
  // Called last, so the callback finds the new range and chart in place.
  if (onRangeChosen_) onRangeChosen_(range);
}

QWidget* WatchChartRow::buildChart() const {
  const DateTime now = DateTime::local(std::chrono::system_clock::now());
  // Time is read anew at each build, so the window moves on between choices. The comparisons below
  // are strict: a test exactly at the cutoff is left out.
  const DateTime cutoff{now.instant - watchRangeLength(range_), now.isUtc};
  std::vector<ConnectionTestResult> results;
  for (const auto& result : history_) {
    if (cutoff < result.timestamp) results.push_back(result);
  }
  QWidget* chart = nullptr;
  // A line needs two points. With fewer, a placeholder of the same height of 130 keeps the row
  // from changing size, and it carries the same object name.
  if (results.size() >= 2) {
    std::vector<std::shared_ptr<const Incident>> shown;
    for (const auto& incident : incidents_) {
      if (cutoff < incident->startedAt) shown.push_back(incident);
    }
    auto data = watchTimelineData(results, shown, now, &locale_);
    data.height = 130;
    chart = new TimelineChart(std::move(data));
  } else {
    chart = new DashedPlaceholder(130);
  }
  chart->setObjectName(QStringLiteral("watch-latency-chart"));
  return chart;
}

}  // namespace lanternwick
