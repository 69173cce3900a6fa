#pragma once

#include "app/features/system_settings/boost_models.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRectF>

#include <functional>

namespace lanternwick {

// The badge on a tile's item glyph: the item runs (or is already set), it is checked but will
// be skipped (it needs something first), or it is unchecked.
enum class BoostBadge { runs, skipped, unchecked };
BoostBadge boostBadge(const BoostPlanEntry& entry);

// A circled "i": the tile's "What this does" button.
QIcon boostInfoIcon();
// A plus or minus in a circle: a group header's open and close mark.
QIcon boostGroupIcon(bool open);
// The items' own glyphs on the 24-unit grid, in outline.
void paintBoostItemGlyph(QPainter& p, BoostItemId id, const QRectF& box, const QColor& color);

// A tile's item glyph with its badge at the lower right: a tick in a green circle for an item
// that runs (or is already set), in a grey one for a checked item that will be skipped, an
// empty dark circle for an unchecked one. Pressing it toggles the item.
class BoostItemMark final : public QAbstractButton {
 public:
  BoostItemMark(BoostItemId id, BoostBadge badge, std::function<void()> toggle);
  BoostBadge badge() const { return badge_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  BoostItemId id_;
  BoostBadge badge_;
  std::function<void()> toggle_;
};

}  // namespace lanternwick
