/*
 * Derives the dark theme from colour tokens and installs it on the application. One seed colour is
 * converted to CIE Lab, its hue and chroma make several tonal palettes, and fixed tones of those
 * fill the colour scheme. AppTheme::build then replaces the main roles with exact tokens and fills
 * the settings of each control. AppTheme::shared keeps the one built copy, from which
 * AppTheme::apply takes the Qt palette and the default font.
 */
#include "app/ui/kit/app_theme.h"

#include "app/ui/kit/lanternwick_style.h"

#include <QApplication>
#include <QStyleFactory>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {

// A tonal palette: one hue and chroma in CIE LCh(ab), any tone (L*) from 0 to 100. Colours
// outside sRGB lose chroma until they fit, so a tone keeps its lightness, as Material's tonal
// palettes do.
struct Lab {
  double l, a, b;
};

double srgbToLinear(double c) {
  // The sRGB curve is a straight line near black and a power above it. The limit here and the one
  // in linearToSrgb mark the same point on either side: 0.04045 / 12.92 is about 0.0031308.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;

double labF(double t) {
  // Below about 0.00886 the cube root gives way to a straight line, as its slope would grow
  // without bound towards zero.
  return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}

double labFInverse(double t) {
  // Cubing first lets the inverse test the same threshold as labF, so both directions switch
  // branch at the same colour.
  const double t3 = t * t * t;
  return t3 > 216.0 / 24389.0 ? t3 : (116.0 * t - 16.0) / (24389.0 / 27.0);
}

// Goes from sRGB through linear light and XYZ to Lab. White makes y = 0.2126 + 0.7152 + 0.0722 =
// 1, so fy is 1 and the lightness 116 - 16 = 100, while a and b come out near 0.
Lab toLab(const QColor& c) {
  const double r = srgbToLinear(c.redF()), g = srgbToLinear(c.greenF()),
               b = srgbToLinear(c.blueF());
  const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
  const double fx = labF(x / kWhiteX), fy = labF(y / kWhiteY), fz = labF(z / kWhiteZ);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Linear RGB of a Lab colour; false when it lies outside sRGB.
bool fromLab(const Lab& lab, double rgb[3]) {
  const double fy = (lab.l + 16.0) / 116.0;
  const double fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
  const double x = labFInverse(fx) * kWhiteX, y = labFInverse(fy) * kWhiteY,
               z = labFInverse(fz) * kWhiteZ;
  rgb[0] = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  rgb[1] = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  rgb[2] = 0.0557 * x - 0.2040 * y + 1.0570 * z;
  // The matrices are rounded to four decimals, so colours on the edge of sRGB can land just
  // outside it. White gives a green of about 1.00008 and would fail without this tolerance.
  constexpr double eps = 1e-4;
  return std::all_of(rgb, rgb + 3, [](double v) { return v >= -eps && v <= 1.0 + eps; });
}

struct TonalPalette {
  double hue;  // radians
  double chroma;

  // Keeps the lightness and cuts the chroma by 8 % a pass until the colour fits. If the 60th try
  // fails too, the grey of that tone is used; for a chroma of 84 that last try is already down to
  // about 0.6.
  QColor tone(double t) const {
    double rgb[3] = {0, 0, 0};
    double c = chroma;
    for (int i = 0; i < 60; ++i) {
      if (fromLab({t, c * std::cos(hue), c * std::sin(hue)}, rgb)) break;
      c *= 0.92;
      if (i == 59) fromLab({t, 0, 0}, rgb);
    }
    // The inner clamp removes the small overshoot that fromLab tolerates, so each channel ends up
    // between 0 and 255.
    auto channel = [](double v) {
      return static_cast<int>(
          std::lround(std::clamp(linearToSrgb(std::clamp(v, 0.0, 1.0)), 0.0, 1.0) * 255.0));
    };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
  }
};

ColorScheme darkSchemeFromSeed(const QColor& seed) {
  const Lab lab = toLab(seed);
  const double hue = std::atan2(lab.b, lab.a);
  const double seedChroma = std::hypot(lab.a, lab.b);
  constexpr double kDegree = 3.14159265358979323846 / 180.0;
  // A dull seed is raised to a chroma of 48 so the accent tones stay colourful; a stronger seed
  // keeps its own, for example 70.
  const TonalPalette a1{hue, std::max(48.0, seedChroma)};
  const TonalPalette a2{hue, 16.0};
  // The tertiary colours are turned 60 degrees away from the seed's hue; the error palette below
  // has a hue that does not depend on the seed.
  const TonalPalette a3{hue + 60.0 * kDegree, 24.0};
  const TonalPalette n1{hue, 4.0};
  const TonalPalette n2{hue, 8.0};
  const TonalPalette err{25.0 * kDegree, 84.0};

  ColorScheme s;
  // The tones are chosen for a dark window. Each of the four colour groups pairs 80 with 20 and 30
  // with 90, which puts 60 steps of lightness between a fill and the text on it.
  s.primary = a1.tone(80);
  s.onPrimary = a1.tone(20);
  s.primaryContainer = a1.tone(30);
  s.onPrimaryContainer = a1.tone(90);
  s.secondary = a2.tone(80);
  s.onSecondary = a2.tone(20);
  s.secondaryContainer = a2.tone(30);
  s.onSecondaryContainer = a2.tone(90);
  s.tertiary = a3.tone(80);
  s.onTertiary = a3.tone(20);
  s.tertiaryContainer = a3.tone(30);
  s.onTertiaryContainer = a3.tone(90);
  s.error = err.tone(80);
  s.onError = err.tone(20);
  s.errorContainer = err.tone(30);
  s.onErrorContainer = err.tone(90);
  s.surface = n1.tone(10);
  s.onSurface = n1.tone(90);
  s.surfaceVariant = n2.tone(30);
  s.onSurfaceVariant = n2.tone(80);
  s.outline = n2.tone(60);
  s.outlineVariant = n2.tone(30);
  s.inverseSurface = n1.tone(90);
  s.onInverseSurface = n1.tone(20);
  s.inversePrimary = a1.tone(40);
  s.shadow = n1.tone(0);
  s.scrim = n1.tone(0);
  return s;
}

}  // namespace

ThemeData AppTheme::build() {
  using C = LanternwickColors;
  ThemeData t;
  t.dark = true;

  // The tokens assigned next win over the generated colours. Roles without an assignment here,
  // such as the containers, the tertiary group and the inverse colours, keep their tonal values
  // and follow the accent when it changes.
  ColorScheme s = darkSchemeFromSeed(lwColor(C::accent));
  s.primary = lwColor(C::accent);
  s.onPrimary = lwColor(C::onAccent);
  s.secondary = lwColor(C::blue);
  s.onSecondary = lwColor(C::textPrimary);
  s.surface = lwColor(C::surface);
  s.onSurface = lwColor(C::textPrimary);
  s.onSurfaceVariant = lwColor(C::textBody);
  s.outline = lwColor(C::borderStrong);
  s.outlineVariant = lwColor(C::rule);
  s.error = lwColor(C::bad);
  t.colorScheme = s;

  t.scaffoldBackground = lwColor(C::background);
  t.canvas = lwColor(C::background);
  t.fontFamily = LanternwickType::sansFamily();

  // Filled by position, so the values must stay in the order of CardTheme's fields. The same holds
  // for the other braced themes below.
  t.card = {lwColor(C::surface), 0, LanternwickSpacing::radiusPanel, lwColor(C::border), 1};

  FilledButtonTheme& filled = t.filledButton;
  filled.background = lwColor(C::accent);
  filled.foreground = lwColor(C::onAccent);
  filled.disabledBackground = QColor(Qt::transparent);
  filled.disabledForeground = lwColor(C::textDisabled);
  filled.minimumSize = {44, 44};
  filled.radius = LanternwickSpacing::radiusButton;
  filled.padding = {18, 13, 18, 13};
  // The label copies the foreground colour, so the foreground has to be set before this line; the
  // outlined button depends on the same order.
  filled.label = LanternwickType::sans(filled.foreground, 14, 600);
  filled.shadowColor = lwColor(C::buttonShadow);

  OutlinedButtonTheme& outlined = t.outlinedButton;
  outlined.foreground = lwColor(C::textSecondary);
  outlined.minimumSize = {44, 44};
  outlined.padding = {18, 13, 18, 13};
  outlined.borderColor = lwColor(C::borderStrong);
  outlined.borderWidth = 1;
  outlined.label = LanternwickType::sans(outlined.foreground, 14, 400);
  outlined.radius = LanternwickSpacing::radiusButton;

  t.switchTheme = {lwColor(C::onAccent), lwColor(C::textFaint), lwColor(C::accent),
                   lwColor(C::border), false};
  t.snackBar = {lwColor(C::surface),
                lwColor(C::textPrimary),
                LanternwickSpacing::radiusButton,
                true,
                lwColor(C::operationSucceeded),
                lwColor(C::bad)};
  t.appBar = {lwColor(C::background), lwColor(C::textPrimary), 0, 0, false};
  t.icon = lwColor(C::textFaint);
  t.progressIndicator = lwColor(C::accent);
  t.progressTrack = lwColor(C::track);
  t.divider = lwColor(C::rule);
  t.dividerThickness = 1;
  t.navigationBar = {lwColor(C::rail), lwColor(C::accentSelected), lwColor(C::textFaint)};

  TextTheme& text = t.textTheme;
  text.bodyColor = lwColor(C::textPrimary);
  text.displayColor = lwColor(C::textPrimary);
  text.bodyLarge = LanternwickType::body();
  text.bodyMedium = LanternwickType::bodyPanel();
  text.bodySmall = LanternwickType::interpretation();
  text.headlineSmall = LanternwickType::sectionHeading();
  text.labelMedium = LanternwickType::monoLabelWide();
  text.titleLarge = LanternwickType::panelTitle();
  text.titleMedium = LanternwickType::panelTitleSmall();
  return t;
}

// The first call builds the theme and later calls return the same object, so the reference stays
// valid until the program ends.
const ThemeData& AppTheme::shared() {
  static const ThemeData theme = build();
  return theme;
}

// Window, Highlight and HighlightedText come from the theme's own fields; the other roles read the
// tokens directly and do not follow a changed ThemeData.
QPalette ThemeData::palette() const {
  using C = LanternwickColors;
  QPalette p;
  p.setColor(QPalette::Window, scaffoldBackground);
  p.setColor(QPalette::WindowText, lwColor(C::textPrimary));
  p.setColor(QPalette::Base, lwColor(C::surface));
  p.setColor(QPalette::AlternateBase, lwColor(C::inset));
  p.setColor(QPalette::Text, lwColor(C::textPrimary));
  p.setColor(QPalette::PlaceholderText, lwColor(C::textMuted));
  p.setColor(QPalette::Button, lwColor(C::surface));
  p.setColor(QPalette::ButtonText, lwColor(C::textSecondary));
  p.setColor(QPalette::BrightText, lwColor(C::bad));
  p.setColor(QPalette::Highlight, colorScheme.primary);
  p.setColor(QPalette::HighlightedText, colorScheme.onPrimary);
  p.setColor(QPalette::ToolTipBase, lwColor(C::surface));
  p.setColor(QPalette::ToolTipText, lwColor(C::textPrimary));
  p.setColor(QPalette::Link, lwColor(C::accent));
  p.setColor(QPalette::LinkVisited, lwColor(C::accent));
  p.setColor(QPalette::Light, lwColor(C::borderStrong));
  p.setColor(QPalette::Midlight, lwColor(C::border));
  p.setColor(QPalette::Mid, lwColor(C::border));
  p.setColor(QPalette::Dark, lwColor(C::rule));
  p.setColor(QPalette::Shadow, QColor(Qt::black));
  // Setting a role without a group writes all groups, so the disabled colours must come after the
  // general ones or they would be overwritten.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, lwColor(C::textDisabled));
  }
  p.setColor(QPalette::Disabled, QPalette::Highlight, lwColor(C::border));
  return p;
}

// QApplication takes ownership of the style. Tooltips keep a palette of their own, which is why
// the theme's palette is set a second time for them.
void AppTheme::apply(QApplication& app) {
  const ThemeData& theme = shared();
  app.setStyle(new LanternwickStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
  app.setPalette(theme.palette());
  QToolTip::setPalette(theme.palette());
  app.setFont(theme.textTheme.bodyMedium.font());
}

}  // namespace lanternwick
