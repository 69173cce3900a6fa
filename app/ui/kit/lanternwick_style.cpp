/*
 * Restyles scroll bars, menus, tool tips and drop-downs on top of a base style and passes
 * everything else on to it. polish() sets up palettes and margins once per widget, and the drawing
 * methods later read those colours from the style options. Sizes, places and painting depend on
 * each other: sizeFromContents reserves the room that paintMenuItem and subControlRect divide up,
 * using the same constants. A change to one of these has to be carried through the others.
 */
#include "app/ui/kit/lanternwick_style.h"

#include "app/ui/kit/lanternwick_tokens.h"

#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyleOption>

#include <algorithm>

namespace lanternwick {

namespace {

using C = LanternwickColors;

constexpr int kScrollBarExtent = 10;
constexpr int kScrollBarMargin = 2;
constexpr int kScrollHandleMin = 32;
// Half the handle's thickness, which is the bar's 10 less a margin of 2 on each side. The ends are
// therefore half circles.
constexpr qreal kScrollHandleRadius = 3;
constexpr int kMenuPadding = 4;
constexpr qreal kMenuRadius = 8;
constexpr int kMenuItemHeight = 48;
constexpr int kMenuItemPadding = 16;
constexpr qreal kMenuItemRadius = 6;
constexpr int kMenuMarkSize = 16;
constexpr int kMenuMarkGap = 12;
// Odd, so that the one-pixel line has 4 pixels above it and 4 below.
constexpr int kMenuSeparatorHeight = 9;
constexpr qreal kToolTipRadius = 6;
constexpr int kComboPadding = 4;
constexpr int kComboArrowWidth = 20;
constexpr int kComboListTextMargin = 6;
constexpr int kComboListRowPadding = 4;

// A rounded panel with a one-pixel border inside `rect`.
void paintPanel(QPainter* painter, const QRect& rect, qreal radius, const QColor& fill,
                const QColor& border) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(border, 1));
  painter->setBrush(fill);
  // Moving in by half a pixel puts the centre of the one-pixel pen in the middle of the outermost
  // pixels. The border then stays sharp and inside the rectangle.
  painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter->restore();
}

// A window's outline with rounded corners, for the windows that are not rectangles.
QRegion roundedRegion(const QRect& rect, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect), radius, radius);
  // A region consists of whole pixels, so the curve is flattened to a polygon and its points are
  // rounded.
  return QRegion(path.toFillPolygon().toPolygon());
}

// The container of a drop-down's list is a private Qt class, so it is recognised by its name and
// not by a cast. The test holds for any direct child of that container.
bool isComboList(const QWidget* widget) {
  return widget && widget->parentWidget() &&
         widget->parentWidget()->inherits("QComboBoxPrivateContainer");
}

// The length of a scroll bar's handle and where it starts along the groove.
struct HandlePlace {
  int start = 0;
  int length = 0;
};

// The handle takes the share of the groove that one page has of the whole content. A range of 0 to
// 900 with a page of 100 in a groove of 200 gives 200 * 100 / 1000 = 20, which is raised to the
// minimum of 32. The remaining 168 pixels are its travel, so position 450 starts it at 84. Without
// a range the handle fills the groove.
HandlePlace handlePlace(const QStyleOptionSlider& bar, int grooveLength) {
  const qint64 range = qint64(bar.maximum) - bar.minimum;
  int length = grooveLength;
  if (range > 0) {
    // Calculated in 64 bits because groove length times page step can exceed an int in very long
    // content.
    length = int(qint64(grooveLength) * bar.pageStep / (range + bar.pageStep));
    // The lower bound shrinks along with a groove shorter than 32, since std::clamp requires it
    // not to exceed the upper one.
    length = std::clamp(length, std::min(kScrollHandleMin, grooveLength), grooveLength);
  }
  const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition,
                                                    grooveLength - length, bar.upsideDown);
  return {start, length};
}

// A menu entry's text: its label, and the shortcut Qt puts after a tab.
struct MenuText {
  QString label;
  QString shortcut;
};

MenuText menuText(const QStyleOptionMenuItem& item) {
  const qsizetype tab = item.text.indexOf(QLatin1Char('\t'));
  // "Save\tCtrl+S" becomes "Save" and "Ctrl+S". Without a tab the whole text is the label and the
  // shortcut stays empty.
  if (tab < 0) return {item.text, QString()};
  return {item.text.left(tab), item.text.mid(tab + 1)};
}

// Entries of a menu with check marks or icons leave a column for them.
bool hasMarkColumn(const QStyleOptionMenuItem& item) {
  // Both values describe the whole menu, not this entry, so entries without a mark are indented
  // too and the labels line up.
  return item.menuHasCheckableItems || item.maxIconWidth > 0;
}

void paintMenuItem(const QStyleOptionMenuItem& item, QPainter* painter, const QWidget* widget,
                   const QStyle* style) {
  const QRect rect = item.rect;
  if (item.menuItemType == QStyleOptionMenuItem::Separator) {
    const int y = rect.center().y();
    painter->fillRect(
        QRect(rect.left() + kMenuItemPadding, y, rect.width() - 2 * kMenuItemPadding, 1),
        lwColor(C::border));
    return;
  }
  const bool enabled = item.state & QStyle::State_Enabled;
  // An entry that cannot be chosen reads as such, also under the pointer.
  const bool selected = enabled && (item.state & QStyle::State_Selected);
  if (selected) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(lwColor(C::accentSelected));
    painter->drawRoundedRect(QRectF(rect), kMenuItemRadius, kMenuItemRadius);
    painter->restore();
  }
  const QColor color = lwColor(!enabled   ? C::textDisabled
                               : selected ? C::textPrimary
                                          : C::textSecondary);
  int x = rect.left() + kMenuItemPadding;
  if (hasMarkColumn(item)) {
    // QRect's centre rounds down, hence the + 1: in a row 48 high the centre is 23 and the mark
    // starts at 16, with 16 pixels above and below it.
    const QRect mark(x, rect.center().y() - kMenuMarkSize / 2 + 1, kMenuMarkSize, kMenuMarkSize);
    if (!item.icon.isNull()) {
      item.icon.paint(painter, mark, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    } else if (item.checkType != QStyleOptionMenuItem::NotCheckable && item.checked) {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      QPainterPath tick;
      tick.moveTo(mark.left() + 3.5, mark.top() + 8.5);
      tick.lineTo(mark.left() + 6.5, mark.top() + 11.5);
      tick.lineTo(mark.left() + 12.5, mark.top() + 4.5);
      painter->drawPath(tick);
      painter->restore();
    }
    x += kMenuMarkSize + kMenuMarkGap;
  }
  const MenuText text = menuText(item);
  int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
  // The flag hides the underline but still takes the ampersand out of the label. Leaving out both
  // mnemonic flags would show the ampersand.
  if (!style->styleHint(QStyle::SH_UnderlineShortcut, &item, widget)) flags |= Qt::TextHideMnemonic;
  painter->save();
  painter->setFont(item.font);
  painter->setPen(color);
  // right() is the last pixel inside the row, so + 1 makes the width exact. In a row 200 wide with
  // x at 16 the text gets 168 and ends 16 before the edge. Label and shortcut share this
  // rectangle, one aligned left and the other right.
  const QRect textRect(x, rect.top(), rect.right() - kMenuItemPadding - x + 1, rect.height());
  painter->drawText(textRect, flags | Qt::AlignLeft, text.label);
  if (!text.shortcut.isEmpty()) painter->drawText(textRect, flags | Qt::AlignRight, text.shortcut);
  painter->restore();
  if (item.menuItemType == QStyleOptionMenuItem::SubMenu) {
    // A plain copy of the option, so the arrow can have its own rectangle and colour while the
    // menu item stays as it was.
    QStyleOption arrow = item;
    arrow.rect = QRect(rect.right() - kMenuItemPadding - 8, rect.center().y() - 4, 8, 8);
    arrow.palette.setColor(QPalette::WindowText, color);
    style->drawPrimitive(QStyle::PE_IndicatorArrowRight, &arrow, painter, widget);
  }
}

}  // namespace

LanternwickStyle::LanternwickStyle(QStyle* base) : QProxyStyle(base) {}

void LanternwickStyle::polish(QWidget* widget) {
  // The base style goes first, so that what it sets up cannot overwrite the changes below.
  QProxyStyle::polish(widget);
  if (auto* area = qobject_cast<QScrollArea*>(widget)) {
    // Scroll bodies show the page behind them: no frame, no fill of their own.
    area->setFrameShape(QFrame::NoFrame);
    area->setAutoFillBackground(false);
    if (area->viewport()) area->viewport()->setAutoFillBackground(false);
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    QPalette palette = combo->palette();
    palette.setColor(QPalette::ButtonText, lwColor(C::textPrimary));
    // The call before this one sets the colour for all states, so the disabled one has to follow
    // it.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, lwColor(C::textFaint));
    combo->setPalette(palette);
  } else if (isComboList(widget)) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, lwColor(C::surface));
    palette.setColor(QPalette::Text, lwColor(C::textSecondary));
    palette.setColor(QPalette::Highlight, lwColor(C::accentSelected));
    palette.setColor(QPalette::HighlightedText, lwColor(C::textPrimary));
    widget->setPalette(palette);
  } else if (widget->inherits("QTipLabel")) {
    // The border and the padding around the text.
    widget->setContentsMargins(8, 5, 8, 5);
  }
}

int LanternwickStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                  const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
      return kScrollHandleMin;
    case PM_MenuPanelWidth:
      // Room for the one-pixel border that PE_PanelMenu paints.
      return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
      return kMenuPadding;
    case PM_ToolTipLabelFrameWidth:
      // The distance between text and border comes from the contents margins set in polish().
      return 0;
    case PM_FocusFrameHMargin:
      // The text of a drop-down's entries stands off the list's edge.
      if (isComboList(widget)) return kComboListTextMargin;
      break;
    default:
      break;
  }
  return QProxyStyle::pixelMetric(metric, option, widget);
}

int LanternwickStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                QStyleHintReturn* returnData) const {
  switch (hint) {
    case SH_ComboBox_Popup:
      // A drop-down opens a plain list under it, not a menu over it.
      return 0;
    case SH_Menu_Mask:
    case SH_ToolTip_Mask:
      if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(returnData); mask && option) {
        // The window is cut with the same radius its panel is painted with. With different radii
        // the corners would lose their border or show an unpainted edge. Returning 1 tells Qt that
        // the mask has been filled in.
        mask->region =
            roundedRegion(option->rect, hint == SH_Menu_Mask ? kMenuRadius : kToolTipRadius);
        return 1;
      }
      return 0;
    default:
      return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
}

void LanternwickStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
  switch (element) {
    case PE_PanelTipLabel:
      paintPanel(painter, option->rect, kToolTipRadius, lwColor(C::surface), lwColor(C::border));
      return;
    case PE_PanelMenu:
      paintPanel(painter, option->rect, kMenuRadius, lwColor(C::surface), lwColor(C::border));
      return;
    case PE_FrameMenu:
      return;  // the panel draws its border
    case PE_Frame:
      if (widget && widget->inherits("QComboBoxPrivateContainer")) {
        painter->save();
        painter->setPen(lwColor(C::border));
        painter->setBrush(Qt::NoBrush);
        // A one-pixel pen draws a rectangle one pixel larger than its size, so the right and
        // bottom edges are pulled in to stay visible.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        return;
      }
      break;
    case PE_FrameFocusRect:
      // The current entry is already marked by the highlight colour from polish().
      if (isComboList(widget)) return;
      break;
    default:
      break;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void LanternwickStyle::drawControl(ControlElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
  if (element == CE_MenuItem) {
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
      paintMenuItem(*item, painter, widget, this);
      return;
    }
  }
  if (element == CE_MenuEmptyArea) return;  // the panel has filled it
  QProxyStyle::drawControl(element, option, painter, widget);
}

void LanternwickStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                          QPainter* painter, const QWidget* widget) const {
  if (control == CC_ScrollBar) {
    if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
      // No groove and no arrows: a rounded handle over whatever lies behind.
      const QRect handle = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
      if (!handle.isValid() || bar->minimum == bar->maximum) return;
      // The handle lights up when the pointer is on it or drags it, not when the pointer is
      // elsewhere on the bar.
      const bool hovered = (bar->activeSubControls & SC_ScrollBarSlider) &&
                           (bar->state & (State_MouseOver | State_Sunken));
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(lwColor(hovered ? C::textFaint : C::border));
      painter->drawRoundedRect(QRectF(handle), kScrollHandleRadius, kScrollHandleRadius);
      painter->restore();
      return;
    }
  }
  if (control == CC_ComboBox) {
    // Editable boxes stay with the base style. subControlRect and sizeFromContents make the same
    // test, and the three must agree, or the text and arrow would be laid out by one style and
    // drawn by the other.
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        combo && !combo->editable) {
      // No frame and no fill: the chosen text and an arrow on the page.
      QStyleOption arrow = *combo;
      arrow.rect = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget);
      // Takes over the text colour that polish() gave the box, including the fainter one of its
      // disabled state.
      arrow.palette.setColor(QPalette::WindowText, combo->palette.color(QPalette::ButtonText));
      drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
      return;
    }
  }
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect LanternwickStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                       SubControl subControl, const QWidget* widget) const {
  if (control == CC_ScrollBar) {
    if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
      const bool horizontal = bar->orientation == Qt::Horizontal;
      const QRect groove = bar->rect.adjusted(kScrollBarMargin, kScrollBarMargin, -kScrollBarMargin,
                                              -kScrollBarMargin);
      const int grooveLength = horizontal ? groove.width() : groove.height();
      const HandlePlace place = handlePlace(*bar, grooveLength);
      // Turns a stretch along the bar into a rectangle across the groove's full thickness, for
      // either orientation.
      auto along = [&](int start, int length) {
        return horizontal ? QRect(groove.left() + start, groove.top(), length, groove.height())
                          : QRect(groove.left(), groove.top() + start, groove.width(), length);
      };
      switch (subControl) {
        case SC_ScrollBarGroove:
          // visualRect mirrors the rectangle in right-to-left layouts, so the places here are
          // worked out for left-to-right alone.
          return visualRect(bar->direction, bar->rect, groove);
        case SC_ScrollBarSlider:
          return visualRect(bar->direction, bar->rect, along(place.start, place.length));
        case SC_ScrollBarSubPage:
          return visualRect(bar->direction, bar->rect, along(0, place.start));
        // The page areas and the handle divide the groove without gap or overlap. In a groove of
        // 200 with a handle of 32 at 84, the area before it is 84 long and the one after it runs
        // from 116 for another 84.
        case SC_ScrollBarAddPage:
          return visualRect(
              bar->direction, bar->rect,
              along(place.start + place.length, grooveLength - place.start - place.length));
        default:
          return {};  // no arrow buttons
      }
    }
  }
  if (control == CC_ComboBox) {
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        combo && !combo->editable) {
      const QRect rect = combo->rect;
      switch (subControl) {
        case SC_ComboBoxArrow:
          // The arrow takes the last 20 pixels and the text the rest: in a box 150 wide the text
          // has 0 to 129 and the arrow 130 to 149.
          return visualRect(combo->direction, rect,
                            QRect(rect.right() - kComboArrowWidth + 1, rect.top(), kComboArrowWidth,
                                  rect.height()));
        case SC_ComboBoxEditField:
          return visualRect(
              combo->direction, rect,
              QRect(rect.left(), rect.top() + kComboPadding, rect.width() - kComboArrowWidth,
                    rect.height() - 2 * kComboPadding));
        default:
          break;
      }
    }
  }
  return QProxyStyle::subControlRect(control, option, subControl, widget);
}

QSize LanternwickStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                         const QSize& contents, const QWidget* widget) const {
  if (type == CT_MenuItem) {
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
      if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        return {2 * kMenuItemPadding, kMenuSeparatorHeight};
      }
      const QFontMetrics metrics(item->font);
      const MenuText text = menuText(*item);
      int width = 2 * kMenuItemPadding + metrics.horizontalAdvance(text.label);
      if (!text.shortcut.isEmpty()) {
        // The two extra paddings become the gap between label and shortcut. A label of 60 and a
        // shortcut of 40 in a menu with marks need 32 + 60 + 40 + 32 + 28 = 192, and paintMenuItem
        // then has 132 for the text, which leaves 32 between them.
        width += metrics.horizontalAdvance(text.shortcut) + 2 * kMenuItemPadding;
      }
      if (hasMarkColumn(*item)) width += kMenuMarkSize + kMenuMarkGap;
      if (item->menuItemType == QStyleOptionMenuItem::SubMenu) width += 8 + kMenuItemPadding;
      // A large font may outgrow the usual 48: text 44 high makes a row of 52.
      return {width, std::max(kMenuItemHeight, metrics.height() + 8)};
    }
  }
  if (type == CT_ComboBox) {
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        combo && !combo->editable) {
      // Counterpart of the text area in subControlRect: after the arrow's 20 pixels are taken off,
      // the text has its own width and 4 to spare, and the padding above and below is returned in
      // full.
      return {contents.width() + kComboArrowWidth + 4, contents.height() + 2 * kComboPadding};
    }
  }
  if (type == CT_ItemViewItem && isComboList(widget)) {
    // The base style measures the entry, and 4 pixels are added above and below it. Item views
    // elsewhere keep their row height.
    const QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    return {size.width(), size.height() + 2 * kComboListRowPadding};
  }
  return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

}  // namespace lanternwick
