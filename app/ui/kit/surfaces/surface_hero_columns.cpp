/*
 * Splits a width into two columns and a gap, measures both children at those widths and, only when
 * asked to apply, places them; the taller one sets the height returned.
 */
#include "app/ui/kit/surfaces/surface_hero_columns.h"

#include <algorithm>
#include <cmath>

namespace lanternwick {

SurfaceHeroColumns::Geometry SurfaceHeroColumns::geometryFor(double width) {
  width = std::max(0.0, width);
  if (width >= kWideFrom) return {true, width * 2 / 5, width / 5, width * 2 / 5};
  // Below 32 pixels there is nothing to share, so both columns get 0 rather than a negative width.
  const double shared = std::max(0.0, width - kFixedGap);
  return {false, shared * 3 / 5, static_cast<double>(kFixedGap), shared * 2 / 5};
}

bool SurfaceHeroColumns::sideBySide(std::optional<double> sectionWidth) {
  return !sectionWidth || *sectionWidth >= kSideBySideFrom;
}

SurfaceHeroColumns::SurfaceHeroColumns(QWidget* left, QWidget* right, QWidget* parent)
    : ArrangedWidget(parent), left_(left), right_(right) {
  for (QWidget* child : {left_, right_}) {
    if (child) child->setParent(this);
  }
}

int SurfaceHeroColumns::arrange(int width, bool apply) const {
  const Geometry g = geometryFor(width);
  const int leftWidth = static_cast<int>(std::floor(g.leftWidth));
  const int rightX = static_cast<int>(std::round(g.leftWidth + g.gap));
  // The rest of the whole width, not the rounded share: 1240 gives left 724 wide, right from 757
  // and 483 wide, ending at the edge.
  const int rightWidth = std::max(0, width - rightX);
  const int leftHeight = childHeight(left_, leftWidth);
  const int rightHeight = childHeight(right_, rightWidth);
  if (apply) {
    if (left_) left_->setGeometry(0, 0, leftWidth, leftHeight);
    if (right_) right_->setGeometry(rightX, 0, rightWidth, rightHeight);
  }
  return std::max(leftHeight, rightHeight);
}

}  // namespace lanternwick
