#pragma once

#include "app/ui/kit/surfaces/arranged_widget.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace lanternwick {

// The theme's linear progress bar: 4 pixels, fully round, `accent` over `track`. With a value
// (0..1, clamped) it fills that part; without one a segment sweeps across while shown.
class LinearProgress : public QWidget {
 public:
  explicit LinearProgress(std::optional<double> value, QWidget* parent = nullptr);

  std::optional<double> value() const { return value_; }
  // A new value (clamped), or none for the sweeping segment.
  void setValue(std::optional<double> value);
  QSize sizeHint() const override { return {200, 4}; }
  QSize minimumSizeHint() const override { return {0, 4}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::optional<double> value_;
  double phase_ = 0;
  int timer_ = 0;
};

// Children laid out left to right, wrapping onto new lines: `spacing` between items of a line,
// `lineSpacing` between lines. Takes ownership of the items. An item whose text (size hint)
// changes re-arranges the row.
class FlowRow : public ArrangedWidget {
 public:
  FlowRow(std::vector<QWidget*> items, int spacing, int lineSpacing, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override {
    return {0, heightForWidth(width() > 0 ? width() : 400)};
  }

 protected:
  int arrange(int width, bool apply) const override;

 private:
  std::vector<QWidget*> items_;
  int spacing_;
  int lineSpacing_;
};

}  // namespace lanternwick
