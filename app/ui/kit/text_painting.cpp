#include "app/ui/kit/text_painting.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTextLine>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace lanternwick {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

QString layoutText(QString text) {
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

LineBox boxFor(const QFontMetricsF& fm, const TextStyle& style) {
  const double a = fm.ascent(), d = fm.descent();
  if (!style.height || a + d <= 0) return {a, d};
  // A set line height is shared between ascent and descent in the font's own proportion.
  const double box = style.size * *style.height;
  return {box * a / (a + d), box * d / (a + d)};
}

}  // namespace

double textWidth(const QString& text, const TextStyle& style) {
  return QFontMetricsF(style.font()).horizontalAdvance(text);
}

QString elideText(const QString& text, const TextStyle& style, double maxWidth) {
  if (maxWidth < 0) return text;
  const QFontMetricsF fm(style.font());
  if (fm.horizontalAdvance(text) <= maxWidth) return text;
  if (fm.horizontalAdvance(kEllipsis) > maxWidth) return {};
  return fm.elidedText(text, Qt::ElideRight, maxWidth);
}

LineBox lineBox(const TextStyle& style) {
  return boxFor(QFontMetricsF(style.font()), style);
}

double drawTextLine(QPainter& painter, const QString& text, const TextStyle& style, QPointF topLeft,
                    double maxWidth) {
  const QFont font = style.font();
  const QFontMetricsF fm(font);
  const QString shown = elideText(text, style, maxWidth);
  if (shown.isEmpty()) return 0;
  painter.save();
  painter.setFont(font);
  painter.setPen(style.color);
  painter.drawText(QPointF(topLeft.x(), topLeft.y() + boxFor(fm, style).ascent), shown);
  painter.restore();
  return fm.horizontalAdvance(shown);
}

double runsWidth(const std::vector<TextRun>& runs) {
  double width = 0;
  for (const TextRun& run : runs) width += textWidth(run.text, run.style);
  return width;
}

LineBox runsLineBox(const std::vector<TextRun>& runs) {
  LineBox box;
  for (const TextRun& run : runs) {
    const LineBox b = lineBox(run.style);
    box.ascent = std::max(box.ascent, b.ascent);
    box.descent = std::max(box.descent, b.descent);
  }
  return box;
}

void drawRuns(QPainter& painter, const std::vector<TextRun>& runs, double x, double baseline,
              double maxWidth) {
  const double right = x + std::max(0.0, maxWidth);
  painter.save();
  for (const TextRun& run : runs) {
    if (run.text.isEmpty()) continue;
    const QFont font = run.style.font();
    const QFontMetricsF fm(font);
    const double room = right - x;
    if (room <= 0) break;
    const double width = fm.horizontalAdvance(run.text);
    const bool cut = width > room;
    const QString shown = cut ? elideText(run.text, run.style, room) : run.text;
    if (!shown.isEmpty()) {
      painter.setFont(font);
      painter.setPen(run.style.color);
      painter.drawText(QPointF(x, baseline), shown);
      x += fm.horizontalAdvance(shown);
    }
    if (cut) break;
  }
  painter.restore();
}

namespace {

QTextOption wrappingOption() {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  return option;
}

// The formats over [start, start + length), moved to start at 0.
QList<QTextLayout::FormatRange> formatsWithin(const QList<QTextLayout::FormatRange>& formats,
                                              int start, int length) {
  QList<QTextLayout::FormatRange> inside;
  for (const auto& range : formats) {
    const int from = std::max(range.start, start);
    const int to = std::min(range.start + range.length, start + length);
    if (from >= to) continue;
    QTextLayout::FormatRange moved = range;
    moved.start = from - start;
    moved.length = to - from;
    inside.push_back(moved);
  }
  return inside;
}

std::unique_ptr<QTextLayout> layoutOf(const QString& text, const QFont& font,
                                      const QList<QTextLayout::FormatRange>& formats) {
  auto layout = std::make_unique<QTextLayout>(text, font);
  layout->setTextOption(wrappingOption());
  layout->setFormats(formats);
  layout->setCacheEnabled(true);
  return layout;
}

struct FoundLine {
  int length = 0;
  double width = 0;  // without the spaces it ends in, as the whole text's layout measured it
};

// How many characters, from `start`, the next line takes. The line is found in a window of the
// text a few lines long rather than in the whole rest: laid out whole, a word longer than the
// width (a reference code of a million characters) was searched to its end for every line, and a
// long text took minutes. The window grows while the line fills it; a line that ends inside it
// ends where it would in the whole text, since a break needs only what comes before it and the
// next break opportunity, both inside.
FoundLine nextLine(const QString& text, int start, const QFont& font, double width,
                   const QList<QTextLayout::FormatRange>& formats, int window) {
  const int left = static_cast<int>(text.size()) - start;
  for (;;) {
    const int size = std::min(window, left);
    QTextLayout probe(text.mid(start, size), font);
    probe.setTextOption(wrappingOption());
    probe.setFormats(formatsWithin(formats, start, size));
    probe.beginLayout();
    QTextLine line = probe.createLine();
    FoundLine found{size, 0};
    if (line.isValid()) {
      line.setLineWidth(width);
      found = FoundLine{line.textLength(), line.naturalTextWidth()};
    }
    probe.endLayout();
    if (found.length < size || size == left) {
      found.length = std::max(1, found.length);
      return found;
    }
    window *= 2;
  }
}

}  // namespace

WrappedText::WrappedText(QString text, TextStyle style, double width, int maxLines,
                         QList<QTextLayout::FormatRange> formats)
    : text_(layoutText(std::move(text))),
      style_(std::move(style)),
      width_(std::max(1.0, width)),
      formats_(std::move(formats)) {
  const QFont font = style_.font();
  const QFontMetricsF fm(font);
  const LineBox base = boxFor(fm, style_);
  // The first window holds two lines of narrow characters; later ones half again the line
  // before, so most lines are found at the first try without laying out much beyond them.
  const double narrow = std::max(1.0, fm.horizontalAdvance(QLatin1Char('i')));
  const int firstWindow = std::max(64, static_cast<int>(std::ceil(2 * width_ / narrow)));
  int window = firstWindow;

  double top = 0;
  int start = 0;
  const int size = static_cast<int>(text_.size());
  while (start < size || (start == 0 && lines_.empty())) {
    const FoundLine found =
        size == 0 ? FoundLine{} : nextLine(text_, start, font, width_, formats_, window);
    const int length = found.length;
    Line placed;
    placed.layout =
        layoutOf(text_.mid(start, length), font, formatsWithin(formats_, start, length));
    placed.layout->beginLayout();
    QTextLine line = placed.layout->createLine();
    // The line holds exactly its own text: laid out without a limit it cannot break again.
    if (line.isValid()) line.setNumColumns(std::max(1, length), width_);
    placed.start = start;
    placed.length = length;
    placed.top = top;
    // With a line height every line gets the same box; without one a line holding a larger
    // run (a highlighted value) grows to fit it.
    const double lineAscent = line.isValid() ? line.ascent() : base.ascent;
    const double lineDescent = line.isValid() ? line.descent() : base.descent;
    const double ascent = style_.height ? base.ascent : std::max(base.ascent, lineAscent);
    const double descent = style_.height ? base.descent : std::max(base.descent, lineDescent);
    placed.baseline = top + ascent;
    placed.width = found.width;
    if (line.isValid()) line.setPosition(QPointF(0, placed.baseline - lineAscent));
    placed.layout->endLayout();
    top += ascent + descent;

    const bool last = maxLines > 0 && static_cast<int>(lines_.size()) + 1 == maxLines;
    if (last && start + length < size) {
      // Only what can show is elided: a window's worth, never the whole rest.
      QString rest = text_.mid(start, length + firstWindow);
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      placed.elided = elideText(rest, style_, width_);
      placed.width = textWidth(placed.elided, style_);
      truncated_ = true;
    }
    naturalWidth_ = std::max(naturalWidth_, placed.width);
    lines_.push_back(std::move(placed));
    start += std::max(1, length);
    window = std::max(64, length + length / 2 + 16);
    if (last) break;
  }
  height_ = top;
  if (!lines_.empty()) {
    const auto shownText = [this](const Line& line) {
      return line.elided.isNull() ? text_.mid(line.start, line.length) : line.elided;
    };
    const Line& first = lines_.front();
    const Line& last = lines_.back();
    // Half a pixel is the antialiased fringe: not worth moving the layout for.
    const auto overflow = [](double reach) { return reach < 0.5 ? 0.0 : reach; };
    inkAbove_ = overflow(-fm.tightBoundingRect(shownText(first)).top() - first.baseline);
    inkBelow_ = overflow(last.baseline + fm.tightBoundingRect(shownText(last)).bottom() - height_);
  }
}

void WrappedText::draw(QPainter& painter, QPointF topLeft, Qt::Alignment alignment) const {
  painter.save();
  painter.setPen(style_.color);
  painter.setFont(style_.font());
  for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
    const Line& line = lines_[i];
    double dx = 0;
    if (alignment & Qt::AlignRight) dx = width_ - line.width;
    if (alignment & Qt::AlignHCenter) dx = (width_ - line.width) / 2;
    if (!line.elided.isNull()) {
      painter.drawText(QPointF(topLeft.x() + dx, topLeft.y() + line.baseline), line.elided);
    } else {
      line.layout->lineAt(0).draw(&painter, QPointF(topLeft.x() + dx, topLeft.y()));
    }
  }
  painter.restore();
}

int TextMeasure::inkedHeight() const {
  return static_cast<int>(std::ceil(inkAbove + height + inkBelow));
}

TextMeasure TextMeasure::of(const WrappedText& text) {
  return TextMeasure{text.height(),       text.inkAbove(),  text.inkBelow(),
                     text.naturalWidth(), text.lineCount(), text.truncated()};
}

namespace {

// What a measure depends on. The colour is no part of it.
struct MeasureKey {
  QString text;
  TextStyle style;
  double width = 0;
  int maxLines = 0;
  QList<QTextLayout::FormatRange> formats;
  friend bool operator==(const MeasureKey&, const MeasureKey&) = default;
};

MeasureKey measureKey(const QString& text, const TextStyle& style, double width, int maxLines,
                      const QList<QTextLayout::FormatRange>& formats) {
  MeasureKey key{text, style, std::max(1.0, width), std::max(0, maxLines), formats};
  key.style.color = QColor();
  return key;
}

struct MeasureKeyHash {
  std::size_t operator()(const MeasureKey& key) const {
    std::size_t seed =
        qHashMulti(0, key.text, key.style.family, key.style.size, key.style.weight.value_or(-1),
                   key.style.height.value_or(-1), key.style.letterSpacing.value_or(-1e9), key.width,
                   key.maxLines, key.formats.size());
    for (const auto& variation : key.style.variations) {
      seed = qHashMulti(seed, variation.axis, variation.value);
    }
    for (const auto& range : key.formats) seed = qHashMulti(seed, range.start, range.length);
    return seed;
  }
};

// Full, it starts again rather than keep the texts of screens long gone.
class MeasuredTexts {
 public:
  static constexpr std::size_t kMaxEntries = 4096;

  static MeasuredTexts& instance() {
    static MeasuredTexts texts;
    return texts;
  }
  const TextMeasure* find(const MeasureKey& key) const {
    if (const auto found = values_.find(key); found != values_.end()) return &found->second;
    if (key.width >= kUnwrappedWidth) return nullptr;
    // The text unwrapped, under this limit or none: every line of it fits.
    MeasureKey unwrapped = key;
    unwrapped.width = kUnwrappedWidth;
    for (const int limit : {key.maxLines, 0}) {
      unwrapped.maxLines = limit;
      const auto found = values_.find(unwrapped);
      if (found == values_.end()) continue;
      const TextMeasure& whole = found->second;
      if (!whole.truncated && key.width >= whole.naturalWidth + 1 &&
          (key.maxLines == 0 || whole.lineCount <= key.maxLines)) {
        return &whole;
      }
    }
    return nullptr;
  }
  void keep(MeasureKey key, const TextMeasure& measure) {
    if (values_.size() >= kMaxEntries) values_.clear();
    values_.insert_or_assign(std::move(key), measure);
  }
  void clear() { values_.clear(); }
  std::int64_t layouts = 0;

 private:
  std::unordered_map<MeasureKey, TextMeasure, MeasureKeyHash> values_;
};

}  // namespace

TextMeasure measureText(const QString& text, const TextStyle& style, double width, int maxLines,
                        const QList<QTextLayout::FormatRange>& formats) {
  MeasuredTexts& measured = MeasuredTexts::instance();
  MeasureKey key = measureKey(text, style, width, maxLines, formats);
  if (const TextMeasure* known = measured.find(key)) return *known;
  const TextMeasure measure = TextMeasure::of(WrappedText(text, style, width, maxLines, formats));
  ++measured.layouts;
  measured.keep(std::move(key), measure);
  return measure;
}

std::optional<TextMeasure> knownTextMeasure(const QString& text, const TextStyle& style,
                                            double width, int maxLines,
                                            const QList<QTextLayout::FormatRange>& formats) {
  const TextMeasure* known =
      MeasuredTexts::instance().find(measureKey(text, style, width, maxLines, formats));
  if (known == nullptr) return std::nullopt;
  return *known;
}

void keepTextMeasure(const QString& text, const TextStyle& style, double width, int maxLines,
                     const QList<QTextLayout::FormatRange>& formats, const WrappedText& laidOut) {
  MeasuredTexts& measured = MeasuredTexts::instance();
  ++measured.layouts;
  measured.keep(measureKey(text, style, width, maxLines, formats), TextMeasure::of(laidOut));
}

void forgetMeasuredTexts() {
  MeasuredTexts::instance().clear();
}

std::int64_t measuringLayouts() {
  return MeasuredTexts::instance().layouts;
}

}  // namespace lanternwick
