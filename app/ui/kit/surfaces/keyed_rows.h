#pragma once

#include "app/core/date_time.h"
#include "app/ui/kit/surfaces/surface_body.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// What a row shows, in short, written from the values it is built from: two rows whose keys are
// equal show the same. Each value is written with its length, so no two lists of values give
// the same text.
class RowKey {
 public:
  RowKey& add(std::string_view text);
  RowKey& add(const QString& text);
  RowKey& add(const char* text) { return add(std::string_view(text)); }
  RowKey& add(bool value);
  RowKey& add(std::int64_t value);
  RowKey& add(int value) { return add(static_cast<std::int64_t>(value)); }
  RowKey& add(std::size_t value) { return add(static_cast<std::int64_t>(value)); }
  // Exactly: two doubles give the same text only when they are the same.
  RowKey& add(double value);
  RowKey& add(const DateTime& value);
  template <typename T>
  RowKey& add(const std::optional<T>& value) {
    if (!value) return add(std::string_view("\x01"));
    return add(*value);
  }

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A row of a view that rebuilds by key: `name` says which row it is, `key` what it shows. A view
// keeps a row whose name and key are those of the row in its place and builds only the others
// (inserting a freshly built row into the window, its style, layout and painting, is what
// costs; most notifications change one row or none). An empty key is a row that is built at
// every rebuild (the live rows of a running test).
struct KeyedRow {
  std::string name;
  std::string key;
  std::function<SurfaceRow()> build;
};

// Every row of `plan`, built.
std::vector<SurfaceRow> buildRows(const std::vector<KeyedRow>& plan);

// Puts the rows of `plan` into `body` (which shows rows named `names` with keys `keys`): when
// the names are the same, replaces the rows whose key changed and returns true; otherwise changes
// nothing and returns false (the view builds a new body). `names` and `keys` become the plan's.
bool updateKeyedRows(SurfaceBody& body, std::vector<std::string>& names,
                     std::vector<std::string>& keys, const std::vector<KeyedRow>& plan);

}  // namespace lanternwick
