#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace lanternwick
