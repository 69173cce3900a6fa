#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lanternwick {

// Cardinal plural categories; none of the catalogue languages has "two" for whole numbers.
enum class PluralCategory : std::uint8_t { zero, one, few, many, other };

// The cardinal category of a whole-number count under the CLDR rules of a catalogue locale
// ("de" … "tr", "pt_BR"). The sign is ignored, as CLDR rules read the absolute value; a locale
// outside the catalogue gives `other`.
PluralCategory pluralCategory(std::string_view localeName, std::int64_t n);

// The forms, besides `other`, that one language's version of a plural key has.
struct PluralForms {
  bool zero = false;
  bool one = false;
  bool few = false;
  bool many = false;

  bool has(PluralCategory category) const;
};

// The form a plural text shows for a count: an exact 0 takes `zero` and an exact 1 takes `one`
// where the version has them, whatever the language's rules; otherwise the count's category,
// or `other` when the version lacks that form.
PluralCategory selectPluralForm(std::string_view localeName, std::int64_t count,
                                PluralForms available);

// A whole-number parameter: decimal ASCII digits with a leading "-" when negative, no grouping.
void appendWholeNumber(std::string& text, std::int64_t value);
std::string formatWholeNumber(std::int64_t value);

}  // namespace lanternwick
