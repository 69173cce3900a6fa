#include "app/ui/kit/styled_text.h"

#include <QEvent>
#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace lanternwick {

namespace {

// Wrapping text asks for at most this width; the layout it sits in decides the real one.
constexpr int kPreferredWrapWidth = 360;
constexpr int kMinimumWidth = 24;

// What a measurement depends on. `width` is the width laid out to, or kNatural for the width of
// the text unwrapped.
struct MeasureKey {
  static constexpr int kNatural = -1;
  QString text;
  TextStyle style;
  int maxLines = 0;
  QList<QTextLayout::FormatRange> formats;
  int width = kNatural;
  friend bool operator==(const MeasureKey&, const MeasureKey&) = default;
};

struct MeasureKeyHash {
  std::size_t operator()(const MeasureKey& key) const {
    std::size_t seed = qHashMulti(0, key.text, key.style.family, key.style.size,
                                  key.style.weight.value_or(-1), key.style.height.value_or(-1),
                                  key.style.letterSpacing.value_or(-1e9), key.maxLines,
                                  key.width, key.formats.size());
    for (const auto& variation : key.style.variations) {
      seed = qHashMulti(seed, variation.axis, variation.value);
    }
    for (const auto& range : key.formats) seed = qHashMulti(seed, range.start, range.length);
    return seed;
  }
};

// The program's measured texts: heights (glyph reach included) and natural widths. The UI
// thread's alone. Full, it starts again rather than keep the texts of screens long gone.
class MeasuredTexts {
 public:
  static constexpr std::size_t kMaxEntries = 4096;

  static MeasuredTexts& instance() {
    static MeasuredTexts texts;
    return texts;
  }
  std::optional<double> find(const MeasureKey& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  void keep(MeasureKey key, double value) {
    if (values_.size() >= kMaxEntries) values_.clear();
    values_.insert_or_assign(std::move(key), value);
  }
  void clear() { values_.clear(); }
  std::int64_t layouts = 0;

 private:
  std::unordered_map<MeasureKey, double, MeasureKeyHash> values_;
};

double inkedHeight(const WrappedText& text) {
  return std::ceil(text.inkAbove() + text.height() + text.inkBelow());
}

}  // namespace

void forgetMeasuredTexts() {
  MeasuredTexts::instance().clear();
}

std::int64_t measuringLayouts() {
  return MeasuredTexts::instance().layouts;
}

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

const WrappedText& StyledText::layoutFor(int width) const {
  if (!cached_ || cachedWidth_ != width) {
    cached_ = std::make_unique<WrappedText>(text_, style_, width, maxLines_, formats_);
    cachedWidth_ = width;
  }
  return *cached_;
}

QSize StyledText::sizeHint() const {
  if (!naturalWidth_) {
    const int lines = maxLines_ == 1 ? 1 : 0;
    MeasuredTexts& measured = MeasuredTexts::instance();
    MeasureKey key{text_, style_, lines, formats_, MeasureKey::kNatural};
    naturalWidth_ = measured.find(key);
    if (!naturalWidth_) {
      const WrappedText unbounded(text_, style_, 1e6, lines, formats_);
      ++measured.layouts;
      naturalWidth_ = unbounded.naturalWidth();
      measured.keep(std::move(key), *naturalWidth_);
    }
  }
  int width = static_cast<int>(std::ceil(*naturalWidth_)) + 1;
  if (maxLines_ != 1) width = std::min(width, kPreferredWrapWidth);
  return {width, heightForWidth(width)};
}

QSize StyledText::minimumSizeHint() const {
  const QSize hint = sizeHint();
  return {std::min(hint.width(), kMinimumWidth), heightForWidth(hint.width())};
}

int StyledText::heightForWidth(int width) const {
  width = std::max(1, width);
  if (cached_ && cachedWidth_ == width) return static_cast<int>(inkedHeight(*cached_));
  MeasuredTexts& measured = MeasuredTexts::instance();
  MeasureKey key{text_, style_, maxLines_, formats_, width};
  if (const auto height = measured.find(key)) return static_cast<int>(*height);
  const double height = inkedHeight(layoutFor(width));
  ++measured.layouts;
  measured.keep(std::move(key), height);
  return static_cast<int>(height);
}

void StyledText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const WrappedText& text = layoutFor(width());
  // The widget holds the glyphs' reach outside the line boxes, so nothing is cut at its edges.
  const double inked = text.inkAbove() + text.height() + text.inkBelow();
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
