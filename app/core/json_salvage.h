#pragma once

#include "app/core/tolerant_json_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// What can still be read of a JSON object whose text was cut short or damaged: every member
// that parses, and of an array member that is cut, its elements that parse. A member or element
// that does not (a bad byte, NaN, a number out of range, text that is not UTF-8, a changed
// quote) is left out alone and the walk goes on; when the object's end is whole, what follows
// the first fault is read from the end backwards, so a fault that misleads a forward walk costs
// only the member or list element that holds it. None when the text does not start as an
// object. Used to recover the entries of a damaged list file instead of losing all of them.
std::optional<Json> salvageJsonObject(const std::string& text);

// The same walk for a file of one long list: the array member `listKey` is not parsed but given
// as the text of each of its whole elements, so that a reader parses only the elements it keeps.
// The slices point into `text`.
struct JsonObjectWithList {
  Json members = Json::object();  // the other members, as salvageJsonObject reads them
  bool listFound = false;
  // The whole elements; when the text is not whole, only those that are valid JSON.
  std::vector<std::string_view> list;
  bool whole = false;          // the text is valid JSON as it is
  std::size_t unreadable = 0;  // elements of the list left out (at least one when some were)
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
