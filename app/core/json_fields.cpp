/*
 * Looks up one member of a JSON object and checks its type before converting it, so a member of
 * the wrong type yields none instead of an exception. The reads that return a pointer hand out the
 * element inside the caller's object, so the pointer must not outlive that object or a change to
 * it.
 */
#include "app/core/json_fields.h"

#include <cmath>

namespace lanternwick::json_fields {
namespace {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<bool> optBool(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> optDouble(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<std::int64_t> optInt(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) {
    // The parser stores non-negative integers as unsigned. 9223372036854775808, one above the
    // signed maximum, would turn negative in the conversion, so it gives none.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return v->get<std::int64_t>();
  }
  // A whole number written as 3.0 by another writer still reads as 3.
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // Below 9.0e15 a double holds whole numbers exactly and the cast cannot overflow: 3.0 gives 3,
    // while 3.5 and 1e16 give none.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) {
      return static_cast<std::int64_t>(d);
    }
  }
  return std::nullopt;
}

std::optional<std::string> optString(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

const Json* present(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return (v && !v->is_null()) ? v : nullptr;
}

const Json* optObject(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return (v && v->is_object()) ? v : nullptr;
}

const Json* optArray(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return (v && v->is_array()) ? v : nullptr;
}

}  // namespace lanternwick::json_fields
