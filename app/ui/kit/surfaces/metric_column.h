#pragma once

#include "app/ui/kit/lanternwick_tokens.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace lanternwick {

class StyledText;

// A figure: the value in `figure` with its unit in `unitSuffix` 4 pixels after it, on one shared
// baseline and one line; the value is cut with "…" when the line is too narrow.
class MetricFigure : public QWidget {
 public:
  MetricFigure(QString value, QString unit, std::optional<QColor> color, QWidget* parent = nullptr);

  TextStyle valueStyle() const;
  TextStyle unitStyle() const;
  const QString& value() const { return value_; }
  const QString& unit() const { return unit_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString value_;
  QString unit_;
  std::optional<QColor> color_;
};

struct MetricColumnData {
  QString label{};
  std::optional<QString> value{};  // already formatted; absent when not measured
  QString interpretation{};
  std::optional<QString> unit{};
  std::optional<QColor> color{};  // the series colour of the value
  std::vector<double> sparklineValues{};
  std::optional<QColor> sparklineColor{};
  std::optional<QString> notMeasuredInterpretation{};
};

// One metric of a metric row: the upper-cased label, the figure (or an em dash), a sparkline
// when there are at least 2 values, and one interpretation line.
class MetricColumn : public QWidget {
 public:
  explicit MetricColumn(MetricColumnData data, QWidget* parent = nullptr);

  const MetricColumnData& data() const { return data_; }
  // The interpretation shown: the not-measured text when the value is absent and one is given.
  QString shownInterpretation() const;
  StyledText* labelText() const { return label_; }
  QWidget* figure() const { return figure_; }
  QWidget* sparkline() const { return sparkline_; }

 private:
  MetricColumnData data_;
  StyledText* label_;
  QWidget* figure_;
  QWidget* sparkline_ = nullptr;
};

}  // namespace lanternwick
