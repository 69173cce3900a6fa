#pragma once

#include <QPoint>

namespace lanternwick {

// The dots per inch of the screen nearest to a point in global coordinates: 96 times the
// screen's device pixel ratio (96 when there is no screen). Qt widget geometry is already in
// device-independent pixels, so callers use this to report the scale, not to scale geometry.
int screenDpiNear(const QPoint& globalPoint);

}  // namespace lanternwick
