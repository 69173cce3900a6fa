#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lanternwick {

// One request line of the helper protocol: a flat JSON object whose values are null, booleans,
// numbers or texts. Nested objects and arrays are refused, so the reader stays small.
class FlatJsonObject {
 public:
  enum class Kind { null, boolean, number, text };
  struct Value {
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;
  };

  // True when the line holds a well-formed flat object; bytes after the closing brace are not
  // examined.
  bool parse(std::string_view line);

  const Value* find(const std::string& key) const;
  // The text value, or empty when absent or not a text.
  std::string getString(const std::string& key) const;
  // The number truncated toward zero; `fallback` when absent or not a number. Values outside
  // the 32-bit range, infinities and NaN read as the smallest 32-bit value.
  std::int32_t getInt(const std::string& key, std::int32_t fallback) const;
  // As getInt, for 64 bits.
  std::int64_t getInt64(const std::string& key, std::int64_t fallback) const;
  // True and the value when the key holds a boolean.
  bool getBool(const std::string& key, bool& out) const;

 private:
  bool readString(std::string_view line, std::size_t& pos, std::string& out) const;

  std::map<std::string, Value> members_;
};

// Bytes escaped for use inside a JSON string (without the quotes).
std::string jsonEscape(std::string_view bytes);

}  // namespace lanternwick
