#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// Units of the system's text buffers, without their terminators.
inline constexpr qsizetype kTrayTipUnits = 127;
inline constexpr qsizetype kBalloonTitleUnits = 63;
inline constexpr qsizetype kBalloonBodyUnits = 255;
inline constexpr qsizetype kMenuTitleUnits = 40;

// Strict UTF-8 to UTF-16: invalid UTF-8 (also encoded surrogates and overlong forms) gives an
// empty text, as does an empty input. Every text that arrives over a channel goes through it.
QString utf8ToWide(std::string_view utf8);

// The first `maxUnits` UTF-16 units, one fewer when the cut would leave the first half of a
// surrogate pair behind (the system would show it as a broken character).
QString cutToUnits(const QString& text, qsizetype maxUnits);

// The status line of the tray menu: a title longer than 40 units keeps its first 39 (38 when
// unit 39 opens a surrogate pair) followed by an ellipsis, so at most 40 units are shown.
QString trayMenuTitle(const QString& title);

// The program's command-line arguments after its name, in order. An argument that is not valid
// UTF-8 becomes an empty string and keeps its place.
std::vector<std::string> commandLineArgumentsUtf8(int argc, char** argv);

// The whole command line as one text (arguments joined by spaces), for switch look-ups that
// match anywhere.
std::string commandLineText(int argc, char** argv);

}  // namespace lanternwick
