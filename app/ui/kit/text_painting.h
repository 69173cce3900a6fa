#pragma once

#include "app/ui/kit/lanternwick_tokens.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QTextLayout>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace lanternwick {

// Width of one line of text in the style.
double textWidth(const QString& text, const TextStyle& style);

// The text cut with "…" so that it is no wider than maxWidth ("" when nothing fits).
QString elideText(const QString& text, const TextStyle& style, double maxWidth);

// Ascent and descent of one line of the style as laid out: with a line height the box is
// size × height, shared between ascent and descent in the font's own proportion.
struct LineBox {
  double ascent = 0;
  double descent = 0;
  double height() const { return ascent + descent; }
};
LineBox lineBox(const TextStyle& style);

// Draws one line of text with its top at `top`; cut with "…" at maxWidth (no limit when
// negative). Returns the width drawn.
double drawTextLine(QPainter& painter, const QString& text, const TextStyle& style, QPointF topLeft,
                    double maxWidth = -1);

// A run of text in its own style, for lines that mix styles (a figure with its unit, a status
// label with its meta texts).
struct TextRun {
  QString text;
  TextStyle style;
};

double runsWidth(const std::vector<TextRun>& runs);
// Line box of the tallest run.
LineBox runsLineBox(const std::vector<TextRun>& runs);
// Draws the runs on one shared baseline starting at x, cutting the run that crosses maxWidth
// with "…" and dropping the rest.
void drawRuns(QPainter& painter, const std::vector<TextRun>& runs, double x, double baseline,
              double maxWidth);

// Wrapped text laid out for one width: the base style, extra formats over ranges of the text
// (highlighted values), an optional line limit after which the last line is cut with "…".
class WrappedText {
 public:
  WrappedText(QString text, TextStyle style, double width, int maxLines = 0,
              QList<QTextLayout::FormatRange> formats = {});

  double height() const { return height_; }
  // How far the glyphs reach above the first line's box and below the last line's (accents on
  // capitals, descenders): a font with tight metrics (the serif's ascent is 0.74 em, an "Ü"
  // reaches 0.95 em) draws them outside the box, where a widget of the box's height cuts them.
  double inkAbove() const { return inkAbove_; }
  double inkBelow() const { return inkBelow_; }
  // The width of the widest line.
  double naturalWidth() const { return naturalWidth_; }
  int lineCount() const { return static_cast<int>(lines_.size()); }
  bool truncated() const { return truncated_; }
  void draw(QPainter& painter, QPointF topLeft, Qt::Alignment alignment = Qt::AlignLeft) const;

 private:
  struct Line {
    int start = 0;
    int length = 0;
    double top = 0;
    double baseline = 0;
    double width = 0;
    QString elided;                       // set for a cut last line
    std::shared_ptr<QTextLayout> layout;  // the line's own text, laid out as one line
  };

  QString text_;
  TextStyle style_;
  double width_ = 0;
  QList<QTextLayout::FormatRange> formats_;
  std::vector<Line> lines_;
  double height_ = 0;
  double inkAbove_ = 0;
  double inkBelow_ = 0;
  double naturalWidth_ = 0;
  bool truncated_ = false;
};

// What a wrapped text measures, without its layout for drawing.
struct TextMeasure {
  double height = 0;
  double inkAbove = 0;
  double inkBelow = 0;
  double naturalWidth = 0;
  int lineCount = 0;
  bool truncated = false;
  // The height with the glyphs' reach beyond the line boxes, in whole pixels.
  int inkedHeight() const;
  static TextMeasure of(const WrappedText& text);
};

// The width at which a text is measured unwrapped (its natural width).
inline constexpr double kUnwrappedWidth = 1e6;

// A WrappedText's measure, taken once per text, style (its colour aside), width, line limit and
// formats in the whole program: a screen rebuilt from its model makes new widgets of the same
// texts, and its layout asks each at several widths. A text measured unwrapped, whole, is not
// laid out again for a width it fits in with a pixel to spare: it breaks there as unwrapped.
// The UI thread's alone.
TextMeasure measureText(const QString& text, const TextStyle& style, double width, int maxLines = 0,
                        const QList<QTextLayout::FormatRange>& formats = {});
// The measure when it has been taken; a caller that needs the layout anyway lays the text out
// itself and keeps its measure.
std::optional<TextMeasure> knownTextMeasure(const QString& text, const TextStyle& style,
                                            double width, int maxLines = 0,
                                            const QList<QTextLayout::FormatRange>& formats = {});
// Keeps the measure of `laidOut`, a WrappedText of these arguments.
void keepTextMeasure(const QString& text, const TextStyle& style, double width, int maxLines,
                     const QList<QTextLayout::FormatRange>& formats, const WrappedText& laidOut);
// Forgets every measure (the fonts they were taken in changed).
void forgetMeasuredTexts();
// How many texts have been laid out to measure them since the program started.
std::int64_t measuringLayouts();

}  // namespace lanternwick
