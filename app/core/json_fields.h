#pragma once

#include "app/core/tolerant_json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick::json_fields {

// Typed reads of one member of a JSON object: the member's value when it has the asked type,
// none otherwise (missing, null or another type). Numbers accept integers and floating point.
std::optional<bool> optBool(const Json& object, std::string_view key);
std::optional<double> optDouble(const Json& object, std::string_view key);
std::optional<std::int64_t> optInt(const Json& object, std::string_view key);
std::optional<std::string> optString(const Json& object, std::string_view key);
const Json* optObject(const Json& object, std::string_view key);
// The member when it is there and not null, whatever its type; none otherwise.
const Json* present(const Json& object, std::string_view key);
const Json* optArray(const Json& object, std::string_view key);

inline bool getBool(const Json& o, std::string_view k, bool fallback) {
  return optBool(o, k).value_or(fallback);
}
inline double getDouble(const Json& o, std::string_view k, double fallback) {
  return optDouble(o, k).value_or(fallback);
}
inline std::int64_t getInt(const Json& o, std::string_view k, std::int64_t fallback) {
  return optInt(o, k).value_or(fallback);
}
// The member's integer when `allowed` accepts it (a range within int), `fallback` otherwise.
inline int getAllowedInt(const Json& o, std::string_view k, bool (*allowed)(std::int64_t),
                         int fallback) {
  const auto v = optInt(o, k);
  return v && allowed(*v) ? static_cast<int>(*v) : fallback;
}
inline std::string getString(const Json& o, std::string_view k, std::string fallback) {
  auto v = optString(o, k);
  return v ? std::move(*v) : std::move(fallback);
}

}  // namespace lanternwick::json_fields
