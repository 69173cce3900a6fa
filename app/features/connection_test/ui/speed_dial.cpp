// The speed dial of a running test.

#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/features/connection_test/ui/speed_test_support.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/text_painting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace lanternwick {

using namespace speed_test_support;

SpeedDial::SpeedDial(const AppLocalizations& s, const ConnectionTestProgress& progress,
                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("speed-dial"));
  setMinimumSize(220, 200);
  // The same path as later updates, so label, value, unit and arc are set before the first paint.
  setProgress(s, progress);
}

// Clears what the last event left, then picks one reading: the current rate in a transfer phase,
// else a latency, else a dash. The clearing matters because the branches set just what they need;
// the dash, for one, relies on an empty unit and a fraction of zero.
void SpeedDial::setProgress(const AppLocalizations& s, const ConnectionTestProgress& progress) {
  label_.clear();
  value_.clear();
  unit_.clear();
  fraction_ = 0;
  const int index = reachedPhaseIndex(progress.phase);
  // A phase outside the rail has no label and takes the accent colour. The check also guards the
  // table lookup below.
  if (index >= 0 && index < kTotalPhases) {
    label_ = qs(railLabel(s, index));
    color_ = lwColor(kRailPhases[static_cast<std::size_t>(index)].color);
  } else {
    color_ = lwColor(C::accent);
  }
  const bool throughput = progress.phase == ConnectionTestPhase::measuringDownload ||
                          progress.phase == ConnectionTestPhase::measuringUpload ||
                          progress.phase == ConnectionTestPhase::measuringCombined;
  // An event carries a latency only when it is a probe's answer; the events between them (the
  // combined phase reports its time alone) keep showing the phase's latest answer.
  std::optional<double> latency = progress.latencyMs;
  if (!latency) {
    const std::vector<double>* series = nullptr;
    switch (progress.phase) {
      case ConnectionTestPhase::measuringLatency:
        series = &progress.idleSamplesMs;
        break;
      case ConnectionTestPhase::measuringDownload:
        series = &progress.loadedDownSamplesMs;
        break;
      case ConnectionTestPhase::measuringUpload:
        series = &progress.loadedUpSamplesMs;
        break;
      case ConnectionTestPhase::measuringCombined:
        series = &progress.loadedCombinedSamplesMs;
        break;
      default:
        break;
    }
    // The series stays null outside the four measuring phases, so there a latency is shown if the
    // event itself carries one.
    if (series && !series->empty()) latency = series->back();
  }
  if (throughput && progress.currentMbps) {
    value_ = formatMbps(progress.currentMbps);
    unit_ = qs(s.unitMbps());
    // A logarithmic scale that reaches full at 1000 Mbps: 10 fills about 0.35 of the arc and 100
    // about 0.67. Adding 1 makes a rate of 0 come out as 0, and the max() keeps a negative rate
    // away from the logarithm.
    fraction_ = std::log10(1 + std::max(0.0, *progress.currentMbps)) / std::log10(1001.0);
  } else if (latency) {
    value_ = formatMs(latency);
    unit_ = qs(s.unitMilliseconds());
    // Linear, with 200 ms as the full arc: 50 ms gives 0.25, and anything above 200 is cut by the
    // clamp below.
    fraction_ = *latency / 200.0;
  } else {
    value_ = emDash();
  }
  fraction_ = std::clamp(fraction_, 0.0, 1.0);
  // Trimmed because label and unit may be empty, which would leave spaces around the value.
  setAccessibleName(QStringList{label_, value_, unit_}.join(QLatin1Char(' ')).trimmed());
  update();
}

void SpeedDial::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The circle may be 30 taller than the height allows because its bottom is not drawn. At 220 by
  // 200 the side is min(220, 230) - 24 = 196, and the arc's lowest ends lie at about y 159, inside
  // the widget.
  const double side = std::min(width(), height() + 30) - 24.0;
  const QRectF arc((width() - side) / 2, 12, side, side);
  const int start = 210 * 16;  // counter-clockwise from three o'clock, sweeping clockwise
  painter.setPen(QPen(lwColor(C::track), 14, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, and a negative span runs clockwise. 240 degrees from
  // 210 leave 120 open at the bottom.
  painter.drawArc(arc, start, -240 * 16);
  // Skipped at zero, as the round cap could leave a dot that looks like a small reading.
  if (fraction_ > 0) {
    painter.setPen(QPen(color_, 14, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(arc, start, -static_cast<int>(std::lround(240 * 16 * fraction_)));
  }
  const double cy = arc.center().y();
  const TextStyle value = LanternwickType::monoValue().withSize(40).withWeight(700);
  const double valueWidth = textWidth(value_, value);
  // The value's line box is centred on the circle's middle; the unit starts 2 pixels below that
  // box.
  drawTextLine(painter, value_, value,
               QPointF(arc.center().x() - valueWidth / 2, cy - lineBox(value).height() / 2));
  const TextStyle unit = LanternwickType::monoMeta().withColor(C::textFaint);
  const double unitWidth = textWidth(unit_, unit);
  drawTextLine(painter, unit_, unit,
               QPointF(arc.center().x() - unitWidth / 2, cy + lineBox(value).height() / 2 + 2));
  const TextStyle caption = LanternwickType::monoLabel().withColor(color_).withLetterSpacing(0.8);
  const QString shown = label_.toUpper();
  const double captionWidth = textWidth(shown, caption);
  drawTextLine(painter, shown, caption,
               QPointF(arc.center().x() - captionWidth / 2, arc.bottom() - 30), width());
}

}  // namespace lanternwick
