#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lanternwick {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

using EncodableVariant =
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                 std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                 std::vector<float>, std::vector<double>, EncodableList, EncodableMap>;

// One value of the standard codec: null, bool, 32/64-bit integer, double, UTF-8 string, the
// typed lists, a list or a map, held in a std::variant. Strings carry their bytes unchecked: a
// receiver that needs valid UTF-8 converts strictly itself.
//
// The variant is a member rather than a base so that the standard library's variant comparisons
// never apply to this recursive type; this class gives its own == and a total order.
class EncodableValue {
 public:
  EncodableValue() = default;
  // Without this a string literal would become a bool.
  EncodableValue(const char* text) : value_(std::string(text)) {}  // NOLINT
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, EncodableValue> &&
           std::is_constructible_v<EncodableVariant, T&&>) EncodableValue(T&& value)
      : value_(std::forward<T>(value)) {}  // NOLINT

  const EncodableVariant& variant() const { return value_; }
  EncodableVariant& variant() { return value_; }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  // The value as a T, or null when it holds another type.
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  T* getIf() {
    return std::get_if<T>(&value_);
  }
  bool isNull() const { return is<std::monostate>(); }
  // The value of an int32 or an int64; nothing for any other type.
  std::optional<std::int64_t> integer() const;

  friend bool operator==(const EncodableValue& a, const EncodableValue& b);
  // A total order (doubles by their IEEE total order) so that any decoded key can be a map key.
  friend bool operator<(const EncodableValue& a, const EncodableValue& b);

 private:
  EncodableVariant value_;
};

// Looks up a string key. Nothing when the key is missing.
const EncodableValue* findValue(const EncodableMap& map, std::string_view key);

// Looks up a string key holding a T. A value of another type counts as missing.
template <typename T>
const T* findAs(const EncodableMap& map, std::string_view key) {
  const EncodableValue* value = findValue(map, key);
  return value == nullptr ? nullptr : value->getIf<T>();
}

std::optional<std::string> findString(const EncodableMap& map, std::string_view key);
std::optional<bool> findBool(const EncodableMap& map, std::string_view key);
// Accepts an int32 or an int64.
std::optional<std::int64_t> findInteger(const EncodableMap& map, std::string_view key);

}  // namespace lanternwick
