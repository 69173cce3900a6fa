#pragma once

#include <QProxyStyle>

namespace lanternwick {

// How Qt's own controls look in the window: tool tips, menus (the tray's too), scroll bars and
// drop-downs drawn in the palette's tokens over Fusion. A style rather than an application style
// sheet: a sheet puts every widget of every screen through its rule matching when it is first
// shown, which costs the first window a visible share of its start.
class LanternwickStyle : public QProxyStyle {
 public:
  // Takes ownership of `base` (Fusion).
  explicit LanternwickStyle(QStyle* base);

  void polish(QWidget* widget) override;
  using QProxyStyle::polish;

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                       SubControl subControl, const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget = nullptr) const override;
};

}  // namespace lanternwick
