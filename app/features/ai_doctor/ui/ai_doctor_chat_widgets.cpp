/*
 * Supplies the chat's text labels, question field, tool buttons and dialog buttons. Long texts can
 * be laid out on a worker first: the result is a set of sizes that a ChatText receives through
 * setMeasure and answers the layout's questions from, as long as its text, font and setup still
 * match. Otherwise it falls back to QLabel's own layout and remembers the heights. The question
 * field grows with its text, draws its own hint and submits on Enter.
 */
#include "app/features/ai_doctor/ui/ai_doctor_chat_widgets.h"

#include "app/core/worker_pool.h"
#include "app/ui/kit/text_painting.h"

#include <QAbstractTextDocumentLayout>
#include <QCoroFuture>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTextFrame>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace lanternwick {
namespace {

// The label's own setup: left and vertically centred, wrapped at words.
constexpr int kChatTextAlignment = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

// Plain text format shows markup in a message literally. ChatText::measured relies on this format
// and on the word wrap set here.
void chatStyleLabel(QLabel* label, const TextStyle& style) {
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setFont(style.font());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, style.color);
  label->setPalette(palette);
}

// Rounds up so that no fraction of a line or letter is clipped: 120.2 x 33.6 becomes 121 x 34.
QSize chatCeilSize(const QSizeF& size) {
  return QSize(static_cast<int>(std::ceil(size.width())),
               static_cast<int>(std::ceil(size.height())));
}

}  // namespace

// The button shows only an icon, so the tooltip also serves as its accessible name. It has no
// parent yet; the layout it is added to gives it one.
QToolButton* chatToolButton(AiDoctorGlyph glyph, const QString& tooltip, const QString& key) {
  auto* button = new QToolButton;
  button->setIcon(aiDoctorIcon(glyph));
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setObjectName(key);
  button->setCursor(Qt::PointingHandCursor);
  button->setFixedSize(36, 36);
  return button;
}

QLabel* chatSelectableText(const QString& text, const TextStyle& style) {
  auto* label = new QLabel(text);
  chatStyleLabel(label, style);
  return label;
}

// Uses only local objects and no widget, which is what allows it to run off the UI thread. The
// widths may come unsorted and with duplicates; each distinct one is laid out once.
ChatTextMeasure measureChatText(const QString& text, const QFont& font,
                                std::vector<int> textWidths) {
  ChatTextMeasure measure;
  measure.text = text;
  measure.font = font;
  const QFontMetrics metrics(font);
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    measure.widestLine = std::max(measure.widestLine, metrics.horizontalAdvance(line));
  }
  // The document as the label sets its own up for plain, wrapped text.
  QTextDocument document;
  document.setUndoRedoEnabled(false);
  document.setDefaultFont(font);
  document.setPlainText(text);
  QTextOption option = document.defaultTextOption();
  option.setAlignment(Qt::Alignment(kChatTextAlignment));
  option.setWrapMode(QTextOption::WordWrap);
  document.setDefaultTextOption(option);
  // Without this the document's default margin would be part of each size and the results would
  // differ from the label's.
  QTextFrameFormat frame = document.rootFrame()->frameFormat();
  frame.setMargin(0);
  document.rootFrame()->setFrameFormat(frame);

  // Lets the document pick its own width. The natural size must be read before setTextWidth
  // replaces that choice.
  document.adjustSize();
  measure.natural = document.size();
  // At this width nothing wraps, so only the text's own line breaks count.
  document.setTextWidth(QWIDGETSIZE_MAX);
  measure.unbounded = document.size();
  std::sort(textWidths.begin(), textWidths.end());
  textWidths.erase(std::unique(textWidths.begin(), textWidths.end()), textWidths.end());
  for (const int width : textWidths) {
    document.setTextWidth(width);
    measure.atWidths.emplace_back(width, document.size());
  }
  return measure;
}

// A plain QFont copy shares its data with the original, which here belongs to the UI thread. The
// value ends as it began, so the font comparison in ChatText::measured can still match.
QFont detachedFont(const QFont& font) {
  // A setter that changes a value gives the copy data of its own; the second puts it back.
  QFont copy = font;
  const bool underline = copy.underline();
  copy.setUnderline(!underline);
  copy.setUnderline(underline);
  return copy;
}

// Lays the text out for the widths the chat is expected to ask for. With a widest line of 300 and
// a limit of 560 these are 302 and 560, plus `listWidth` if it is positive and below 302. With a
// widest line of 900 both are 560 and collapse into one.
QCoro::Task<std::shared_ptr<const ChatTextMeasure>> measureChatTextOnWorker(QString text,
                                                                            QFont font,
                                                                            int maxWidth,
                                                                            int listWidth) {
  auto measuring =
      runOnWorker([text = std::move(text), font = detachedFont(font), maxWidth, listWidth] {
        const QFontMetrics metrics(font);
        int widest = 0;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
          widest = std::max(widest, metrics.horizontalAdvance(line));
        }
        // The bubble's preferred width, as the chat sets it: the widest line, up to the limit.
        const int narrowest = std::min(widest + 2, maxWidth);
        std::vector<int> widths = {narrowest, maxWidth};
        if (listWidth > 0 && listWidth < narrowest) widths.push_back(listWidth);
        ChatTextMeasure first = measureChatText(text, font, widths);
        const int natural =
            std::clamp(static_cast<int>(std::ceil(first.natural.width())), narrowest, maxWidth);
        // The natural width is known only after the first pass; if it falls strictly between the
        // two, a second pass includes it.
        if (natural != narrowest && natural != maxWidth) {
          widths.push_back(natural);
          return measureChatText(text, font, widths);
        }
        return first;
      });
  ChatTextMeasure measure = co_await measuring;
  co_return std::make_shared<const ChatTextMeasure>(std::move(measure));
}

ChatText::ChatText(const QString& text, const TextStyle& style) : QLabel(text) {
  chatStyleLabel(this, style);
}

// A null measure is allowed and returns the label to QLabel's sizes. updateGeometry makes the
// layout ask again.
void ChatText::setMeasure(std::shared_ptr<const ChatTextMeasure> measure) {
  measure_ = std::move(measure);
  updateGeometry();
}

void ChatText::setPreferredWidth(int width) {
  preferredWidth_ = width;
  updateGeometry();
}

// Setting another text or font makes the measure stale; it is then ignored rather than used
// wrongly.
bool ChatText::measured() const {
  // The measure is of this text in this font, laid out with nothing around it.
  return measure_ && measure_->font == font() && measure_->text == text() && wordWrap() &&
         textFormat() == Qt::PlainText && margin() == 0 && indent() <= 0 && frameWidth() == 0 &&
         contentsMargins().isNull();
}

std::optional<QSize> ChatText::measuredSizeFor(int width) const {
  if (!measured()) return std::nullopt;
  // As QLabel: never narrower than its minimum width; -1 is the document's own choice.
  if (minimumWidth() > 0) width = std::max(width, minimumWidth());
  QSizeF document;
  if (width < 0) {
    document = measure_->natural;
  } else if (width >= QWIDGETSIZE_MAX) {
    document = measure_->unbounded;
  } else {
    // Only an exact width counts, because wrapped heights cannot be interpolated: with 302 and 560
    // measured, 400 returns nullopt and the caller falls back.
    const auto found = std::find_if(measure_->atWidths.begin(), measure_->atWidths.end(),
                                    [width](const auto& entry) { return entry.first == width; });
    if (found == measure_->atWidths.end()) return std::nullopt;
    document = found->second;
  }
  return chatCeilSize(document).expandedTo(minimumSize());
}

QSize ChatText::sizeHint() const {
  if (preferredWidth_ > 0) return QSize(preferredWidth_, heightForWidth(preferredWidth_));
  if (const auto size = measuredSizeFor(-1)) return *size;
  return QLabel::sizeHint();
}

QSize ChatText::minimumSizeHint() const {
  if (preferredWidth_ > 0) {
    // One line high, as QLabel; the list's width decides the rest.
    return QSize(std::min(preferredWidth_, kMinimumWidth), QFontMetrics(font()).lineSpacing());
  }
  // All three sizes have to come from the measure; if one is missing, QLabel works out the whole
  // hint.
  const auto natural = measuredSizeFor(-1);
  const auto oneLine = measuredSizeFor(QWIDGETSIZE_MAX);
  const auto narrowest = measuredSizeFor(0);
  if (!natural || !oneLine || !narrowest) return QLabel::minimumSizeHint();
  // As QLabel: the height of one line and the width of the narrowest wrap.
  return QSize(narrowest->width(), std::min(oneLine->height(), natural->height()));
}

// Tries the measure, then the remembered heights, then QLabel's layout, whose result is
// remembered. At 16 entries the oldest makes room.
int ChatText::heightForWidth(int width) const {
  if (const auto size = measuredSizeFor(width)) return size->height();
  const auto known = std::find_if(heights_.begin(), heights_.end(),
                                  [width](const auto& entry) { return entry.first == width; });
  if (known != heights_.end()) return known->second;
  const int height = QLabel::heightForWidth(width);
  // A handful of widths at most: those of a panel being resized.
  if (heights_.size() >= 16) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

void ChatText::changeEvent(QEvent* event) {
  // Remembered heights belong to the old font. They go before QLabel handles the event, so nothing
  // it triggers can pick one up.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) heights_.clear();
  QLabel::changeEvent(event);
}

ChatQuestionField::ChatQuestionField(const TextStyle& style, std::function<void()> submit)
    : style_(style), submit_(std::move(submit)) {
  setFont(style_.font());
  // The field draws its hint itself, on one line: the editor's own drawing wraps it.
  QPalette palette = this->palette();
  palette.setColor(QPalette::PlaceholderText, Qt::transparent);
  setPalette(palette);
}

// A plain text document reports its height in lines, not pixels. With a line spacing of 17 the
// field is 35 high for one line and 86 from four lines on, where scrolling takes over.
void ChatQuestionField::fitHeight() {
  const int line = QFontMetrics(font()).lineSpacing();
  const int lines = document()->isEmpty() ? 1 : static_cast<int>(document()->size().height());
  setFixedHeight(line * std::clamp(lines, 1, 4) + 18);
}

QRect ChatQuestionField::hintRect() const {
  const int margin = static_cast<int>(document()->documentMargin());
  return viewport()->rect().adjusted(margin, margin, -margin, 0);
}

QString ChatQuestionField::shownHint() const {
  if (!document()->isEmpty() || placeholderText().isEmpty()) return {};
  return elideText(placeholderText(), style_, hintRect().width());
}

// Return and keypad Enter submit, while Shift with either reaches the editor as a line break. In a
// read-only field the key is swallowed without submitting.
void ChatQuestionField::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !(event->modifiers() & Qt::ShiftModifier)) {
    if (!isReadOnly()) submit_();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// A new width changes the wrapping and so the line count; the base class must lay the text out
// before it is counted.
void ChatQuestionField::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  fitHeight();
}

// The hint goes on after the editor's own painting. A scroll area paints on its viewport, so the
// painter opens there.
void ChatQuestionField::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  const QString hint = shownHint();
  if (hint.isEmpty()) return;
  QPainter painter(viewport());
  painter.setFont(font());
  painter.setPen(lwColor(LanternwickColors::textMuted));
  painter.drawText(hintRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, hint);
}

// The one flag fills both arguments, so they cannot differ; in the chat's dialogs cancelling
// buttons pass false and confirming ones true.
ShellDialog::Button chatDialogButton(const QString& label, bool answer, const QString& key) {
  return ShellDialog::Button::answering(label, answer, answer, key);
}

}  // namespace lanternwick
