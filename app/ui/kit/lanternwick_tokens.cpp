/*
 * Turns palette numbers and text styles into the QColor and QFont values that painting needs. The
 * sans, mono and serif factories fill a TextStyle, the named styles at the end each keep one
 * shared instance, and the with… methods derive changed copies from them. A style becomes a QFont
 * only in font(), which takes the weight from effectiveWeight() and the size through the screen's
 * logical DPI. Finished fonts sit in one static cache without a lock, so font() and lineAdvance()
 * are to be called from the GUI thread.
 */
#include "app/ui/kit/lanternwick_tokens.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace lanternwick {

// Only letter case is evened out: "a+" matches, while "A-", an empty grade or one with a space
// around it ends at textMuted.
QColor LanternwickColors::grade(QStringView grade) {
  const QString upper = grade.toString().toUpper();
  if (upper == u"A+" || upper == u"A") return lwColor(good);
  if (upper == u"B") return lwColor(gradeB);
  if (upper == u"C") return lwColor(caution);
  if (upper == u"D") return lwColor(warning);
  if (upper == u"F") return lwColor(bad);
  return lwColor(textMuted);
}

QColor lwTint(QRgb argb, double alpha) {
  return lwTint(lwColor(argb), alpha);
}

// Replaces the alpha rather than multiplying it, so a colour that is already translucent loses its
// old alpha. A fraction of 0.2 gives 51, which is 0x33.
QColor lwTint(const QColor& color, double alpha) {
  QColor tinted = color;
  tinted.setAlpha(static_cast<int>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255.0)));
  return tinted;
}

// Works on a copy, as the other with… methods do, so the shared styles can be varied without
// changing them for other callers.
TextStyle TextStyle::withColor(const QColor& c) const {
  TextStyle copy = *this;
  copy.color = c;
  return copy;
}

// The line height is a factor and scales along: a style with factor 1.6 goes from 23.2 to 32
// pixels when its size goes from 14.5 to 20.
TextStyle TextStyle::withSize(double s) const {
  TextStyle copy = *this;
  copy.size = s;
  return copy;
}

TextStyle TextStyle::withWeight(int w) const {
  TextStyle copy = *this;
  copy.weight = w;
  return copy;
}

TextStyle TextStyle::withHeight(double h) const {
  TextStyle copy = *this;
  copy.height = h;
  return copy;
}

TextStyle TextStyle::withLetterSpacing(double s) const {
  TextStyle copy = *this;
  copy.letterSpacing = s;
  return copy;
}

// The first entry for the axis wins. An absent axis gives nullopt, which callers can tell from a
// stored 0.
std::optional<double> TextStyle::variation(QStringView axis) const {
  for (const FontVariation& v : variations) {
    if (v.axis == axis) return v.value;
  }
  return std::nullopt;
}

// The explicit weight is tested first, so withWeight() also takes effect on a serif style, whose
// own weight sits in the "wght" variation.
int TextStyle::effectiveWeight() const {
  if (weight) return *weight;
  if (const auto wght = variation(u"wght")) return static_cast<int>(std::lround(*wght));
  return 400;
}

namespace {

// Sizes are logical pixels; Qt fonts take points against the screen's logical DPI.
double logicalDpi() {
  // There is no primary screen when no display is connected; 96 then keeps the division in font()
  // valid.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const double dpi = screen->logicalDotsPerInchY();
    if (dpi > 0) return dpi;
  }
  return 96.0;
}

// The shipped family first, then the system's font of the same kind, so a missing asset folder
// still gives readable text.
QStringList familiesWithFallback(const QString& family, QFont::StyleHint* hint) {
  // The order matters, since Qt tries the families from first to last. The hint steers its
  // matching when none of them is installed.
  QStringList families{family};
  if (family == LanternwickType::monoFamily()) {
    *hint = QFont::Monospace;
    families << QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  } else if (family == LanternwickType::serifFamily()) {
    *hint = QFont::Serif;
    families << QStringLiteral("Georgia") << QStringLiteral("DejaVu Serif")
             << QStringLiteral("Times New Roman");
  } else {
    *hint = QFont::SansSerif;
    families << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  }
  return families;
}

}  // namespace

QFont TextStyle::font() const {
  // Painting asks for the same few fonts over and over; they are made once per screen density.
  static QHash<QString, QFont> cache;
  // Read on every call, because a changed density must lead to a new key and so to a newly sized
  // font.
  const double dpi = logicalDpi();
  // The key holds every input that shapes the QFont; colour and line height are left out because
  // they don't affect it. A field newly used below must be added here, or styles that differ in it
  // would share a font. The -1000 keeps "no spacing set" apart from a spacing of 0.
  const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                          .arg(family)
                          .arg(size)
                          .arg(effectiveWeight())
                          .arg(letterSpacing ? *letterSpacing : -1000.0)
                          .arg(dpi);
  if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;

  QFont::StyleHint hint = QFont::AnyStyle;
  const QStringList families = familiesWithFallback(family, &hint);
  QFont f(families.front());
  f.setFamilies(families);
  f.setStyleHint(hint);
  // Converts pixels to points: 14.5 pixels at 96 DPI are 14.5 × 72 / 96 = 10.875 points. The lower
  // bound of 1 is there because Qt rejects point sizes of zero or less.
  f.setPointSizeF(std::max(size, 1.0) * 72.0 / dpi);
  f.setWeight(static_cast<QFont::Weight>(std::clamp(effectiveWeight(), 100, 900)));
  if (letterSpacing) f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
  f.setKerning(true);
  f.setHintingPreference(QFont::PreferVerticalHinting);
  cache.insert(key, f);
  return f;
}

// With a factor set no font is needed: 34 × 1.12 gives 38.08 pixels.
double TextStyle::lineAdvance() const {
  if (height) return size * *height;
  return QFontMetricsF(font()).lineSpacing();
}

const QString& LanternwickType::sansFamily() {
  static const QString family = QStringLiteral("IBM Plex Sans");
  return family;
}

const QString& LanternwickType::monoFamily() {
  static const QString family = QStringLiteral("IBM Plex Mono");
  return family;
}

const QString& LanternwickType::serifFamily() {
  static const QString family = QStringLiteral("Newsreader");
  return family;
}

TextStyle LanternwickType::sans(const QColor& color, double size, std::optional<int> weight,
                                std::optional<double> height) {
  TextStyle style;
  style.family = sansFamily();
  style.size = size;
  style.weight = weight.value_or(400);
  style.height = height;
  style.color = color;
  return style;
}

// The fourth argument is letter spacing here but the line-height factor in sans(), and both are
// optional doubles, so the compiler won't catch a mix-up.
TextStyle LanternwickType::mono(const QColor& color, double size, std::optional<int> weight,
                                std::optional<double> letterSpacing) {
  TextStyle style;
  style.family = monoFamily();
  style.size = size;
  style.weight = weight.value_or(400);
  style.letterSpacing = letterSpacing;
  style.color = color;
  return style;
}

TextStyle LanternwickType::serif(const QColor& color, double size, int weight,
                                 std::optional<double> height,
                                 std::optional<double> letterSpacing) {
  TextStyle style;
  style.family = serifFamily();
  style.size = size;
  style.height = height;
  style.letterSpacing = letterSpacing;
  style.color = color;
  // The weight field stays unset so that effectiveWeight() falls through to "wght". The "opsz"
  // value is only carried in the style; font() doesn't read it.
  style.variations = {{QStringLiteral("opsz"), std::clamp(size, 6.0, 72.0)},
                      {QStringLiteral("wght"), static_cast<double>(weight)}};
  return style;
}

// Each accessor holds a function-local static, built on the first call, so the returned reference
// stays valid while the program runs. Commas inside the factory call's parentheses don't split the
// macro's arguments.
#define LW_STYLE(name, expr)                 \
  const TextStyle& LanternwickType::name() { \
    static const TextStyle style = expr;     \
    return style;                            \
  }

using C = LanternwickColors;

LW_STYLE(windowTitle, serif(lwColor(C::textPrimary), 19, 500, std::nullopt, -0.2))
LW_STYLE(sectionHeading, serif(lwColor(C::textPrimary), 26, 400, 1.15))
LW_STYLE(panelTitle, serif(lwColor(C::textPrimary), 18))
LW_STYLE(panelTitleSmall, serif(lwColor(C::textPrimary), 17))
LW_STYLE(verdictHero, serif(lwColor(C::textPrimary), 40, 400, 1.1, -1.0))
LW_STYLE(verdict, serif(lwColor(C::textPrimary), 34, 400, 1.12, -0.8))
LW_STYLE(figureHero, serif(lwColor(C::textPrimary), 68, 400, 0.95, -2.0))
LW_STYLE(figureLarge, serif(lwColor(C::textPrimary), 46, 400, 1.0))
LW_STYLE(figure, serif(lwColor(C::textPrimary), 30, 400, 1.0))
LW_STYLE(figureCompact, serif(lwColor(C::textPrimary), 24, 400, 1.0))
LW_STYLE(unitSuffix, serif(lwColor(C::textMuted), 13))
LW_STYLE(body, sans(lwColor(C::textBody), 14.5, std::nullopt, 1.6))
LW_STYLE(bodyPanel, sans(lwColor(C::textBody), 13.5, std::nullopt, 1.6))
LW_STYLE(interpretation, sans(lwColor(C::textMuted), 12, std::nullopt, 1.45))
LW_STYLE(consequence, sans(lwColor(C::textMuted), 11.5, std::nullopt, 1.45))
LW_STYLE(listRow, sans(lwColor(C::textSecondary), 12.5))
LW_STYLE(cardTitle, sans(lwColor(C::textPrimary), 15, 600))
LW_STYLE(cardSubtitle, sans(lwColor(C::textBody), 12, 500))
LW_STYLE(buttonLabel, sans(lwColor(C::textPrimary), 14, 600))
LW_STYLE(monoLabel, mono(lwColor(C::textMuted), 9, 600, 1.1))
LW_STYLE(monoLabelWide, mono(lwColor(C::textMuted), 10, 600, 1.3))
LW_STYLE(monoMeta, mono(lwColor(C::textDisabled), 10, std::nullopt, 1.0))
LW_STYLE(monoValue, mono(lwColor(C::textPrimary), 11.5))
LW_STYLE(monoAxis, mono(lwColor(C::textDisabled), 9))

#undef LW_STYLE

}  // namespace lanternwick
