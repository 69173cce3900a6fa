#include "engine/encodable_value.h"

#include <algorithm>
#include <compare>

namespace lanternwick {

namespace {

bool lessFloating(double a, double b) {
  return std::strong_order(a, b) < 0;
}

template <typename F>
bool lessFloatingList(const std::vector<F>& a, const std::vector<F>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](F x, F y) { return lessFloating(x, y); });
}

}  // namespace

std::optional<std::int64_t> EncodableValue::integer() const {
  if (const auto* small = getIf<std::int32_t>()) return *small;
  if (const auto* large = getIf<std::int64_t>()) return *large;
  return std::nullopt;
}

bool operator==(const EncodableValue& a, const EncodableValue& b) {
  return a.variant() == b.variant();
}

bool operator<(const EncodableValue& a, const EncodableValue& b) {
  if (a.variant().index() != b.variant().index()) {
    return a.variant().index() < b.variant().index();
  }
  return std::visit(
      [&b](const auto& left) -> bool {
        using T = std::decay_t<decltype(left)>;
        const T& right = std::get<T>(b.variant());
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<T, double>) {
          return lessFloating(left, right);
        } else if constexpr (std::is_same_v<T, std::vector<float>> ||
                             std::is_same_v<T, std::vector<double>>) {
          return lessFloatingList(left, right);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                              [](const auto& x, const auto& y) {
                                                if (x.first < y.first) return true;
                                                if (y.first < x.first) return false;
                                                return x.second < y.second;
                                              });
        } else {
          return left < right;
        }
      },
      a.variant());
}

const EncodableValue* findValue(const EncodableMap& map, std::string_view key) {
  const auto found = map.find(EncodableValue(std::string(key)));
  return found == map.end() ? nullptr : &found->second;
}

std::optional<std::string> findString(const EncodableMap& map, std::string_view key) {
  const auto* text = findAs<std::string>(map, key);
  return text == nullptr ? std::nullopt : std::optional<std::string>(*text);
}

std::optional<bool> findBool(const EncodableMap& map, std::string_view key) {
  const auto* flag = findAs<bool>(map, key);
  return flag == nullptr ? std::nullopt : std::optional<bool>(*flag);
}

std::optional<std::int64_t> findInteger(const EncodableMap& map, std::string_view key) {
  const EncodableValue* value = findValue(map, key);
  return value == nullptr ? std::nullopt : value->integer();
}

}  // namespace lanternwick
