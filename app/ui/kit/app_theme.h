#pragma once

#include "app/ui/kit/lanternwick_tokens.h"

#include <QColor>
#include <QMargins>
#include <QPalette>
#include <QSize>
#include <QString>

class QApplication;

namespace lanternwick {

// The colour roles of the theme: a dark tonal scheme seeded with the accent, with the roles the
// window draws overridden by palette tokens.
struct ColorScheme {
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
  QColor outline, outlineVariant;
  QColor inverseSurface, onInverseSurface, inversePrimary;
  QColor shadow, scrim;
};

struct CardTheme {
  QColor color;
  double elevation = 0;
  int radius = 10;
  QColor borderColor;
  int borderWidth = 1;
};

struct FilledButtonTheme {
  QColor background, foreground;
  QColor disabledBackground, disabledForeground;
  QSize minimumSize{44, 44};
  int radius = 8;
  QMargins padding{18, 13, 18, 13};
  TextStyle label;
  QColor shadowColor;
  double elevationEnabled = 3;
  double elevationPressed = 1;
  double elevationDisabled = 0;

  double elevation(bool enabled, bool pressed) const {
    if (!enabled) return elevationDisabled;
    return pressed ? elevationPressed : elevationEnabled;
  }
};

struct OutlinedButtonTheme {
  QColor foreground;
  QSize minimumSize{44, 44};
  QMargins padding{18, 13, 18, 13};
  QColor borderColor;
  int borderWidth = 1;
  TextStyle label;
  int radius = 8;
};

struct SwitchTheme {
  QColor thumbSelected, thumbUnselected;
  QColor trackSelected, trackUnselected;
  bool trackOutline = false;
};

struct SnackBarTheme {
  QColor background, foreground;
  int radius = 8;
  bool floating = true;
  // The fills of a bar that tells a success or a failure.
  QColor successBackground, failureBackground;
};

struct AppBarTheme {
  QColor background, foreground;
  double elevation = 0;
  double scrolledUnderElevation = 0;
  bool centerTitle = false;
};

struct NavigationBarTheme {
  QColor background, indicator, icon;
};

// The text slots that screens ask the theme for.
struct TextTheme {
  QColor bodyColor, displayColor;
  TextStyle bodyLarge, bodyMedium, bodySmall;
  TextStyle headlineSmall;
  TextStyle labelMedium;
  TextStyle titleLarge, titleMedium;
};

struct ThemeData {
  bool dark = true;
  ColorScheme colorScheme;
  QColor scaffoldBackground, canvas;
  QString fontFamily;
  CardTheme card;
  FilledButtonTheme filledButton;
  OutlinedButtonTheme outlinedButton;
  SwitchTheme switchTheme;
  SnackBarTheme snackBar;
  AppBarTheme appBar;
  QColor icon;
  QColor progressIndicator, progressTrack;
  QColor divider;
  int dividerThickness = 1;
  NavigationBarTheme navigationBar;
  TextTheme textTheme;

  // The widget palette that carries the scheme to Qt's own controls.
  QPalette palette() const;
};

// The one theme of the window: always dark.
class AppTheme {
 public:
  // A pure function of the tokens; holds no state.
  static ThemeData build();

  // The built theme, made once and shared by the kit's painting.
  static const ThemeData& shared();

  // Installs the theme on the application: the window's style over Fusion, palette and default
  // font.
  static void apply(QApplication& app);
};

}  // namespace lanternwick
