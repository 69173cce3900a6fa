/*
 * Chooses which form of a plural text fits a count and writes whole numbers as digits.
 * selectPluralForm tries the exact 0 and 1 forms first, then asks pluralCategory for the
 * language's category and falls back to `other` when the text lacks it.
 */
#include "app/l10n/plural_rules.h"

#include <charconv>

namespace lanternwick {

PluralCategory pluralCategory(std::string_view localeName, std::int64_t n) {
  // Unsigned arithmetic keeps the most negative count well defined.
  const std::uint64_t value =
      n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  // Zero is divisible by a million too; without the first test, Spanish and Italian would give 0
  // the category `many` instead of `other`.
  const bool millions = value != 0 && value % 1000000 == 0;
  if (localeName == "de" || localeName == "en" || localeName == "tr") {
    return value == 1 ? PluralCategory::one : PluralCategory::other;
  }
  if (localeName == "es" || localeName == "it") {
    if (value == 1) return PluralCategory::one;
    return millions ? PluralCategory::many : PluralCategory::other;
  }
  if (localeName == "fr" || localeName == "pt" || localeName == "pt_BR") {
    // Both 0 and 1 are `one` here, while 2000000 is `many` and 2 is `other`.
    if (value <= 1) return PluralCategory::one;
    return millions ? PluralCategory::many : PluralCategory::other;
  }
  if (localeName == "ru") {
    const auto mod10 = value % 10;
    const auto mod100 = value % 100;
    // The last two digits overrule the last one: 21 is `one` but 11 is `many`, and 22 is `few` but
    // 12 and 112 are `many`.
    if (mod10 == 1 && mod100 != 11) return PluralCategory::one;
    if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return PluralCategory::few;
    return PluralCategory::many;
  }
  return PluralCategory::other;  // "id" has no categories, and neither has an unknown locale
}

bool PluralForms::has(PluralCategory category) const {
  switch (category) {
    case PluralCategory::zero:
      return zero;
    case PluralCategory::one:
      return one;
    case PluralCategory::few:
      return few;
    case PluralCategory::many:
      return many;
    case PluralCategory::other:
      // `other` counts as present in every text, which is what makes it a dependable fallback.
      return true;
  }
  return false;
}

PluralCategory selectPluralForm(std::string_view localeName, std::int64_t count,
                                PluralForms available) {
  if (count == 0 && available.zero) return PluralCategory::zero;
  // This test sees the signed count, so -1 passes it by and gets its form from the category, which
  // reads the absolute value.
  if (count == 1 && available.one) return PluralCategory::one;
  const PluralCategory category = pluralCategory(localeName, count);
  return available.has(category) ? category : PluralCategory::other;
}

void appendWholeNumber(std::string& text, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code needs no check. It writes no terminator; result.ptr marks the end.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.append(buffer, result.ptr);
}

std::string formatWholeNumber(std::int64_t value) {
  std::string text;
  appendWholeNumber(text, value);
  return text;
}

}  // namespace lanternwick
