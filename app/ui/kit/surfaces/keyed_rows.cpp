/*
 * Compares a plan of rows with what a body shows and rebuilds only the rows that differ. RowKey
 * turns values into a text for that comparison. updateKeyedRows() swaps rows in place or, by
 * returning false, leaves a new body to the caller; buildRows() builds a whole plan.
 */
#include "app/ui/kit/surfaces/keyed_rows.h"

#include <cstdio>

namespace lanternwick {

// Adding "ab" and "c" gives 2:ab1:c, while "a" and "bc" give 1:a2:bc; without the lengths both
// would read abc.
RowKey& RowKey::add(std::string_view text) {
  text_ += std::to_string(text.size());
  text_ += ':';
  text_ += text;
  return *this;
}

RowKey& RowKey::add(const QString& text) {
  return add(std::string_view(text.toStdString()));
}

RowKey& RowKey::add(bool value) {
  return add(std::string_view(value ? "1" : "0"));
}

RowKey& RowKey::add(std::int64_t value) {
  return add(std::string_view(std::to_string(value)));
}

RowKey& RowKey::add(double value) {
  char text[64];
  // %a writes the double in hexadecimal, so no digits are lost to rounding.
  const int n = std::snprintf(text, sizeof text, "%a", value);
  return add(std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0));
}

RowKey& RowKey::add(const DateTime& value) {
  return add(static_cast<std::int64_t>(value.instant.time_since_epoch().count()));
}

std::vector<SurfaceRow> buildRows(const std::vector<KeyedRow>& plan) {
  std::vector<SurfaceRow> rows;
  rows.reserve(plan.size());
  for (const KeyedRow& row : plan) rows.push_back(row.build());
  return rows;
}

bool updateKeyedRows(SurfaceBody& body, std::vector<std::string>& names,
                     std::vector<std::string>& keys, const std::vector<KeyedRow>& plan) {
  std::vector<std::string> nextNames;
  std::vector<std::string> nextKeys;
  for (const KeyedRow& row : plan) {
    nextNames.push_back(row.name);
    nextKeys.push_back(row.key);
  }
  // The size checks keep keys[i] and row i within range in the loop below.
  const bool same =
      nextNames == names && keys.size() == nextKeys.size() && body.rows().size() == plan.size();
  if (same) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (!nextKeys[i].empty() && nextKeys[i] == keys[i]) continue;
      body.replaceRow(i, plan[i].build().child);
    }
  }
  names = std::move(nextNames);
  keys = std::move(nextKeys);
  return same;
}

}  // namespace lanternwick
