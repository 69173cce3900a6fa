/*
 * Builds body texts with highlighted values, a callout with a side bar, and numbered steps.
 * RichBody first splits its text into segments, then turns the highlighted ones into format ranges
 * laid over the unchanged text. The other two widgets put StyledText children in a layout and
 * leave wrapping to them.
 */
#include "app/ui/kit/surfaces/rich_body.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lanternwick {

// The segments joined together give back the text exactly, which the constructor needs to compute
// positions. "Up 5 of 9" with values "5" and "9" gives "Up ", "5", " of ", "9". Listed as "9" then
// "5", only "9" is highlighted, as the search for "5" starts after it.
std::vector<RichBody::Segment> RichBody::segments(const QString& text,
                                                  const std::vector<BodyValue>& values) {
  std::vector<Segment> result;
  qsizetype cursor = 0;
  for (const BodyValue& value : values) {
    // An empty text would be found at the cursor at once and add an empty segment.
    if (value.text.isEmpty()) continue;
    const qsizetype at = text.indexOf(value.text, cursor);
    // The cursor stays where it is, so a value that is missing does not spoil the search for the
    // next ones.
    if (at < 0) continue;
    if (at > cursor) result.push_back({text.mid(cursor, at - cursor), false, std::nullopt, false});
    result.push_back({value.text, true, value.color, value.mono});
    cursor = at + value.text.size();
  }
  if (cursor < text.size()) result.push_back({text.mid(cursor), false, std::nullopt, false});
  return result;
}

RichBody::RichBody(QString text, std::vector<BodyValue> values, std::optional<TextStyle> style,
                   QWidget* parent)
    : StyledText(text, style.value_or(LanternwickType::body()), parent),
      segments_(segments(text, values)) {
  QList<QTextLayout::FormatRange> formats;
  // The parameter named style hides the method, hence this->. The method gives the style with the
  // default filled in.
  const TextStyle& base = this->style();
  int start = 0;
  for (const Segment& segment : segments_) {
    if (segment.highlighted) {
      TextStyle highlight =
          base.withColor(segment.color.value_or(lwColor(LanternwickColors::textPrimary)));
      if (segment.mono) {
        // A 15-pixel text gets 14-pixel values; a style without a positive size gets 13.
        highlight = LanternwickType::mono(highlight.color, base.size > 0 ? base.size - 1 : 13);
      }
      QTextCharFormat format;
      format.setFont(highlight.font(), QTextCharFormat::FontPropertiesAll);
      format.setForeground(highlight.color);
      formats.append({start, static_cast<int>(segment.text.size()), format});
    }
    // Plain segments advance the position too, since ranges are offsets into the whole text.
    start += static_cast<int>(segment.text.size());
  }
  setFormats(std::move(formats));
}

WhatToDoCallout::WhatToDoCallout(bool muted, const QString& label, const QString& text,
                                 QWidget* parent)
    : QWidget(parent), muted_(muted) {
  auto* column = new QVBoxLayout(this);
  // Leaves 2 pixels for the bar that paintEvent draws and 14 between it and the text.
  column->setContentsMargins(2 + 14, 0, 0, 0);
  column->setSpacing(0);
  const TextStyle labelStyle =
      LanternwickType::monoLabelWide().withSize(10).withLetterSpacing(1.1).withColor(
          muted_ ? LanternwickColors::textMuted : LanternwickColors::accent);
  column->addWidget(new StyledText(label.toUpper(), labelStyle));
  column->addSpacing(8);
  column->addWidget(new StyledText(
      text,
      LanternwickType::bodyPanel().withColor(LanternwickColors::textSecondary).withHeight(1.55)));
}

void WhatToDoCallout::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(0, 0, 2, height()),
                   lwColor(muted_ ? LanternwickColors::borderStrong : LanternwickColors::accent));
}

QString NumberedStep::numberText(int number) {
  // Pads with zeros to two digits and never cuts: 7 gives "07", 12 gives "12", 100 gives "100".
  return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

NumberedStep::NumberedStep(int number, const QString& text, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 10);
  row->setSpacing(0);
  auto* numberLabel = new StyledText(
      numberText(number), LanternwickType::monoLabel().withColor(LanternwickColors::textDisabled));
  numberLabel->setFixedWidth(22);
  numberLabel->setMaxLines(1);
  // Both start at the top; the number shares the baseline of the text's first line.
  const int offset = static_cast<int>(std::lround(lineBox(LanternwickType::bodyPanel()).ascent -
                                                  lineBox(numberLabel->style()).ascent));
  // Moves the number down by the difference of the two ascents; if its own ascent were the larger
  // one, it would stay at the top.
  auto* numberColumn = new QVBoxLayout;
  numberColumn->setContentsMargins(0, std::max(0, offset), 0, 0);
  numberColumn->addWidget(numberLabel);
  numberColumn->addStretch(1);
  row->addLayout(numberColumn);
  row->addWidget(new StyledText(text, LanternwickType::bodyPanel()), 1, Qt::AlignTop);
}

}  // namespace lanternwick
