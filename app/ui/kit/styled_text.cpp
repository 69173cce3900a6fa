/*
 * Draws one styled text and answers a layout's questions about its size. Setters that change the
 * measures end in invalidate(), which drops the cached layout and natural width and asks for a new
 * layout pass. Heights come from measures already known where possible; layoutFor() lays the text
 * out when there are none or when it has to be painted.
 */
#include "app/ui/kit/styled_text.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {

// Wrapping text asks for at most this width; the layout it sits in decides the real one.
constexpr int kPreferredWrapWidth = 360;
constexpr int kMinimumWidth = 24;

}  // namespace

StyledText::StyledText(QString text, TextStyle style, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(std::move(style)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text_);
}

void StyledText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  invalidate();
}

void StyledText::setStyle(const TextStyle& style) {
  if (style == style_) return;
  style_ = style;
  invalidate();
}

void StyledText::setMaxLines(int maxLines) {
  if (maxLines == maxLines_) return;
  maxLines_ = std::max(0, maxLines);
  invalidate();
}

// Alignment changes no measure, so a repaint is enough and the cached layout stays.
void StyledText::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void StyledText::setFormats(QList<QTextLayout::FormatRange> formats) {
  formats_ = std::move(formats);
  invalidate();
}

void StyledText::invalidate() {
  cached_.reset();
  cachedWidth_ = -1;
  naturalWidth_.reset();
  updateGeometry();
  update();
}

// Keeps one layout, for the last width asked. A call with another width replaces it, so the
// reference holds only until then or until invalidate().
const WrappedText& StyledText::layoutFor(int width) const {
  if (!cached_ || cachedWidth_ != width) {
    cached_ = std::make_unique<WrappedText>(text_, style_, width, maxLines_, formats_);
    cachedWidth_ = width;
  }
  return *cached_;
}

QSize StyledText::sizeHint() const {
  if (!naturalWidth_) {
    naturalWidth_ =
        measureText(text_, style_, kUnwrappedWidth, maxLines_ == 1 ? 1 : 0, formats_).naturalWidth;
  }
  // A natural width of 120.3 gives 122, a little more than the text needs. A wrapping text of 500
  // asks for 360, a one-line text for 501.
  int width = static_cast<int>(std::ceil(*naturalWidth_)) + 1;
  if (maxLines_ != 1) width = std::min(width, kPreferredWrapWidth);
  return {width, heightForWidth(width)};
}

QSize StyledText::minimumSizeHint() const {
  const QSize hint = sizeHint();
  // The width may shrink to 24, but the height stays that of the hinted width.
  return {std::min(hint.width(), kMinimumWidth), heightForWidth(hint.width())};
}

// Tries the cached layout first, then the known measures, and only then lays the text out, handing
// the new measure on under the same arguments.
int StyledText::heightForWidth(int width) const {
  width = std::max(1, width);
  if (cached_ && cachedWidth_ == width) return TextMeasure::of(*cached_).inkedHeight();
  if (const auto known = knownTextMeasure(text_, style_, width, maxLines_, formats_)) {
    return known->inkedHeight();
  }
  // Laid out here, the text is ready to be drawn at this width too.
  const WrappedText& text = layoutFor(width);
  keepTextMeasure(text_, style_, width, maxLines_, formats_, text);
  return TextMeasure::of(text).inkedHeight();
}

void StyledText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const WrappedText& text = layoutFor(width());
  // The widget holds the glyphs' reach outside the line boxes, so nothing is cut at its edges.
  const double inked = text.inkAbove() + text.height() + text.inkBelow();
  // In a widget 40 high with 24 of ink, centring gives 8 and bottom 16; inkAbove then moves from
  // the ink's top to the first line box.
  double top = 0;
  if (alignment_ & Qt::AlignVCenter) top = (height() - inked) / 2;
  if (alignment_ & Qt::AlignBottom) top = height() - inked;
  top += text.inkAbove();
  text.draw(painter, QPointF(0, top), alignment_ & Qt::AlignHorizontal_Mask);
}

void StyledText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) invalidate();
  QWidget::changeEvent(event);
}

}  // namespace lanternwick
