/*
 * Computes the places of a hero's two parts and the height they need from the width alone.
 * Measuring and placing run through the same arithmetic, with `apply` deciding whether geometry is
 * set, so the height returned matches the layout that follows.
 */
#include "app/ui/kit/hero_row.h"

#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/surfaces/surface_hero_columns.h"

#include <algorithm>
#include <cmath>

namespace lanternwick {

HeroRow::HeroRow(QWidget* left, QWidget* right, bool compact, std::optional<int> fixedRightWidth,
                 QWidget* parent)
    : ArrangedWidget(parent),
      left_(left),
      right_(right),
      compact_(compact),
      fixedRightWidth_(fixedRightWidth) {
  for (QWidget* child : {left_, right_}) {
    if (child) child->setParent(this);
  }
}

int HeroRow::arrange(int width, bool apply) const {
  if (!sideBySide(width)) {
    const int gap = LanternwickSpacing::rowGap(compact_);
    const int leftHeight = childHeight(left_, width);
    const int rightHeight = childHeight(right_, width);
    if (apply) {
      left_->setGeometry(0, 0, width, leftHeight);
      right_->setGeometry(0, leftHeight + gap, width, rightHeight);
    }
    return leftHeight + gap + rightHeight;
  }
  int leftWidth = 0;
  int rightX = 0;
  if (fixedRightWidth_) {
    const int gap = LanternwickSpacing::columnGap(compact_);
    // With a fixed width of 548 and, say, a gap of 24, a row of 1300 leaves 728 for the left part
    // and starts the right one at 752.
    leftWidth = std::max(0, width - gap - *fixedRightWidth_);
    rightX = leftWidth + gap;
  } else {
    const auto g = SurfaceHeroColumns::geometryFor(width);
    leftWidth = static_cast<int>(std::floor(g.leftWidth));
    rightX = static_cast<int>(std::round(g.leftWidth + g.gap));
  }
  // The right part takes the remainder instead of a rounded width of its own, so it ends exactly
  // at the row's edge.
  const int rightWidth = std::max(0, width - rightX);
  const int leftHeight = childHeight(left_, leftWidth);
  const int rightHeight = childHeight(right_, rightWidth);
  if (apply) {
    left_->setGeometry(0, 0, leftWidth, leftHeight);
    right_->setGeometry(rightX, 0, rightWidth, rightHeight);
  }
  return std::max(leftHeight, rightHeight);
}

}  // namespace lanternwick
