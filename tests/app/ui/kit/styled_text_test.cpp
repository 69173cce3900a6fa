#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/text_painting.h"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

// First and last rows holding a pixel lighter than the dark background.
std::optional<std::pair<int, int>> inkRows(const QImage& image) {
  std::optional<std::pair<int, int>> rows;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (QColor(image.pixel(x, y)).lightness() > 60) {
        if (!rows) rows = std::pair{y, y};
        rows->second = y;
        break;
      }
    }
  }
  return rows;
}

struct InkCase {
  const char* name;
  const char* text;
  const TextStyle& (*style)();
};

class StyledTextInkTest : public ::testing::TestWithParam<InkCase> {
 protected:
  void SetUp() override {
    const std::filesystem::path folder(LANTERNWICK_TEST_FONT_DIR);
    if (QDir(QString::fromStdString(folder.string()))
            .entryList({QStringLiteral("*.ttf")})
            .isEmpty())
      GTEST_SKIP() << "fonts not prepared (scripts/fetch-fonts)";
    registerLanternwickFonts(folder);
  }
};

// The serif's ascent is shorter than an accented capital and its descent than a "g": the widget
// must hold the glyphs whole, as the same text drawn on a roomy canvas shows them.
TEST_P(StyledTextInkTest, DrawsEveryGlyphWhole) {
  const QString text = QString::fromUtf8(GetParam().text);
  const TextStyle style = GetParam().style().withColor(QColor(Qt::white));

  StyledText widget(text, style);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, Qt::black);
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
  const QSize size = widget.sizeHint();
  widget.resize(size.width(), widget.heightForWidth(size.width()));
  const auto shown = inkRows(widget.grab().toImage());

  QImage canvas(size.width() + 40, size.height() + 80, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  {
    QPainter painter(&canvas);
    painter.setFont(style.font());
    painter.setPen(Qt::white);
    painter.drawText(QPointF(20, 40 + QFontMetricsF(style.font()).ascent()), text);
  }
  const auto whole = inkRows(canvas);

  ASSERT_TRUE(shown && whole);
  EXPECT_NEAR(shown->second - shown->first, whole->second - whole->first, 1)
      << GetParam().name << ": ink rows " << shown->first << ".." << shown->second << " of "
      << widget.height();
}

INSTANTIATE_TEST_SUITE_P(
    Kit, StyledTextInkTest,
    ::testing::Values(InkCase{"accentedTitle", "Überwachen", &LanternwickType::windowTitle},
                      InkCase{"accentedHeading", "Änderungen", &LanternwickType::panelTitle},
                      InkCase{"descenders", "Typography gjpq", &LanternwickType::panelTitle},
                      InkCase{"sans", "Überblick", &LanternwickType::body}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines and widest line of one layout of the whole text: how the wrapping always broke.
std::pair<int, double> wholeLayoutLines(const QString& text, const QFont& font, double width) {
  QString laidOut = text;
  laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(laidOut, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  double widest = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  return {lines, widest};
}

// Laid out line by line, the text breaks where one layout of the whole text breaks.
TEST(WrappedText, BreaksWhereOneLayoutOfTheWholeTextBreaks) {
  const TextStyle style = LanternwickType::body();
  const QString prose = QStringLiteral(
      "Latency rose by 38 ms under load; the router's queue filled while the upload ran, and "
      "the provider's first hop stayed calm. ");
  const QString code = QStringLiteral("LW-") + QString(700, QLatin1Char('7'));
  const QString cases[] = {
      QString(),
      QStringLiteral("short"),
      prose.repeated(6),
      QStringLiteral("first line\nsecond\n\nafter an empty one"),
      QStringLiteral("reference ") + code + QStringLiteral(" ends here"),
      QStringLiteral("    leading and trailing spaces    "),
      QStringLiteral(
          "Überwachen — Änderungen für Straße und Größe, ein längerer Satz zum Umbrechen."),
  };
  for (const double width : {40.0, 180.0, 420.0}) {
    for (const QString& text : cases) {
      const WrappedText wrapped(text, style, width);
      const auto [lines, widest] = wholeLayoutLines(text, style.font(), width);
      EXPECT_EQ(wrapped.lineCount(), lines) << width << " " << text.left(40).toStdString();
      EXPECT_NEAR(wrapped.naturalWidth(), widest, 0.5)
          << width << " " << text.left(40).toStdString();
      EXPECT_FALSE(wrapped.truncated());
    }
  }
  const WrappedText three(prose.repeated(6), style, 180, 3);
  EXPECT_EQ(three.lineCount(), 3);
  EXPECT_TRUE(three.truncated());
}

// A reference code of a million characters without a space: one layout of the whole text
// searched the rest of the word for every line and took minutes. Line by line it is quick.
TEST(WrappedText, AMillionCharacterWordWrapsLineByLine) {
  const TextStyle style = LanternwickType::body();
  QString code(1'000'000, Qt::Uninitialized);
  for (qsizetype i = 0; i < code.size(); ++i)
    code[i] = QLatin1Char("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"[(i * 7) % 32]);
  const WrappedText wrapped(code, style, 320);
  const auto [lines, widest] = wholeLayoutLines(code.left(20'000), style.font(), 320);
  EXPECT_GT(wrapped.lineCount(), 50 * lines - 50);
  EXPECT_LE(wrapped.naturalWidth(), 320);
  const WrappedText cut(code, style, 320, 2);
  EXPECT_EQ(cut.lineCount(), 2);
  EXPECT_TRUE(cut.truncated());
}

// The heights a text keeps per width follow every change of what it shows: after a change, each
// width gives what a new text of the same content gives.
TEST(StyledText, KeptHeightsFollowEveryChange) {
  const QString prose = QStringLiteral(
      "Latency rose by 38 ms under load; the router's queue filled while the upload ran, and the "
      "provider's first hop stayed calm.");
  struct Change {
    const char* name;
    std::function<void(StyledText&)> apply;
  };
  QTextLayout::FormatRange bold;
  bold.start = 0;
  bold.length = 40;
  bold.format.setFontPointSize(30);
  const std::vector<Change> changes = {
      {"text", [&](StyledText& t) { t.setText(prose + prose + prose); }},
      {"style", [](StyledText& t) { t.setStyle(LanternwickType::panelTitle()); }},
      {"line limit", [](StyledText& t) { t.setMaxLines(1); }},
      {"formats", [&](StyledText& t) { t.setFormats({bold}); }},
  };
  const int widths[] = {120, 260, 600, 120, 260};
  for (const auto& change : changes) {
    StyledText shown(prose, LanternwickType::body());
    for (const int width : widths) shown.heightForWidth(width);
    change.apply(shown);
    StyledText fresh(shown.text(), shown.style());
    fresh.setMaxLines(shown.maxLines());
    if (std::string(change.name) == "formats") fresh.setFormats({bold});
    for (const int width : widths) {
      EXPECT_EQ(shown.heightForWidth(width), fresh.heightForWidth(width))
          << change.name << " at " << width;
    }
  }
}

int ownLayoutHeight(const QString& text, const TextStyle& style, int width, int maxLines = 0,
                    const QList<QTextLayout::FormatRange>& formats = {}) {
  const WrappedText wrapped(text, style, width, maxLines, formats);
  return static_cast<int>(std::ceil(wrapped.inkAbove() + wrapped.height() + wrapped.inkBelow()));
}

// Heights are measured once per text, style, line limit, formats and width for the whole
// program: each of these gets its own measurement (one kept under too narrow a key would hand a
// text the height of another), equal to the text's own layout, and a text already measured is
// not laid out again by a new widget.
TEST(StyledText, MeasuresEachTextOnceUnderAllThatItsHeightDependsOn) {
  forgetMeasuredTexts();
  const TextStyle style = LanternwickType::body();
  const QString text = QStringLiteral(
      "Latency rose by 38 ms under load; the router's queue filled while the upload ran.");
  // Wider letters over a stretch of the text: it wraps into more lines.
  QTextLayout::FormatRange larger;
  larger.start = 0;
  larger.length = 40;
  larger.format.setFontPointSize(30);
  QTextLayout::FormatRange elsewhere = larger;
  elsewhere.start = 60;
  elsewhere.length = 5;
  struct Variant {
    const char* name;
    QString text;
    TextStyle style;
    int maxLines;
    QList<QTextLayout::FormatRange> formats;
    int width;
  };
  const Variant base{"base", text, style, 0, {}, 200};
  const std::vector<Variant> variants = {
      base,
      {"longer text", text.repeated(3), style, 0, {}, 200},
      {"larger style", text, style.withSize(22), 0, {}, 200},
      {"line height", text, style.withHeight(2.5), 0, {}, 200},
      {"one line", text, style, 1, {}, 200},
      {"formats", text, style, 0, {larger}, 200},
      {"narrower", text, style, 0, {}, 120},
  };
  const int baseHeight = ownLayoutHeight(text, style, 200);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const int own = ownLayoutHeight(v.text, v.style, v.width, v.maxLines, v.formats);
    if (std::string(v.name) != "base") {
      EXPECT_NE(own, baseHeight);
    }
    for (int round = 0; round < 2; ++round) {
      StyledText widget(v.text, v.style);
      widget.setMaxLines(v.maxLines);
      widget.setFormats(v.formats);
      EXPECT_EQ(widget.heightForWidth(v.width), own);
      widget.sizeHint();
    }
  }
  // Formats over another range are another text.
  StyledText moved(text, style);
  moved.setFormats({elsewhere});
  const int movedHeight = ownLayoutHeight(text, style, 200, 0, {elsewhere});
  EXPECT_NE(movedHeight, ownLayoutHeight(text, style, 200, 0, {larger}));
  EXPECT_EQ(moved.heightForWidth(200), movedHeight);

  const auto layouts = measuringLayouts();
  for (const Variant& v : variants) {
    StyledText again(v.text, v.style);
    again.setMaxLines(v.maxLines);
    again.setFormats(v.formats);
    again.heightForWidth(v.width);
    again.sizeHint();
  }
  EXPECT_EQ(measuringLayouts(), layouts);

  forgetMeasuredTexts();
  StyledText afresh(text, style);
  afresh.heightForWidth(200);
  EXPECT_EQ(measuringLayouts(), layouts + 1);
}

// A text measured unwrapped answers for any width it fits in with a pixel to spare, without a
// layout of its own, and the answer is the one its own layout at that width gives; the colour
// is no part of a measure.
TEST(WrappedText, AMeasureOfTheUnwrappedTextAnswersForWidthsItFitsIn) {
  const TextStyle style = LanternwickType::body();
  const QString cases[] = {
      QStringLiteral("short"),
      QStringLiteral("IDLE LATENCY, THIS WEEK"),
      QStringLiteral("first line\nsecond, a little longer\n\nafter an empty one"),
      QStringLiteral("trailing spaces    "),
      QStringLiteral("Überwachen — Änderungen für Straße und Größe."),
  };
  for (const QString& text : cases) {
    SCOPED_TRACE(text.toStdString());
    for (const int maxLines : {0, 1, 2}) {
      forgetMeasuredTexts();
      const TextMeasure whole = measureText(text, style, kUnwrappedWidth, maxLines);
      const auto layouts = measuringLayouts();
      for (const double extra : {1.0, 1.5, 40.0, 400.0}) {
        const double width = std::ceil(whole.naturalWidth) + extra;
        const TextMeasure fitted =
            measureText(text, style.withColor(QColor(Qt::red)), width, maxLines);
        const TextMeasure own = TextMeasure::of(WrappedText(text, style, width, maxLines));
        EXPECT_EQ(fitted.inkedHeight(), own.inkedHeight()) << width << " " << maxLines;
        EXPECT_EQ(fitted.lineCount, own.lineCount) << width << " " << maxLines;
        EXPECT_EQ(fitted.truncated, own.truncated) << width << " " << maxLines;
        EXPECT_DOUBLE_EQ(fitted.naturalWidth, own.naturalWidth) << width << " " << maxLines;
      }
      // Laid out only where the unwrapped text was cut by its limit.
      EXPECT_EQ(measuringLayouts() - layouts, whole.truncated ? 4 : 0) << maxLines;
    }
  }
  // Narrower than the text: laid out for that width.
  forgetMeasuredTexts();
  const QString prose = QStringLiteral("Latency rose by 38 ms under load while the upload ran.");
  const TextMeasure whole = measureText(prose, style, kUnwrappedWidth);
  const TextMeasure narrow = measureText(prose, style, whole.naturalWidth / 2);
  EXPECT_GT(narrow.lineCount, 1);
  EXPECT_EQ(narrow.inkedHeight(),
            TextMeasure::of(WrappedText(prose, style, whole.naturalWidth / 2)).inkedHeight());
}

}  // namespace
}  // namespace lanternwick
