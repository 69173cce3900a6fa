/*
 * Arranges metric widgets in lines of equal slots. The arrange method picks the column count from
 * the width, gets the order from displayOrder, then goes line by line, adding up heights. With
 * apply false it measures without moving a widget, and it returns the same total either way.
 */
#include "app/ui/kit/surfaces/metric_row.h"

#include "app/ui/kit/lanternwick_tokens.h"

#include <algorithm>
#include <cmath>

namespace lanternwick {

int MetricRow::columnsPerLine(double width, int count) {
  // At least 1 even for an empty row, so the result can be divided by.
  if (width >= kAllOnOneLineFrom) return std::max(1, count);
  if (width >= kThreePerLineFrom) return 3;
  return 2;
}

std::vector<int> MetricRow::displayOrder(int count, std::optional<int> leadIndex, int columns) {
  std::vector<int> order;
  order.reserve(std::max(0, count));
  for (int i = 0; i < count; ++i) order.push_back(i);
  // With 5 metrics, lead 3 and 2 columns the order is 3, 0, 1, 2, 4. A lead of 1 is already on the
  // first line and stays; an index past the end is ignored.
  if (leadIndex && *leadIndex >= columns && *leadIndex < count) {
    order.erase(order.begin() + *leadIndex);
    order.insert(order.begin(), *leadIndex);
  }
  return order;
}

MetricRow::MetricRow(std::vector<QWidget*> metrics, bool compact, std::optional<int> leadIndex,
                     QWidget* parent)
    : ArrangedWidget(parent),
      metrics_(std::move(metrics)),
      compact_(compact),
      leadIndex_(leadIndex) {
  // Nulls go first, as the loop below and arrange use the entries without a check.
  std::erase(metrics_, nullptr);
  for (QWidget* metric : metrics_) metric->setParent(this);
}

int MetricRow::arrange(int width, bool apply) const {
  const int count = static_cast<int>(metrics_.size());
  if (count == 0) return 0;
  const int columns = columnsPerLine(width, count);
  const std::vector<int> order = displayOrder(count, leadIndex_, columns);
  const double gap = LanternwickSpacing::columnGap(compact_) / 2.0;
  const int rowGap = LanternwickSpacing::rowGap(compact_);
  const double slot = std::max(0.0, (width - gap * (columns - 1)) / columns);

  int top = 0;
  for (int lineStart = 0; lineStart < count; lineStart += columns) {
    if (lineStart > 0) top += rowGap;
    const int lineEnd = std::min(count, lineStart + columns);
    int lineHeight = 0;
    for (int i = lineStart; i < lineEnd; ++i) {
      lineHeight = std::max(lineHeight, childHeight(metrics_[order[i]], static_cast<int>(slot)));
    }
    if (apply) {
      for (int i = lineStart; i < lineEnd; ++i) {
        const int k = i - lineStart;
        const int x = static_cast<int>(std::round(k * (slot + gap)));
        // Both edges are rounded, not the width, so errors don't add up. At width 1000 with 3
        // columns and a gap of 10 a slot is 326.67, and the metrics span 0 to 327, 337 to 663 and
        // 673 to 1000.
        const int right = static_cast<int>(std::round(k * (slot + gap) + slot));
        QWidget* metric = metrics_[order[i]];
        metric->setGeometry(x, top, right - x, childHeight(metric, right - x));
      }
    }
    top += lineHeight;
  }
  return top;
}

}  // namespace lanternwick
