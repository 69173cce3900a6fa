#pragma once

// Saving the window as PNGs: as it is, as an 8-bit PNG, and again scrolled to the end of its
// scroll body.

#include "app/ui/shell/desktop_shell.h"

#include <QScrollArea>
#include <QString>
#include <QWidget>

namespace lanternwick::screenshots {

// Saves the window and says so on standard output.
bool save(QWidget& window, const QString& path);
// A PNG with an 8-bit palette: a screen has few colours, and the file stays small.
// The palette is the 256 colours that cover most pixels (the surfaces, bands and text); the
// rest, mostly the edges of smoothed text, take the nearest of them.
bool saveSmall(QWidget& window, const QString& path);
// The window at `width` × 720, and again at the end of Home's, the test's or Watch's scroll body.
bool shoot(QWidget& window, int width, const QString& path);
// The view as opened, then scrolled to its end (the metrics and the detail rows).
// Saves the window, then again scrolled to the end of the section's scroll body when it has one.
bool shootSection(QWidget& window, const QString& surfaceName, const QString& path);
// The section's scroll body: the visible scroll area of the page with the most to scroll.
QScrollArea* sectionBody(DesktopShell& shell);

}  // namespace lanternwick::screenshots
