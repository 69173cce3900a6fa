#pragma once

#include "app/ui/kit/surfaces/arranged_widget.h"

#include <optional>

namespace lanternwick {

// Two top-aligned columns. From 2000 pixels wide they share the width 2 : 1 : 2 (a flexible gap
// in the middle); below, 3 : 2 with a fixed 32-pixel gap. Takes ownership of both.
class SurfaceHeroColumns : public ArrangedWidget {
 public:
  static constexpr int kWideFrom = 2000;
  static constexpr int kFixedGap = 32;
  // Sections place their hero in these columns only from this width; below they stack it.
  static constexpr int kSideBySideFrom = 1240;

  struct Geometry {
    bool flexibleGap = false;
    double leftWidth = 0;
    double gap = 0;
    double rightWidth = 0;
  };
  static Geometry geometryFor(double width);
  // Whether a section of this width places its hero side by side (an unknown width is wide).
  static bool sideBySide(std::optional<double> sectionWidth);

  SurfaceHeroColumns(QWidget* left, QWidget* right, QWidget* parent = nullptr);

 protected:
  int arrange(int width, bool apply) const override;
  int preferredWidth() const override { return 1240; }

 private:
  QWidget* left_;
  QWidget* right_;
};

}  // namespace lanternwick
