#include "app/ui/kit/text_painting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>

#include <algorithm>
#include <cmath>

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

WrappedText::WrappedText(QString text, TextStyle style, double width, int maxLines,
                         QList<QTextLayout::FormatRange> formats)
    : text_(layoutText(std::move(text))),
      style_(std::move(style)),
      width_(std::max(1.0, width)),
      formats_(std::move(formats)) {
  const QFont font = style_.font();
  const QFontMetricsF fm(font);
  const LineBox base = boxFor(fm, style_);

  layout_ = std::make_unique<QTextLayout>(text_, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  layout_->setTextOption(option);
  layout_->setFormats(formats_);
  layout_->setCacheEnabled(true);

  double top = 0;
  layout_->beginLayout();
  for (;;) {
    QTextLine line = layout_->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width_);
    Line placed;
    placed.start = line.textStart();
    placed.length = line.textLength();
    placed.top = top;
    // With a line height every line gets the same box; without one a line holding a larger
    // run (a highlighted value) grows to fit it.
    const double ascent = style_.height ? base.ascent : std::max(base.ascent, line.ascent());
    const double descent = style_.height ? base.descent : std::max(base.descent, line.descent());
    placed.baseline = top + ascent;
    placed.width = line.naturalTextWidth();
    line.setPosition(QPointF(0, placed.baseline - line.ascent()));
    top += ascent + descent;

    const bool last = maxLines > 0 && static_cast<int>(lines_.size()) + 1 == maxLines;
    if (last && placed.start + placed.length < text_.size()) {
      QString rest = text_.mid(placed.start);
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      placed.elided = elideText(rest, style_, width_);
      placed.width = textWidth(placed.elided, style_);
      truncated_ = true;
    }
    naturalWidth_ = std::max(naturalWidth_, placed.width);
    lines_.push_back(placed);
    if (last) break;
  }
  layout_->endLayout();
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
      layout_->lineAt(i).draw(&painter, QPointF(topLeft.x() + dx, topLeft.y()));
    }
  }
  painter.restore();
}

}  // namespace lanternwick
