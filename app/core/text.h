#pragma once

#include <string>
#include <string_view>

namespace lanternwick::text {

// The small text functions the readers of command output, settings and replies share. Lower and
// upper case are ASCII only: the texts compared are names, keys and switches, and a byte of a
// multi-byte UTF-8 character is never changed.

// The six ASCII white-space characters (what `std::isspace` accepts in the "C" locale).
inline constexpr std::string_view kAsciiSpace = " \t\r\n\f\v";
// Blanks and line ends only: the readers that never took a form feed or vertical tab for space.
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
bool isAsciiSpace(char c);

// `text` without the characters of `blanks` at either end.
std::string_view trimmedView(std::string_view text, std::string_view blanks = kAsciiSpace);
std::string trimmed(std::string_view text, std::string_view blanks = kAsciiSpace);
std::string trimmedLower(std::string_view text, std::string_view blanks = kAsciiSpace);

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);

// Unicode white space trimmed and Unicode lower case, as Qt does them: for the few texts shown or
// compared as the user wrote them (a program's display name, a path).
std::string unicodeTrimmed(std::string_view utf8);
std::string unicodeLower(std::string_view utf8);
std::string unicodeTrimmedLower(std::string_view utf8);

}  // namespace lanternwick::text
