#pragma once

#include "app/ui/kit/styled_text.h"

#include <QWidget>

namespace lanternwick {

// A value that was not measured: "—" in `figure`, coloured `border`.
class EmDashFigure : public StyledText {
 public:
  explicit EmDashFigure(QWidget* parent = nullptr);
};

// An empty chart area: an `inset` box with a dashed `border` outline (dashes and gaps of 4,
// clockwise from the top-left corner, each edge starting with a dash) and "—" in its centre.
class DashedPlaceholder : public QWidget {
 public:
  explicit DashedPlaceholder(int height, QWidget* parent = nullptr);
  QString placeholderText() const;
  QSize sizeHint() const override { return {240, height_}; }
  QSize minimumSizeHint() const override { return {0, height_}; }

  // The dashes of one edge from `from` to `to`: 4 long, 4 apart, starting with a dash.
  static std::vector<std::pair<double, double>> dashes(double length);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int height_;
};

// An empty row: an `inset` box with a solid `border` outline, corners 6, and "—" in
// `figureCompact` in its centre.
class DashedPlaceholderRow : public QWidget {
 public:
  explicit DashedPlaceholderRow(int height, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {240, height_}; }
  QSize minimumSizeHint() const override { return {0, height_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int height_;
};

// A 4-pixel bar with round ends: the track colour over the whole length and, from the left, the
// fraction (clamped to 0..1) in the colour.
class TrackBar : public QWidget {
 public:
  TrackBar(double fraction, QColor color, int height = 4,
           QColor trackColor = lwColor(LanternwickColors::track), QWidget* parent = nullptr);

  double fraction() const { return fraction_; }
  void setFraction(double fraction);
  QSize sizeHint() const override { return {160, height_}; }
  QSize minimumSizeHint() const override { return {0, height_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_;
  QColor color_;
  int height_;
  QColor trackColor_;
};

}  // namespace lanternwick
