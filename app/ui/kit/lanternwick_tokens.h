#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace lanternwick {

// The palette every screen draws from, directly or as an alpha tint. ARGB, alpha in the top byte.
struct LanternwickColors {
  static constexpr QRgb background = 0xFF0A0A0D;
  static constexpr QRgb rail = 0xFF0D0D12;
  static constexpr QRgb surface = 0xFF101015;
  static constexpr QRgb inset = 0xFF060B14;
  static constexpr QRgb track = 0xFF17171D;
  static constexpr QRgb rule = 0xFF1A1A20;
  static constexpr QRgb border = 0xFF23232A;
  static constexpr QRgb borderStrong = 0xFF2A2A32;
  static constexpr QRgb textPrimary = 0xFFF4F2ED;
  static constexpr QRgb textSecondary = 0xFFD8D6CF;
  static constexpr QRgb textBody = 0xFFA9A9B6;
  static constexpr QRgb textMuted = 0xFF6C6C79;
  static constexpr QRgb textFaint = 0xFF5A5A66;
  static constexpr QRgb textDisabled = 0xFF4A4A55;
  static constexpr QRgb accent = 0xFF22D3EE;
  static constexpr QRgb onAccent = 0xFF06181C;
  static constexpr QRgb good = 0xFF4ADE80;
  static constexpr QRgb gradeB = 0xFFA3E635;
  static constexpr QRgb caution = 0xFFFACC15;
  static constexpr QRgb warning = 0xFFFB923C;
  static constexpr QRgb bad = 0xFFF87171;
  static constexpr QRgb violet = 0xFFA78BFA;
  static constexpr QRgb blue = 0xFF3B82F6;
  static constexpr QRgb slate = 0xFF64748B;

  // Not a palette colour: the combined download-and-upload phase is drawn in the Material
  // purple A200.
  static constexpr QRgb combinedPhase = 0xFFE040FB;
  // Not a palette colour either: the snack bar of a finished optimisation or restore is the
  // Material green 700.
  static constexpr QRgb operationSucceeded = 0xFF388E3C;

  // The fixed tints.
  static constexpr QRgb accentSelected = 0x1A22D3EE;  // selected rail item, navigation indicator
  static constexpr QRgb accentGlow = 0x3322D3EE;      // glow under an enabled primary button
  static constexpr QRgb buttonShadow = 0x33000000;    // filled-button shadow

  // "A+"/"A" good, "B" gradeB, "C" caution, "D" warning, "F" bad (any case); else textMuted.
  static QColor grade(QStringView grade);
};

// A palette colour as a QColor.
inline QColor lwColor(QRgb argb) {
  return QColor::fromRgba(argb);
}

// A palette colour with its alpha replaced by a fraction 0..1 (clamped).
QColor lwTint(QRgb argb, double alpha);
QColor lwTint(const QColor& color, double alpha);

// A font variation axis value ("opsz", "wght") carried by a text style.
struct FontVariation {
  QString axis{};
  double value = 0;
  friend bool operator==(const FontVariation&, const FontVariation&) = default;
};

// One text style: family, size in logical pixels and the optional weight, line-height factor and
// letter spacing, with its colour. Copies with another colour, size or weight make the variants.
struct TextStyle {
  QString family{};
  double size = 14;
  std::optional<int> weight{};
  std::optional<double> height{};
  std::optional<double> letterSpacing{};
  QColor color{};
  std::vector<FontVariation> variations{};

  TextStyle withColor(const QColor& c) const;
  TextStyle withColor(QRgb argb) const { return withColor(lwColor(argb)); }
  TextStyle withSize(double s) const;
  TextStyle withWeight(int w) const;
  TextStyle withHeight(double h) const;
  TextStyle withLetterSpacing(double s) const;

  std::optional<double> variation(QStringView axis) const;

  // The weight drawn: the weight when set, else the "wght" variation, else 400. The shipped
  // fonts are static instances, so the nearest installed weight is used.
  int effectiveWeight() const;

  // The Qt font: the family with a fallback to the system's font of the same kind, the size in
  // logical pixels, the weight and letter spacing.
  QFont font() const;

  // Distance between two baselines of wrapped text: size × height when a height is set, else the
  // font's own line spacing.
  double lineAdvance() const;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// The text styles. Each is made once on first use and shared afterwards.
struct LanternwickType {
  static const QString& sansFamily();   // "IBM Plex Sans"
  static const QString& monoFamily();   // "IBM Plex Mono"
  static const QString& serifFamily();  // "Newsreader"

  static TextStyle sans(const QColor& color, double size, std::optional<int> weight = std::nullopt,
                        std::optional<double> height = std::nullopt);
  static TextStyle mono(const QColor& color, double size, std::optional<int> weight = std::nullopt,
                        std::optional<double> letterSpacing = std::nullopt);
  // Carries no font weight: "opsz" (the size clamped to 6..72) and "wght" variations instead.
  static TextStyle serif(const QColor& color, double size, int weight = 400,
                         std::optional<double> height = std::nullopt,
                         std::optional<double> letterSpacing = std::nullopt);

  static const TextStyle& windowTitle();
  static const TextStyle& sectionHeading();
  static const TextStyle& panelTitle();
  static const TextStyle& panelTitleSmall();
  static const TextStyle& verdictHero();
  static const TextStyle& verdict();
  static const TextStyle& figureHero();
  static const TextStyle& figureLarge();
  static const TextStyle& figure();
  static const TextStyle& figureCompact();
  static const TextStyle& unitSuffix();
  static const TextStyle& body();
  static const TextStyle& bodyPanel();
  static const TextStyle& interpretation();
  static const TextStyle& consequence();
  static const TextStyle& listRow();
  static const TextStyle& cardTitle();
  static const TextStyle& cardSubtitle();
  static const TextStyle& buttonLabel();
  static const TextStyle& monoLabel();
  static const TextStyle& monoLabelWide();
  static const TextStyle& monoMeta();
  static const TextStyle& monoValue();
  static const TextStyle& monoAxis();
};

// The spacing rule and the corner radii of the kit.
struct LanternwickSpacing {
  static constexpr int columnGap(bool compact) { return compact ? 24 : 32; }
  static constexpr int pagePadding(bool compact) { return compact ? 16 : 22; }
  static constexpr int rowGap(bool compact) { return compact ? 14 : 18; }
  // Room kept under a section's last row so that it can be scrolled clear of the window's
  // floating button (36 high, 16 above the bottom edge).
  static constexpr int floatingButtonClearance = 16 + 36;

  static constexpr int radiusToolCard = 12;
  static constexpr int radiusPanel = 10;
  static constexpr int radiusButton = 8;
  static constexpr int radiusSmall = 6;
  static constexpr int radiusSegment = 3;
  static constexpr int radiusRound = 999;
};

}  // namespace lanternwick
