// The chat's measured text: the sizes it gives from a measure taken away from the window are
// the sizes QLabel itself gives, so a measured answer is laid out exactly as an unmeasured one.
#include "app/features/ai_doctor/ui/ai_doctor_chat_widgets.h"
#include "tests/support/run_task.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

// Adds whole findings until the text has at least `atLeast` characters, so it usually ends
// somewhat longer. The numbers vary with `i` and `k`, which keeps the lines from being all alike.
QString chatLongAnswer(int atLeast) {
  QString text;
  for (int i = 1; text.size() < atLeast; ++i) {
    text += QStringLiteral(
                "## Finding %1\n\nYour upload queue grows by about %2 ms while the line "
                "is busy, which is what a game or a call feels as lag.\n\n")
                .arg(i)
                .arg(80 + i % 40);
    for (int k = 1; k <= 3; ++k) {
      text += QStringLiteral("%1. Open Boost and set the upload limit to %2 Mbit/s.\n")
                  .arg(k)
                  .arg(18 + k);
    }
  }
  return text;
}

struct ChatTextCase {
  const char* name;
  QString text;
};

// Each text is measured through `measureChatTextOnWorker`, then given to a `ChatText` and to a
// plain `QLabel` with the same settings. Every size a layout may ask for has to agree between the
// two.
TEST(ChatText, AMeasuredTextSizesExactlyAsTheLabelItself) {
  const TextStyle style = LanternwickType::body().withColor(QColor(Qt::white));
  // The cases cover line breaks, empty lines, a trailing break and a run of 300 letters with no
  // place to wrap, where a separate measure could most easily differ from the label.
  const std::vector<ChatTextCase> cases = {
      {"one word", QStringLiteral("Yes.")},
      {"short lines", QStringLiteral("Two lines\nof text")},
      {"blank lines", QStringLiteral("Heading\n\n\nAfter two blank lines\n")},
      {"a long word",
       QStringLiteral("See ") + QString(300, QLatin1Char('x')) + QStringLiteral(" end")},
      {"a long answer", chatLongAnswer(20000)},
  };
  constexpr int kMaxWidth = 616;
  for (const auto& c : cases) {
    const auto measure = test::runTask(measureChatTextOnWorker(c.text, style.font(), kMaxWidth));
    ASSERT_TRUE(measure) << c.name;
    EXPECT_EQ(measure->text, c.text) << c.name;

    // Format, wrapping, interaction flags and font all affect a label's size hints or layout, so
    // this reference label has to be kept in step with the settings of `ChatText`.
    QLabel plain(c.text);
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    plain.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    plain.setFont(style.font());
    ChatText measured(c.text, style);
    measured.setMeasure(measure);
    // Without this check the comparisons could pass on an unused measure, since `ChatText` then
    // gives the label's own sizes.
    ASSERT_TRUE(measured.measured()) << c.name;
    // The chat sets the narrowest width from the widest line, as it did before measuring.
    int widest = 0;
    const QFontMetrics metrics(plain.font());
    // Measured line by line, because the widest line, not the length of the whole text, sets the
    // bubble's width.
    for (const QString& line : c.text.split(QLatin1Char('\n'))) {
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    EXPECT_EQ(measure->widestLine, widest) << c.name;
    // Two pixels of room beyond the widest line, capped at the greatest width: 100 gives 102,
    // while 700 gives 616.
    const int narrowest = std::min(widest + 2, kMaxWidth);
    plain.setMinimumWidth(narrowest);
    measured.setMinimumWidth(narrowest);

    EXPECT_EQ(measured.sizeHint(), plain.sizeHint()) << c.name;
    EXPECT_EQ(measured.minimumSizeHint(), plain.minimumSizeHint()) << c.name;
    // The widths a bubble gives it, narrower ones (taken as its narrowest), and one the measure
    // does not hold (asked of QLabel).
    for (const int width :
         {0, narrowest - 10, narrowest, (narrowest + kMaxWidth) / 2, kMaxWidth, 900}) {
      EXPECT_EQ(measured.heightForWidth(width), plain.heightForWidth(width))
          << c.name << " at " << width;
    }
  }
}

// A measure is valid for one text in one font. With either changed, `setMeasure` must leave
// `measured()` false, and the height then has to come out as the label's own.
TEST(ChatText, AMeasureOfAnotherTextOrFontIsNotUsed) {
  const TextStyle style = LanternwickType::body();
  const QString text = chatLongAnswer(3000);
  const auto measure = test::runTask(measureChatTextOnWorker(text, style.font(), 616));
  struct Case {
    const char* name;
    QString shown;
    TextStyle style;
    bool used;
  };
  const std::vector<Case> cases = {
      {"the same", text, style, true},
      {"another text", text + QStringLiteral("!"), style, false},
      {"another font", text, LanternwickType::panelTitle(), false},
  };
  for (const auto& c : cases) {
    ChatText label(c.shown, c.style);
    label.setMeasure(measure);
    EXPECT_EQ(label.measured(), c.used) << c.name;
    QLabel plain(c.shown);
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    plain.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    plain.setFont(c.style.font());
    // Checked in the refused cases too, so a stale measure cannot leak into the height.
    EXPECT_EQ(label.heightForWidth(500), plain.heightForWidth(500)) << c.name;
  }
}

}  // namespace
}  // namespace lanternwick
