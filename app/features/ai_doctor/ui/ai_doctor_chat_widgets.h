#pragma once

#include "app/features/ai_doctor/ui/ai_doctor_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"

#include <QCoroTask>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QToolButton;

namespace lanternwick {

// The small pieces the chat and its attachment flows share.

// The name of the system-event attachment; it heads the evidence the backend reads, so it is
// not translated.
inline constexpr const char* kChatSystemEventsName = "Recent Windows system events";

QToolButton* chatToolButton(AiDoctorGlyph glyph, const QString& tooltip, const QString& key);
QLabel* chatSelectableText(const QString& text, const TextStyle& style);

// A plain, word-wrapped, margin-free chat text as the chat's label lays it out, measured once
// away from the label: a label asks for its size many times while it is placed, and each time
// lays its whole text out (a dozen layouts of a 20,000-character answer held the window for
// 50-80 ms). Sizes are of the text's document, before the label adds its margins.
struct ChatTextMeasure {
  QString text;
  QFont font;
  int widestLine = 0;  // the advance of the widest line as typed
  QSizeF natural;      // at the width the document picks for itself (the label's size hint)
  QSizeF unbounded;    // on lines as long as they come
  std::vector<std::pair<int, QSizeF>> atWidths;  // at given text widths, ascending
};

// Measures `text` in `font` at its natural width, unbounded, and at every width in
// `textWidths`. Reads no widget: it may run on a worker (`font` must not be shared with the
// UI thread: pass `detachedFont`).
ChatTextMeasure measureChatText(const QString& text, const QFont& font,
                                std::vector<int> textWidths);
// A copy of `font` that shares no state with it, for a worker to lay text out with.
QFont detachedFont(const QFont& font);
// Measures `text` on a worker at the widths a chat bubble at most `maxWidth` wide gives it: its
// preferred width (the widest line), its natural width and its widest; and at `listWidth` when
// that is narrower (the width its list gives it now).
QCoro::Task<std::shared_ptr<const ChatTextMeasure>> measureChatTextOnWorker(QString text,
                                                                            QFont font,
                                                                            int maxWidth,
                                                                            int listWidth = 0);

// The chat's selectable text (as `chatSelectableText`); given a measure of its text and font,
// it answers the layout's size questions from it instead of laying the text out again, and
// asks QLabel itself for anything the measure does not hold (once per width).
// It prefers `preferredWidth` (its widest line, up to the bubble's limit) and wraps narrower
// when its list is narrower: a bubble never asks for more than the list can give.
class ChatText : public QLabel {
 public:
  ChatText(const QString& text, const TextStyle& style);
  void setMeasure(std::shared_ptr<const ChatTextMeasure> measure);
  bool measured() const;
  void setPreferredWidth(int width);
  int preferredWidth() const { return preferredWidth_; }
  // The narrowest a chat text is laid out: a few words a line.
  static constexpr int kMinimumWidth = 80;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // QLabel's size for a label width (-1: its size hint), from the measure; none when the
  // measure does not hold the width or no longer fits the label.
  std::optional<QSize> measuredSizeFor(int width) const;

  std::shared_ptr<const ChatTextMeasure> measure_;
  int preferredWidth_ = -1;
  // QLabel's heights at the widths it was asked for: it lays the whole text out at each ask.
  mutable std::vector<std::pair<int, int>> heights_;
};

// The question field. Enter sends; Shift+Enter starts a new line. One to four lines high, as
// many as the question takes. While it is empty its hint (the placeholder text) is one line, cut
// with "…" where the field is too narrow for it, as the kit cuts a line: a hint wrapped or cut
// in half reads as something else.
class ChatQuestionField : public QPlainTextEdit {
 public:
  // Written in `style` (its colour aside: the hint is muted).
  ChatQuestionField(const TextStyle& style, std::function<void()> submit);

  void fitHeight();
  // The hint as drawn at the field's width; empty while the field holds text.
  QString shownHint() const;
  // Where the hint is drawn, in the viewport.
  QRect hintRect() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TextStyle style_;
  std::function<void()> submit_;
};

ShellDialog::Button chatDialogButton(const QString& label, bool answer, const QString& key);

}  // namespace lanternwick
