#pragma once

#include "app/ui/kit/lanternwick_tokens.h"

#include <QPointF>
#include <QWidget>

#include <optional>
#include <vector>

namespace lanternwick {

// A small unlabelled trend line, 22 pixels high, scaled between the values' minimum and maximum
// so that the stroke never leaves the box. Fewer than 2 values leave an empty box.
class Sparkline : public QWidget {
 public:
  static constexpr int kHeight = 22;

  struct Data {
    std::vector<double> values{};
    QColor color = lwColor(LanternwickColors::accent);
    std::optional<int> width{};  // the available width when absent
    double strokeWidth = 1.5;
    double opacity = 1.0;
  };

  // The points of the line in a box of the size (none with fewer than 2 values or no size).
  static std::vector<QPointF> points(const std::vector<double>& values, QSizeF size,
                                     double strokeWidth);
  static void paint(QPainter& painter, const Data& data, QSizeF size);

  explicit Sparkline(Data data, QWidget* parent = nullptr);

  const Data& data() const { return data_; }
  // Repaints only when the colour, stroke or opacity changes or a value differs.
  void setData(Data data);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Data data_;
};

}  // namespace lanternwick
