/*
 * Builds the detail area of the Watch section: up to two incident columns, or a notice when there
 * are none, followed by the list of alert thresholds. An incident column compares loss and latency
 * before, during and after the event. These figures come from three places: the context stored
 * with the incident, its own samples, and the first later test in the connection history. Missing
 * figures travel as empty optionals, so that "not measured" stays distinct from zero. The
 * threshold icons are painted once into pixmaps and shown by plain labels.
 */
#include "app/features/monitoring/ui/watch_incident_detail.h"

#include "app/features/monitoring/alert_texts.h"

#include "app/features/monitoring/monitor_models.h"
#include "app/features/monitoring/root_cause_analyzer.h"
#include "app/features/monitoring/ui/watch_chart_row.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/surface_format.h"

#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {

using WatchC = LanternwickColors;

// Returns the measure of the first test strictly after the incident's end, so the history must be
// oldest first. With an end at 10:00 and tests at 9:55, 10:00 and 10:05, the one at 10:05 counts.
// An ongoing incident has no value after it.
std::optional<double> watchAfterValue(const Incident& incident,
                                      const std::vector<ConnectionTestResult>& history,
                                      double (*measure)(const ConnectionTestResult&)) {
  if (!incident.endedAt) return std::nullopt;
  for (const auto& result : history) {
    if (*incident.endedAt < result.timestamp) return measure(result);
  }
  return std::nullopt;
}

// The label column: 78 pixels, wider when a label of the language needs it (Russian "ПОТЕРЯ
// ПАКЕТОВ"), so no label is cut.
int watchTripletLabelWidth(const QStringList& labels) {
  // 78 is the lower limit. A widest label of 90.3 pixels is rounded up to 91 and given one pixel
  // to spare, so the column becomes 92.
  int width = 78;
  for (const QString& label : labels) {
    const double natural =
        measureText(label, LanternwickType::monoLabel(), kUnwrappedWidth, 1).naturalWidth;
    width = std::max(width, static_cast<int>(std::ceil(natural)) + 1);
  }
  return width;
}

// Needs three values, in the order before, during, after; the loop reads exactly these indexes.
QWidget* watchTripletRow(const QString& label, const QStringList& values,
                         std::optional<QRgb> duringColour, int labelWidth) {
  auto line = row();
  auto* name = styledText(label, LanternwickType::monoLabel(), 1);
  name->setFixedWidth(labelWidth);
  line.add(name).space(6);  // a long label (German) must not run into the first value
  for (int i = 0; i < 3; ++i) {
    TextStyle style = LanternwickType::monoValue().withColor(WatchC::textMuted);
    // The middle value stands out from its muted neighbours. A colour for it also brings the
    // heavier weight; without one it keeps the plain value style.
    if (i == 1) {
      style = duringColour ? LanternwickType::monoValue().withColor(*duringColour).withWeight(600)
                           : LanternwickType::monoValue();
    }
    line.add(styledText(values[i], style, 1), 1);
  }
  return line.widget();
}

QWidget* watchIncidentColumn(const Incident& incident, const AppLocalizations& s,
                             const std::vector<ConnectionTestResult>& history) {
  const auto analysis = RootCauseAnalyzer().analyze(incident);
  auto body = column();
  const QString lossLabel = upperFor(s, s.deskPacketLoss());
  const QString idleLabel = upperFor(s, s.speedMetricIdle());
  // Both rows share the width of the wider label, so their values line up beneath each other.
  const int labelWidth = watchTripletLabelWidth({lossLabel, idleLabel});
  auto header = row();
  auto* spacer = new QWidget;
  spacer->setFixedWidth(labelWidth);
  header.add(spacer).space(6);
  for (const auto& text : {s.sentraneBefore(), s.sentraneDuring(), s.sentraneAfter()}) {
    header.add(styledText(upperFor(s, text), LanternwickType::monoLabel(), 1), 1);
  }
  body.add(header.widget()).space(6);
  const auto has = [&incident](MonitorAlertKind kind) {
    return std::find(incident.kinds.begin(), incident.kinds.end(), kind) != incident.kinds.end();
  };
  // The side before the incident is summarised by a median, so one odd test in the context hardly
  // moves it.
  std::vector<double> lossBefore, idleBefore;
  for (const auto& r : incident.contextBefore) {
    lossBefore.push_back(r.packetLossPercent);
    idleBefore.push_back(r.idleLatencyMs);
  }
  // Left empty rather than zero, so an incident without samples differs from one that measured no
  // loss.
  std::optional<double> lossDuring, worstDuring;
  for (const auto& r : incident.samplesDuring) {
    // The first sample is compared with itself, which sets the starting value; after that the
    // largest wins. Losses of 0, 2.5 and 1 give 2.5.
    lossDuring = std::max(lossDuring.value_or(r.packetLossPercent), r.packetLossPercent);
    worstDuring =
        std::max(worstDuring.value_or(r.worstLoadedLatencyMs()), r.worstLoadedLatencyMs());
  }
  const auto lossAfter = watchAfterValue(
      incident, history, [](const ConnectionTestResult& r) { return r.packetLossPercent; });
  const auto idleAfter = watchAfterValue(
      incident, history, [](const ConnectionTestResult& r) { return r.idleLatencyMs; });
  // Stays empty unless the incident includes packet loss, and the figure then keeps its neutral
  // style.
  std::optional<QRgb> lossColour;
  if (has(MonitorAlertKind::packetLoss)) {
    const double during = lossDuring.value_or(0);
    // A loss of 1 percent or more takes the bad colour, 0.4 the caution colour and 0 the good one.
    // Without samples the loss counts as 0 for this choice.
    lossColour = during >= 1 ? WatchC::bad : during > 0 ? WatchC::caution : WatchC::good;
  }
  body.add(watchTripletRow(
      lossLabel,
      {formatPercent(watchMedian(lossBefore)), formatPercent(lossDuring), formatPercent(lossAfter)},
      lossColour, labelWidth));
  body.space(4);
  const QString ms = qs(s.unitMilliseconds());
  // Captures the unit by reference, which holds because both are locals of this function. A
  // missing value becomes a dash without a unit.
  auto msText = [&ms](std::optional<double> v) {
    return v ? formatMs(v) + QStringLiteral(" ") + ms : QStringLiteral("\u2014");
  };
  std::optional<QRgb> idleColour;
  // Coloured only when latency or bufferbloat was among the reasons for the incident, so the eye
  // is drawn to the figure that raised it.
  if (has(MonitorAlertKind::latencyDegraded) || has(MonitorAlertKind::bufferbloatRegressed)) {
    idleColour = WatchC::warning;
  }
  body.add(watchTripletRow(
      idleLabel, {msText(watchMedian(idleBefore)), msText(worstDuring), msText(idleAfter)},
      idleColour, labelWidth));
  body.space(10);
  body.add(styledText(qs(rootCauseSummaryIn(analysis, s)), LanternwickType::interpretation(), 0,
                      QStringLiteral("watch-incident-cause")));
  if (incident.truncated) {
    body.space(6);
    body.add(
        styledText(qs(s.deskRecordingStoppedAtCaptureLimit()), LanternwickType::interpretation()));
  }
  // An open incident has no end time, so the word for ongoing takes its place after the arrow.
  const QString end =
      incident.endedAt ? formatClock(*incident.endedAt) : upperFor(s, s.sentraneOngoing());
  const QString range = upperFor(s, watchWeekday(incident.startedAt, QLocale(qs(s.localeName()))) +
                                        QStringLiteral(" ") + formatClock(incident.startedAt)) +
                        QStringLiteral(" \u2192 ") + end;
  auto* footer =
      styledText(qs(s.sentraneSamplesKept(static_cast<std::int64_t>(incident.allSamples().size()))),
                 LanternwickType::interpretation());
  auto* block =
      new DetailBlock(qs(incidentTitleIn(incident, s)), body.widget(), range, std::nullopt, footer);
  // The title names every kind the incident had: it wraps as far as it needs, never cut.
  block->titleText()->setMaxLines(0);
  block->setObjectName(QStringLiteral("watch-incident"));
  return block;
}

enum class WatchAlertGlyph { speedometer, risingTrend, downArrow, scatter, brokenLink };

// The small line drawing in front of an alert's name, on the kit's 24-unit grid.
void paintWatchAlertGlyph(QPainter& painter, WatchAlertGlyph glyph, const QRectF& box,
                          const QColor& color) {
  // The painter state set up here is undone by the restore at the end, so a case has to leave
  // through break and not return.
  beginGlyphGrid(painter, box, color, 2.2);
  switch (glyph) {
    case WatchAlertGlyph::speedometer: {
      QPainterPath dial;
      // Painter paths count angles in whole degrees, unlike drawArc. The arc starts at 200
      // degrees, just below the left side, and sweeps 220 degrees clockwise over the top to just
      // below the right side. Moving to the start first keeps a stray line from the origin out of
      // the path.
      dial.arcMoveTo(QRectF(3, 5, 18, 18), 200);
      dial.arcTo(QRectF(3, 5, 18, 18), 200, -220);
      painter.drawPath(dial);
      painter.drawLine(QPointF(12, 14), QPointF(16.5, 9));
      break;
    }
    case WatchAlertGlyph::risingTrend:
      painter.drawPolyline(
          QPolygonF({QPointF(3, 18), QPointF(9, 12), QPointF(13, 16), QPointF(21, 7)}));
      // The arrowhead has its corner at (21, 7), where the trend line ends.
      painter.drawPolyline(QPolygonF({QPointF(15, 7), QPointF(21, 7), QPointF(21, 13)}));
      break;
    case WatchAlertGlyph::downArrow:
      painter.drawLine(QPointF(12, 4), QPointF(12, 20));
      painter.drawPolyline(QPolygonF({QPointF(6, 14), QPointF(12, 20), QPointF(18, 14)}));
      break;
    case WatchAlertGlyph::scatter:
      painter.drawPolyline(QPolygonF({QPointF(3, 3), QPointF(3, 21), QPointF(21, 21)}));
      // The brush fills the dots of the scatter plot. It is set after the axes and is dropped
      // again by the restore below.
      painter.setBrush(color);
      for (const QPointF dot : {QPointF(8, 15), QPointF(12, 9), QPointF(16, 13), QPointF(19, 6)}) {
        painter.drawEllipse(dot, 1.2, 1.2);
      }
      break;
    case WatchAlertGlyph::brokenLink:
      // The two links leave a gap of three units, from 10.5 to 13.5, and the short strokes above
      // and below point towards it.
      painter.drawRoundedRect(QRectF(2.5, 8, 8, 8), 3, 3);
      painter.drawRoundedRect(QRectF(13.5, 8, 8, 8), 3, 3);
      painter.drawLine(QPointF(9, 3), QPointF(10.5, 5.5));
      painter.drawLine(QPointF(15, 3), QPointF(13.5, 5.5));
      painter.drawLine(QPointF(9, 21), QPointF(10.5, 18.5));
      painter.drawLine(QPointF(15, 21), QPointF(13.5, 18.5));
      break;
  }
  painter.restore();
}

QLabel* watchAlertIcon(WatchAlertGlyph glyph, int index) {
  constexpr int kSide = 14;
  const qreal scale = 2;  // sharp on high-density screens too
  // The pixmap holds 28 by 28 pixels but counts as 14 by 14 once its ratio is set, so the painting
  // below uses the smaller size.
  QPixmap pixmap(QSize(kSide, kSide) * scale);
  pixmap.setDevicePixelRatio(scale);
  // A new pixmap has undefined contents, so it must be cleared before painting.
  pixmap.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the label takes the pixmap, which must not be copied
    // while it is still being painted on.
    QPainter painter(&pixmap);
    paintWatchAlertGlyph(painter, glyph, QRectF(0, 0, kSide, kSide), lwColor(WatchC::textFaint));
  }
  auto* icon = new QLabel;
  icon->setPixmap(pixmap);
  icon->setFixedSize(kSide, kSide);
  icon->setObjectName(QStringLiteral("watch-alert-icon-%1").arg(index));
  return icon;
}

QWidget* watchThresholds(const AppLocalizations& s) {
  auto body = column();
  // The alert's icon, name and what raises it, in the order of the alert kinds.
  struct ThresholdRow {
    WatchAlertGlyph glyph;
    std::string name;
    std::string description;
  };
  // The position here becomes the number in the object names: the speedometer row is 0 and the
  // broken link row is 4. Reordering the rows renumbers them.
  const ThresholdRow rows[] = {
      {WatchAlertGlyph::speedometer, s.sentraneAlertLatency(), s.sentraneThresholdLatency()},
      {WatchAlertGlyph::risingTrend, s.sentraneAlertBufferbloat(),
       s.sentraneThresholdBufferbloat()},
      {WatchAlertGlyph::downArrow, s.sentraneAlertThroughput(), s.sentraneThresholdThroughput()},
      {WatchAlertGlyph::scatter, s.sentraneAlertLoss(), s.sentraneThresholdLoss()},
      {WatchAlertGlyph::brokenLink, s.sentraneAlertUnreachable(), s.sentraneThresholdUnreachable()},
  };
  int index = 0;
  for (const auto& threshold : rows) {
    auto line = row();
    // The icon sits on the name's first line.
    line.add(watchAlertIcon(threshold.glyph, index), 0, Qt::AlignTop).space(8);
    auto text = column();
    // Carries the same index as its icon, so the two can be matched by name.
    text.add(styledText(qs(threshold.name), LanternwickType::listRow(), 0,
                        QStringLiteral("watch-alert-name-%1").arg(index)));
    text.add(styledText(qs(threshold.description), LanternwickType::interpretation()));
    line.add(text.widget(), 1);
    body.add(line.widget()).space(8);
    ++index;
  }
  // Long notes go in the body: the block's footer slot takes its natural width and would cut
  // a wrapped note to its first line.
  body.space(4);
  body.add(styledText(qs(s.sentraneThresholdsFooter()), LanternwickType::interpretation()));
  auto* block = new DetailBlock(qs(s.sentraneThresholdsTitle()), body.widget());
  block->setObjectName(QStringLiteral("watch-thresholds"));
  return block;
}

}  // namespace

// The empty case is caught first, so that no data does not look like a median of zero. The list is
// taken by value, which leaves the caller's own copy untouched.
std::optional<double> watchMedian(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  return medianOrZero(std::move(values));
}

// The incidents must be oldest first for the newest to be kept, and none of the pointers may be
// null. The live count affects only the wording of the notice shown when the list is empty.
QWidget* watchDetail(WatchViewModel& model, const AppLocalizations& s,
                     std::vector<std::shared_ptr<const Incident>> week, bool compact,
                     std::int64_t liveThisWeek) {
  // Of five incidents the fourth and fifth remain. The size check is needed because with fewer
  // than two, end() - 2 would point before the beginning.
  if (week.size() > 2) week.erase(week.begin(), week.end() - 2);
  std::vector<QWidget*> blocks;
  if (week.empty()) {
    // The scheduled checks kept nothing; the live log's incidents are shown in its own card.
    const QString text = liveThisWeek > 0 ? qs(s.sentraneNoScheduledIncidentsLiveBody(liveThisWeek))
                                          : qs(s.sentraneNoIncidentsBody());
    auto* none = styledText(text, LanternwickType::interpretation());
    none->setObjectName(QStringLiteral("watch-no-incidents"));
    // The notice takes the place of the incident columns, so the thresholds are not left alone in
    // the row.
    blocks.push_back(new DetailBlock(qs(s.sentraneNoIncidentsTitle()), none));
  }
  for (const auto& incident : week) {
    blocks.push_back(watchIncidentColumn(*incident, s, model.connectionHistory()));
  }
  // Added after the incidents, so the explanation of what raises an alert closes the row in either
  // case.
  blocks.push_back(watchThresholds(s));
  auto* detail = new DetailRow(std::move(blocks), {}, compact);
  detail->setObjectName(QStringLiteral("watch-detail"));
  return detail;
}

}  // namespace lanternwick
