#pragma once

#include "app/ui/kit/surfaces/arranged_widget.h"

#include <optional>

namespace lanternwick {

// The hero of a section: from 1240 pixels of its own width its two parts stand side by side,
// below that one above the other with the row gap between them. Side by side, the right part
// either has a fixed width (Home's busy panel, 548) with the column gap before it, or the two
// share the width as the kit's hero columns do. Takes ownership of both parts.
class HeroRow : public ArrangedWidget {
 public:
  static constexpr int kSideBySideFrom = 1240;

  HeroRow(QWidget* left, QWidget* right, bool compact, std::optional<int> fixedRightWidth,
          QWidget* parent = nullptr);

  static bool sideBySide(int width) { return width >= kSideBySideFrom; }

 protected:
  int arrange(int width, bool apply) const override;
  int preferredWidth() const override { return 1240; }

 private:
  QWidget* left_;
  QWidget* right_;
  bool compact_;
  std::optional<int> fixedRightWidth_;
};

}  // namespace lanternwick
