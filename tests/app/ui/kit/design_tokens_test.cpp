/*
 * Pins the values that the kit's colours, spacing, text styles and theme hand to the code that
 * paints with them. Most tests compare a getter, or a field of the theme that AppTheme::build()
 * returns, with a palette constant or a literal, so a deliberate change of a token has to be
 * repeated here. The menu test goes further: it paints a real QMenu and measures the brightness of
 * its pixels. The font tests register font files for the whole process and then ask QFontInfo
 * which font Qt really matched.
 */
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/lanternwick_style.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/text_painting.h"

#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QMenu>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// The expected colour is a packed QRgb with its alpha byte, so comparing it with rgba() also
// catches a right hue at the wrong opacity.
struct GradeCase {
  const char* grade;
  QRgb expected;
};

class GradeColourTest : public ::testing::TestWithParam<GradeCase> {};

TEST_P(GradeColourTest, MapsTheGradeCaseInsensitively) {
  EXPECT_EQ(C::grade(QString::fromUtf8(GetParam().grade)).rgba(), GetParam().expected)
      << GetParam().grade;
}

// Both cases of a letter give one colour, and A shares its colour with A+. What is not exactly a
// known grade falls back to textMuted: "A-" and " A" show that the lookup neither goes by the
// first letter nor trims spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, GradeColourTest,
    ::testing::Values(GradeCase{"A+", C::good}, GradeCase{"a+", C::good}, GradeCase{"A", C::good},
                      GradeCase{"a", C::good}, GradeCase{"B", C::gradeB},
                      GradeCase{"c", C::caution}, GradeCase{"D", C::warning},
                      GradeCase{"f", C::bad}, GradeCase{"E", C::textMuted},
                      GradeCase{"", C::textMuted}, GradeCase{"?", C::textMuted},
                      GradeCase{"A-", C::textMuted}, GradeCase{" A", C::textMuted}));

TEST(Spacing, CompactLayoutTakesTheSmallerValueOfEachPair) {
  // The argument is the compact flag. Both values of each pair are checked, so swapped branches
  // fail too.
  EXPECT_EQ(LanternwickSpacing::columnGap(true), 24);
  EXPECT_EQ(LanternwickSpacing::columnGap(false), 32);
  EXPECT_EQ(LanternwickSpacing::pagePadding(true), 16);
  EXPECT_EQ(LanternwickSpacing::pagePadding(false), 22);
  EXPECT_EQ(LanternwickSpacing::rowGap(true), 14);
  EXPECT_EQ(LanternwickSpacing::rowGap(false), 18);
}

TEST(Type, SerifStylesCarryClampedOpticalSizeAndWeightAsVariations) {
  const TextStyle big = LanternwickType::serif(Qt::white, 80);
  // The optical size follows the font size only between 6 and 72: a size of 80 is held at 72, and
  // the size of 4 below is raised to 6.
  EXPECT_EQ(big.variation(u"opsz"), 72.0);
  EXPECT_EQ(big.size, 80.0);  // the size itself is not clamped
  const TextStyle tiny = LanternwickType::serif(Qt::white, 4, 500);
  EXPECT_EQ(tiny.variation(u"opsz"), 6.0);
  EXPECT_EQ(tiny.variation(u"wght"), 500.0);
  // A serif weight travels as the "wght" axis value and leaves the weight field empty. Code that
  // needs the number has to ask effectiveWeight(), which finds the 500 on the axis.
  EXPECT_FALSE(tiny.weight.has_value());
  EXPECT_EQ(tiny.effectiveWeight(), 500);

  EXPECT_EQ(LanternwickType::windowTitle().variation(u"wght"), 500.0);
  EXPECT_EQ(LanternwickType::figureHero().variation(u"opsz"), 68.0);
  EXPECT_EQ(LanternwickType::sans(Qt::white, 12).effectiveWeight(), 400);
  EXPECT_FALSE(LanternwickType::mono(Qt::white, 9).height.has_value());
}

TEST(Type, StylesAreSharedAndVariantsAreCopies) {
  // The addresses are compared, not the values: the getter hands out a reference to one stored
  // style. That is why withColor() must return a copy; changing the stored style would recolour
  // every other user of figure().
  EXPECT_EQ(&LanternwickType::monoLabel(), &LanternwickType::monoLabel());
  const TextStyle recoloured = LanternwickType::figure().withColor(C::border);
  EXPECT_EQ(recoloured.color.rgba(), C::border);
  EXPECT_EQ(LanternwickType::figure().color.rgba(), C::textPrimary);
}

TEST(Type, FontsAreSizedInLogicalPixels) {
  // QFontInfo describes the font Qt matched rather than the one asked for. A size set in points
  // would come out here as a number of pixels that depends on the screen's resolution.
  const QFontInfo info(LanternwickType::figure().font());
  EXPECT_EQ(info.pixelSize(), 30);
  // A set line height gives every line the same box.
  EXPECT_NEAR(lineBox(LanternwickType::body()).height(), 14.5 * 1.6, 0.01);
}

TEST(Theme, OverridesTheSeededSchemeWithPaletteTokens) {
  const ThemeData theme = AppTheme::build();
  EXPECT_TRUE(theme.dark);
  EXPECT_EQ(theme.colorScheme.primary.rgba(), C::accent);
  EXPECT_EQ(theme.colorScheme.onPrimary.rgba(), C::onAccent);
  EXPECT_EQ(theme.colorScheme.secondary.rgba(), C::blue);
  EXPECT_EQ(theme.colorScheme.surface.rgba(), C::surface);
  EXPECT_EQ(theme.colorScheme.outline.rgba(), C::borderStrong);
  EXPECT_EQ(theme.colorScheme.outlineVariant.rgba(), C::rule);
  EXPECT_EQ(theme.colorScheme.error.rgba(), C::bad);
  // The roles left to the seed are a dark scheme: light accents, dark containers.
  EXPECT_GT(theme.colorScheme.tertiary.lightness(),
            theme.colorScheme.tertiaryContainer.lightness());
  // Lightness runs from 0 to 255. The bound is loose because the seed, not a palette token,
  // decides the exact colour.
  EXPECT_GT(theme.colorScheme.onSurfaceVariant.lightness(), 100);
  EXPECT_EQ(theme.scaffoldBackground.rgba(), C::background);
  EXPECT_EQ(theme.fontFamily, QStringLiteral("IBM Plex Sans"));
  EXPECT_EQ(theme.textTheme.bodySmall, LanternwickType::interpretation());
  EXPECT_EQ(theme.textTheme.headlineSmall, LanternwickType::sectionHeading());
  EXPECT_EQ(theme.textTheme.labelMedium, LanternwickType::monoLabelWide());
}

TEST(Theme, ButtonsAndSwitchesFollowTheirStates) {
  const ThemeData theme = AppTheme::build();
  const FilledButtonTheme& filled = theme.filledButton;
  // With the first flag false the button lies flat at 0; with it true, the second flag lowers the
  // button from 3 to 1.
  EXPECT_EQ(filled.elevation(true, false), 3);
  EXPECT_EQ(filled.elevation(true, true), 1);
  EXPECT_EQ(filled.elevation(false, false), 0);
  // An alpha of 0 means a disabled button paints no fill, whatever its other colour channels hold.
  EXPECT_EQ(filled.disabledBackground.alpha(), 0);
  EXPECT_EQ(filled.disabledForeground.rgba(), C::textDisabled);
  EXPECT_EQ(filled.label.effectiveWeight(), 600);
  EXPECT_EQ(theme.switchTheme.trackSelected.rgba(), C::accent);
  EXPECT_EQ(theme.switchTheme.thumbSelected.rgba(), C::onAccent);
  EXPECT_EQ(theme.switchTheme.trackUnselected.rgba(), C::border);
  EXPECT_EQ(theme.switchTheme.thumbUnselected.rgba(), C::textFaint);
}

// The brightest pixel inside a rectangle of an image, by lightness.
int brightestLightnessIn(const QImage& image, const QRect& area) {
  // An empty rectangle skips both loops and gives 0, the lightness of black.
  int brightest = 0;
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
  // both loops.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      brightest = std::max(brightest, QColor(image.pixel(x, y)).lightness());
    }
  }
  return brightest;
}

TEST(Theme, AMenuDrawsItsDisabledEntriesFainterThanItsEnabledOnes) {
  const ThemeData theme = AppTheme::build();
  // QWidget::setStyle() does not take ownership. Declared before the menu, the style is destroyed
  // after it and so outlives its user.
  LanternwickStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
  QMenu menu;
  menu.setPalette(theme.palette());
  menu.setStyle(&style);
  // Both entries carry the same text, so a difference in brightness comes from their state and not
  // from their glyphs.
  QAction* enabled = menu.addAction(QStringLiteral("Open Lanternwick"));
  QAction* disabled = menu.addAction(QStringLiteral("Open Lanternwick"));
  disabled->setEnabled(false);
  // The menu is never shown, so it is polished and sized by hand before its entries are located
  // and painted.
  menu.ensurePolished();
  menu.resize(menu.sizeHint());
  // The disabled entry under the pointer must not light up either.
  menu.setActiveAction(disabled);
  const QImage image = menu.grab().toImage();
  const int bright = brightestLightnessIn(image, menu.actionGeometry(enabled));
  const int faint = brightestLightnessIn(image, menu.actionGeometry(disabled));
  EXPECT_GT(bright - faint, 40) << "enabled " << bright << ", disabled " << faint;
  // The slack of 8 leaves room for small differences in rendering, well below the 40 steps that
  // must separate the two entries.
  EXPECT_LE(faint, QColor(C::textFaint).lightness() + 8);
}

TEST(Fonts, AMissingFolderRegistersNothingAndTextStillDraws) {
  const FontAssetReport report = registerLanternwickFonts("/nonexistent/lanternwick-fonts");
  // A folder that does not exist is not reported as a failed file. Both lists stay empty, so an
  // empty failedFiles alone does not mean that the fonts are there.
  EXPECT_TRUE(report.loadedFiles.isEmpty());
  EXPECT_TRUE(report.failedFiles.isEmpty());
  EXPECT_GT(textWidth(QStringLiteral("93.0"), LanternwickType::figure()), 0);
}

TEST(Fonts, TheShippedFontsProvideTheThreeFamilies) {
  const std::filesystem::path folder(LANTERNWICK_TEST_FONT_DIR);
  if (QDir(QString::fromStdString(folder.string()))
          .entryList({QStringLiteral("*.ttf")})
          .isEmpty()) {
    // GTEST_SKIP returns from the test, so nothing below runs without the font files.
    GTEST_SKIP() << "fonts not prepared (scripts/fetch-fonts)";
  }
  const FontAssetReport report = registerLanternwickFonts(folder);
  EXPECT_TRUE(report.failedFiles.isEmpty()) << report.failedFiles.join(u',').toStdString();
  EXPECT_TRUE(report.complete());
  // Qt silently substitutes another family for a missing one; QFontInfo would then name the
  // substitute and the comparison would fail.
  EXPECT_EQ(QFontInfo(LanternwickType::panelTitle().font()).family(), QStringLiteral("Newsreader"));
  EXPECT_EQ(QFontInfo(LanternwickType::monoLabel().font()).family(),
            QStringLiteral("IBM Plex Mono"));
  // The nearest static weight stands for the weight axis.
  EXPECT_EQ(QFontInfo(LanternwickType::windowTitle().font()).styleName(), QStringLiteral("Medium"));
  // Registering again loads nothing twice.
  EXPECT_EQ(registerLanternwickFonts(folder).loadedFiles, report.loadedFiles);
}

}  // namespace
}  // namespace lanternwick
