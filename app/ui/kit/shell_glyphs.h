#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace lanternwick {

// The line glyphs of the window's frame and of Home: the rail's section glyphs (outlined, or
// filled when selected), the header's actions and the small icons of the overview's rows.
enum class ShellGlyph {
  bolt,  // the application mark
  house,
  magicWand,
  investigate,  // a magnifier over a chart
  radar,
  gamepad,
  brush,
  personCircle,
  gear,
  flag,
  sparkle,
  refresh,
  moreVertical,
  power,
  dropDown,
  close,
  cloudDone,
  cloudUpload,
  cloudSync,
  systemUpdate,
  forum,
  search,
  pause,
  build,
  feedback,
  screenshot,
  warning,
  verified,
};

// Drawn on a 24-unit grid scaled into the box.
void paintShellGlyph(QPainter& painter, ShellGlyph glyph, const QRectF& box, const QColor& color,
                     bool filled = false);

// A scalable white icon of the glyph, for the kit's buttons, which tint icons to their place.
QIcon shellGlyphIcon(ShellGlyph glyph, bool filled = false);

// One glyph in a square of `size` pixels, in `color`: the leading mark of a list row.
class GlyphBox : public QWidget {
 public:
  GlyphBox(ShellGlyph glyph, QColor color, int size, QWidget* parent = nullptr);
  ShellGlyph glyph() const { return glyph_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ShellGlyph glyph_;
  QColor color_;
};

// A borderless icon button drawing one glyph (the header's refresh and menu buttons, close
// buttons): the colour, a dimmer colour when disabled, and a soft round hover.
class GlyphButton : public QAbstractButton {
 public:
  GlyphButton(ShellGlyph glyph, int glyphSize, QColor color, QColor disabledColor,
              const QString& tooltip, QWidget* parent = nullptr);

  void setGlyph(ShellGlyph glyph, bool filled = false);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ShellGlyph glyph_;
  bool filled_ = false;
  int glyphSize_;
  QColor color_;
  QColor disabledColor_;
};

}  // namespace lanternwick
