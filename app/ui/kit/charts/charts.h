#pragma once

#include "app/ui/kit/lanternwick_tokens.h"

#include <QColor>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QPainter;

namespace lanternwick {

// The painting rules every chart shares.
struct ChartStyle {
  enum class Align { left, right, center };

  // A stroke of the colour, round caps and joins.
  static QPen seriesPaint(const QColor& color, double width = 1.8);
  // A 1-pixel dashed line (dashes 3, gaps 4) from start to end, the last dash cut at the end, in
  // the colour at alpha 0.55; nothing for a zero-length line.
  static void dashedLine(QPainter& painter, QPointF start, QPointF end,
                         const QColor& color = lwColor(LanternwickColors::good));
  // A 1-pixel stroke in `borderStrong`.
  static QPen baseline();
  // One line of text no wider than maxWidth, cut with "…"; aligned to the x of the position
  // (right: ends there; center: centred on it); the position's y is the top of the text.
  static void text(QPainter& painter, const QString& text, QPointF position, const TextStyle& style,
                   Align align = Align::left, double maxWidth = 200);
};

// The value axis's labels, bottom line first, for `ticks` lines up to `ceiling`: whole numbers
// (shortened to "7.7k" where wider than the gutter), or with as many decimals (up to two) as it
// takes for each line to read higher than the one below it and than 0.
std::vector<QString> chartValueAxisTexts(double ceiling, int ticks);

// Value axis gutter and label strip shared by the banded and timeline charts.
inline constexpr double kChartGutter = 30;
inline constexpr double kChartLabelStrip = 16;

// One phase of a connection test in the banded chart.
struct LatencyPhase {
  QColor color{};
  std::vector<double> samples{};  // milliseconds, in time order
  QString label{};                // "<phase name> · <value> ms"
  double bandOpacity = 0.045;
  // Not really begun: takes its width (weight 12) but draws no band; it may hold one sample.
  bool pending = false;

  friend bool operator==(const LatencyPhase&, const LatencyPhase&) = default;
};

// Latency samples phase by phase over tinted bands, against a dashed idle baseline. The pointer
// inspects one sample at a time.
class BandedLatencyChart : public QWidget {
 public:
  struct Data {
    std::vector<LatencyPhase> phases{};
    int height = 172;
    std::optional<double> reference{};  // the idle baseline, ms
    QColor referenceColor = lwColor(LanternwickColors::good);
    bool showLiveMarker = false;
    int tickCount = 4;
    std::optional<QString> semanticLabel{};
    // The catalogue's hint shown on the inspection glyph when no sample is under the pointer.
    QString hintText{};
    // The catalogue's millisecond unit, after each value of the readout.
    QString unitMilliseconds{};
  };

  struct PhaseSpan {
    int phase = 0;
    double left = 0;
    double width = 0;
    double right() const { return left + width; }
  };

  struct Inspection {
    int phase = 0;
    int sample = 0;  // from 0
    double x = 0;
    double value = 0;
  };

  // 1, 2, 5, 10, 15, 20, 25, 30, 50, 75, 100, 150, 200, 250, 500, then multiples of 500.
  static double niceStep(double x);
  static double ceilingFor(const std::vector<LatencyPhase>& phases, std::optional<double> reference,
                           int tickCount);
  // Pending phases weigh 12, others their sample count (at least 1).
  static std::vector<PhaseSpan> spans(const std::vector<LatencyPhase>& phases, double width);
  static double yFor(double value, double ceiling, double plotBottom);
  // The phase label a span shows: the whole label when it fits in spanWidth - 8, else the part
  // after its last " · ", else none. Spans narrower than 74 show none.
  static std::optional<QString> spanLabel(const QString& label, double spanWidth);
  static std::optional<Inspection> inspect(const std::vector<LatencyPhase>& phases, double width,
                                           double pointerX);
  static QString readout(const LatencyPhase& phase, int sample, double value,
                         std::optional<double> reference, const QString& unitMilliseconds);

  static void paint(QPainter& painter, const Data& data, QSizeF size);

  explicit BandedLatencyChart(Data data, QWidget* parent = nullptr);

  const Data& data() const { return data_; }
  // Repaints when the ceiling, reference, live marker, tick count or phases change.
  void setData(Data data);

  std::optional<double> pointerX() const { return pointerX_; }
  void setPointerX(std::optional<double> x);
  std::optional<Inspection> inspection() const;
  QRectF hintRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void paintInspection(QPainter& painter) const;
  void announce();

  Data data_;
  std::optional<double> pointerX_;
  QString announced_;
};

// A shaded incident span of the timeline, fractions 0..1 of the time axis.
struct TimelineBand {
  double start = 0;
  double end = 0;
  QColor color = lwColor(LanternwickColors::bad);
  friend bool operator==(const TimelineBand&, const TimelineBand&) = default;
};

// A mark on the timeline at a fraction of the time axis, at a value in the series' unit.
struct TimelineEvent {
  double position = 0;
  double value = 0;
  QColor color = lwColor(LanternwickColors::caution);
  bool flagged = false;
  friend bool operator==(const TimelineEvent&, const TimelineEvent&) = default;
};

// One series over time (values evenly spaced) with incident bands and event dots.
class TimelineChart : public QWidget {
 public:
  struct Data {
    std::vector<double> values{};
    QColor lineColor = lwColor(LanternwickColors::accent);
    int height = 86;
    std::vector<TimelineBand> bands{};
    std::vector<TimelineEvent> events{};
    std::vector<QString> axisLabels{};
    int tickCount = 3;
  };

  static double ceilingFor(const std::vector<double>& values,
                           const std::vector<TimelineEvent>& events);
  static void paint(QPainter& painter, const Data& data, QSizeF size);

  explicit TimelineChart(Data data, QWidget* parent = nullptr);

  const Data& data() const { return data_; }
  void setData(Data data);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Data data_;
};

}  // namespace lanternwick
