/*
 * Splits each read of a stored value into lookup, type check and conversion. One helper finds the
 * value, the reader tests its type, and another helper builds the error, so the readers differ in
 * what they return for nothing and in how they convert.
 */
#pragma once

// Typed reads of the stored storage records: an absent key or null gives the default, a value
// of another type throws StorageRecordError.

#include "app/core/tolerant_json_reader.h"
#include "app/features/device_care/storage_item.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick::storage_fields {

// The pointer leads into `object` and holds only while that object lives unchanged.
inline const Json* storageMember(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Being noreturn lets storageOptionalInt end on this call without a return value.
[[noreturn]] inline void wrongStorageType(std::string_view key, std::string_view expected) {
  throw StorageRecordError("storage record: \"" + std::string(key) + "\" is not " +
                           std::string(expected));
}

// Absent and empty text both come back empty; storageOptionalText keeps them apart.
inline std::string storageText(const Json& object, std::string_view key) {
  const Json* v = storageMember(object, key);
  if (!v) return {};
  if (!v->is_string()) wrongStorageType(key, "text");
  return v->get<std::string>();
}

inline std::optional<std::string> storageOptionalText(const Json& object, std::string_view key) {
  const Json* v = storageMember(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongStorageType(key, "text");
  return v->get<std::string>();
}

// Any number, truncated toward zero and held within 64 bits.
inline std::optional<std::int64_t> storageOptionalInt(const Json& object, std::string_view key) {
  const Json* v = storageMember(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Compared while still unsigned: 9223372036854775808 is one too large and gives
    // 9223372036854775807 instead of wrapping to a negative number.
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v->is_number_float()) {
    // 12.9 gives 12 and -12.9 gives -12.
    const double d = std::trunc(v->get<double>());
    // Tested before the bounds: every comparison with NaN is false, so it would otherwise reach
    // the cast.
    if (std::isnan(d)) return 0;
    // Casting a double outside the 64-bit range is undefined, so values from 9.2e18 up, a little
    // below the true limit, already give the maximum. The negative side mirrors this.
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  wrongStorageType(key, "a number");
}

// The fallback covers absence alone; a value of another type still throws.
inline bool storageBool(const Json& object, std::string_view key, bool fallback) {
  const Json* v = storageMember(object, key);
  if (!v) return fallback;
  if (!v->is_boolean()) wrongStorageType(key, "a boolean");
  return v->get<bool>();
}

// A list whose every element must be an object.
template <typename T>
std::vector<T> storageObjectList(const Json& object, std::string_view key) {
  std::vector<T> out;
  const Json* v = storageMember(object, key);
  if (!v) return out;
  if (!v->is_array()) wrongStorageType(key, "a list");
  for (const Json& element : *v) {
    // One bad element rejects the whole list, so a caller does not get a shortened one.
    if (!element.is_object()) wrongStorageType(key, "a list of objects");
    out.push_back(T::fromJson(element));
  }
  return out;
}

// Unlike the reads by key, null is an error here; `what` takes the key's place in the message.
inline void requireStorageObject(const Json& json, std::string_view what) {
  if (!json.is_object()) wrongStorageType(what, "an object");
}

}  // namespace lanternwick::storage_fields
