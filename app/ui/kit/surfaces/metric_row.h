#pragma once

#include "app/ui/kit/surfaces/arranged_widget.h"

#include <optional>
#include <vector>

namespace lanternwick {

// Metrics in equal-width, top-aligned slots: all on one line from 1180 pixels, 3 per line from
// 820, else 2. Missing slots at the end of the last line stay empty so columns align. Slots are
// half the column gap apart; lines the row gap. A lead metric that would not be on the first
// line is moved to the front. Takes ownership of the metrics.
class MetricRow : public ArrangedWidget {
 public:
  static constexpr int kAllOnOneLineFrom = 1180;
  static constexpr int kThreePerLineFrom = 820;

  static int columnsPerLine(double width, int count);
  // The display order of the metrics' indices.
  static std::vector<int> displayOrder(int count, std::optional<int> leadIndex, int columns);

  MetricRow(std::vector<QWidget*> metrics, bool compact,
            std::optional<int> leadIndex = std::nullopt, QWidget* parent = nullptr);

 protected:
  int arrange(int width, bool apply) const override;
  int preferredWidth() const override { return 1180; }

 private:
  std::vector<QWidget*> metrics_;
  bool compact_;
  std::optional<int> leadIndex_;
};

}  // namespace lanternwick
