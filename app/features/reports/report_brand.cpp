/*
 * Turns a typed brand name and an optional logo address into a ReportBrand, or into nothing if
 * either fails. create() normalises the name before measuring and checking it, then trims and
 * checks the address, so both getters return the cleaned text rather than the caller's input.
 */
#include "app/features/reports/report_brand.h"

#include "app/core/text.h"

#include <cctype>
#include <string_view>

namespace lanternwick {
namespace {

// Characters, not bytes: a UTF-8 continuation byte does not start a character.
std::size_t brandCharacterCount(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

bool brandLogoAcceptable(const std::string& url) {
  static constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (text::isAsciiSpace(u) || u < 32 || u == 127 || c == '(' || c == ')' || c == '<' ||
        c == '>') {
      return false;
    }
  }
  const std::string rest = url.substr(scheme.size());
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string::npos)
    authority = authority.substr(at + 1);
  // A closing ']' marks a bracketed address without a port, whose colons must stay. back() is
  // reached only when a ':' was found, so never on an empty authority.
  const std::string host =
      authority.substr(0, authority.rfind(':') == std::string::npos || authority.back() == ']'
                              ? authority.size()
                              : authority.rfind(':'));
  return !host.empty();
}

}  // namespace

std::optional<ReportBrand> ReportBrand::create(const std::string& name,
                                               const std::optional<std::string>& logoUrl) {
  std::string normalised;
  bool inSpace = false;
  for (const char c : text::trimmed(name)) {
    if (text::isAsciiSpace(static_cast<unsigned char>(c))) {
      inSpace = true;
      continue;
    }
    // A run of spaces is held back until the next other character, so "Acme   Net" becomes "Acme
    // Net" and nothing trails.
    if (inSpace) normalised += ' ';
    inSpace = false;
    normalised += c;
  }
  const std::size_t length = brandCharacterCount(normalised);
  if (length < 1 || length > 80) return std::nullopt;
  for (const char c : normalised) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '[' || c == ']' || u < 32 || u == 127) return std::nullopt;
  }
  std::optional<std::string> logo;
  if (logoUrl) {
    const std::string trimmed = text::trimmed(*logoUrl);
    // A blank address counts as no logo and keeps the brand.
    if (!trimmed.empty()) {
      if (!brandLogoAcceptable(trimmed)) return std::nullopt;
      logo = trimmed;
    }
  }
  return ReportBrand(std::move(normalised), std::move(logo));
}

}  // namespace lanternwick
