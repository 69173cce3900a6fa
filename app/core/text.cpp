/*
 * Works on text in two ways: the ASCII functions go byte by byte and leave bytes above 0x7F alone,
 * while the unicode ones pass through QString and back.
 */
#include "app/core/text.h"

#include <QString>

namespace lanternwick::text {

namespace {

char lowerAsciiChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperAsciiChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

QString fromUtf8View(std::string_view utf8) {
  // Malformed UTF-8 turns into U+FFFD here, so the unicode functions do not give such bytes back
  // unchanged.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAsciiChar(c);
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperAsciiChar(c);
  return out;
}

bool isAsciiSpace(char c) {
  return kAsciiSpace.find(c) != std::string_view::npos;
}

// The result points into the characters of `text` and is valid only as long as they are. For "  ab
// " first is 2 and last is 3, so the length is 2; text that is empty or all blanks leaves early
// with an empty view.
std::string_view trimmedView(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string trimmed(std::string_view text, std::string_view blanks) {
  return std::string(trimmedView(text, blanks));
}

std::string trimmedLower(std::string_view text, std::string_view blanks) {
  return asciiLower(trimmedView(text, blanks));
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAsciiChar(a[i]) != lowerAsciiChar(b[i])) return false;
  }
  return true;
}

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a longer
  // suffix. An empty suffix matches every text.
  return text.size() >= suffix.size() &&
         equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string unicodeTrimmed(std::string_view utf8) {
  return fromUtf8View(utf8).trimmed().toStdString();
}

std::string unicodeLower(std::string_view utf8) {
  return fromUtf8View(utf8).toLower().toStdString();
}

std::string unicodeTrimmedLower(std::string_view utf8) {
  return fromUtf8View(utf8).trimmed().toLower().toStdString();
}

}  // namespace lanternwick::text
