#pragma once

#include "app/ui/kit/surfaces/arranged_widget.h"

#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace lanternwick {

class StyledText;

// Detail blocks side by side: all on one line from 1100 pixels, 2 per line from 760, else one
// under the other. Blocks of a line share it by weight (weight × 100, rounded; 1 when missing)
// and are stretched to the tallest; between blocks stand half the column gap, a vertical rule
// and half the column gap; between lines (and stacked blocks) half the gap, a rule, half the
// gap. Takes ownership of the blocks.
class DetailRow : public ArrangedWidget {
 public:
  static constexpr int kAllOnOneLineFrom = 1100;
  static constexpr int kTwoPerLineFrom = 760;

  static int blocksPerLine(double width, int count);
  static std::vector<int> shares(const std::vector<double>& weights, int count);

  DetailRow(std::vector<QWidget*> blocks, std::vector<double> weights = {}, bool compact = false,
            QWidget* parent = nullptr);

  // The rules drawn by the last arrangement (for inspection).
  const std::vector<QRect>& rules() const { return rules_; }

 protected:
  int arrange(int width, bool apply) const override;
  int preferredWidth() const override { return 1100; }
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<QWidget*> blocks_;
  std::vector<double> weights_;
  bool compact_;
  mutable std::vector<QRect> rules_;
};

// A titled block of a detail row: the title (`panelTitleSmall`, at most 2 lines) with the meta
// (`monoLabel`, one line, right-aligned) beside it; then the interpretation; then the child;
// then the footer. Takes ownership of child and footer.
class DetailBlock : public QWidget {
 public:
  DetailBlock(const QString& title, QWidget* child, std::optional<QString> meta = std::nullopt,
              std::optional<QString> interpretation = std::nullopt, QWidget* footer = nullptr,
              QWidget* parent = nullptr);

  StyledText* titleText() const { return title_; }

 private:
  StyledText* title_;
};

}  // namespace lanternwick
