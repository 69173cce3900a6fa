#pragma once

#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/text_painting.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lanternwick {

// A text in one style (with optional formatted ranges), drawn by the kit's own text layout so
// that line heights and letter spacing follow the tokens. Wraps to its width unless limited to
// one line; a line limit cuts the last line with "…". Its heights and natural width come from
// the program's measured texts (measureText).
class StyledText : public QWidget {
 public:
  explicit StyledText(QString text, TextStyle style, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  const TextStyle& style() const { return style_; }
  void setText(const QString& text);
  void setStyle(const TextStyle& style);
  // 0: no limit. 1: one line, cut with "…".
  void setMaxLines(int maxLines);
  int maxLines() const { return maxLines_; }
  void setAlignment(Qt::Alignment alignment);
  void setFormats(QList<QTextLayout::FormatRange> formats);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  const WrappedText& layoutFor(int width) const;
  void invalidate();

  QString text_;
  TextStyle style_;
  int maxLines_ = 0;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  QList<QTextLayout::FormatRange> formats_;
  mutable std::unique_ptr<WrappedText> cached_;
  mutable int cachedWidth_ = -1;
  mutable std::optional<double> naturalWidth_;
};

}  // namespace lanternwick
