#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/text_painting.h"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <optional>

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
    if (QDir(QString::fromStdString(folder.string())).entryList({QStringLiteral("*.ttf")}).isEmpty())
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
      QStringLiteral("Überwachen — Änderungen für Straße und Größe, ein längerer Satz zum Umbrechen."),
  };
  for (const double width : {40.0, 180.0, 420.0}) {
    for (const QString& text : cases) {
      const WrappedText wrapped(text, style, width);
      const auto [lines, widest] = wholeLayoutLines(text, style.font(), width);
      EXPECT_EQ(wrapped.lineCount(), lines) << width << " " << text.left(40).toStdString();
      EXPECT_NEAR(wrapped.naturalWidth(), widest, 0.5) << width << " " << text.left(40).toStdString();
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
  for (qsizetype i = 0; i < code.size(); ++i) code[i] = QLatin1Char("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"[(i * 7) % 32]);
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
      EXPECT_EQ(shown.heightForWidth(width), fresh.heightForWidth(width)) << change.name << " at " << width;
    }
  }
}

}  // namespace
}  // namespace lanternwick
