#pragma once

#include "app/core/tolerant_json_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// What can still be read of a JSON object whose text was cut short or damaged after some point:
// the members before the damage that are whole, and of an array member that is cut, its
// elements that are whole (an element that is whole but not valid JSON is left out). None when
// the text does not start as an object. Used to recover the entries of a list file that lost
// its end, instead of losing all of them.
std::optional<Json> salvageJsonObject(const std::string& text);

// The same walk for a file of one long list: the array member `listKey` is not parsed but given
// as the text of each of its whole elements, so that a reader parses only the elements it keeps.
// The slices point into `text`.
struct JsonObjectWithList {
  Json members = Json::object();  // the other members, as salvageJsonObject reads them
  bool listFound = false;
  std::vector<std::string_view> list;
};
std::optional<JsonObjectWithList> scanJsonObjectWithList(const std::string& text,
                                                         const std::string& listKey);

// The same walk for a file that is one JSON list: its whole elements that parse, and how many
// whole elements did not. None when the text does not start as a list.
struct SalvagedJsonList {
  std::vector<Json> elements;
  std::size_t unreadable = 0;
};
std::optional<SalvagedJsonList> salvageJsonList(const std::string& text);

}  // namespace lanternwick
