/*
 * Gives codec values equality, a total order and typed lookup by string key. The order is what
 * lets EncodableMap, a std::map, use any value as a key, even a list or another map. It comes from
 * one recursive three-way comparison that operator< reduces to a bool. The find functions rely on
 * it through map.find and report a missing key and a wrong type alike.
 */
#include "engine/encodable_value.h"

#include <algorithm>
#include <compare>

namespace lanternwick {

std::optional<std::int64_t> EncodableValue::integer() const {
  if (const auto* small = getIf<std::int32_t>()) return *small;
  if (const auto* large = getIf<std::int64_t>()) return *large;
  return std::nullopt;
}

// Floating values follow the ordinary == here, unlike in operator<: 0.0 equals -0.0 and a NaN
// differs from itself, while the order separates the two zeros and gives each NaN a fixed place.
bool operator==(const EncodableValue& a, const EncodableValue& b) {
  return a.variant() == b.variant();
}

namespace {

// Three-way: every pair of nodes is compared once. The two-sided "a < b, then b < a" a map
// entry's key needs with a plain less-than doubles the work at every level of nesting, and a key
// nested a few dozen deep took minutes.
int compareValues(const EncodableValue& a, const EncodableValue& b);

// The first differing pair decides; if one sequence is a prefix of the other, the shorter comes
// first. [1, 2] sorts before [1, 2, 3], and [1, 3] after both.
template <typename Sequence, typename Compare>
int compareSequences(const Sequence& a, const Sequence& b, Compare compare) {
  auto left = a.begin();
  auto right = b.begin();
  for (; left != a.end() && right != b.end(); ++left, ++right) {
    if (const int order = compare(*left, *right); order != 0) return order;
  }
  if (left != a.end()) return 1;
  return right != b.end() ? -1 : 0;
}

template <typename T>
int compareScalars(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compareFloating(double a, double b) {
  // With a plain < a NaN would look equivalent to every number and break the map's ordering. Here
  // -0.0 sorts before 0.0.
  const auto order = std::strong_order(a, b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareValues(const EncodableValue& a, const EncodableValue& b) {
  // The type decides before the value, so an int32 5 sorts before an int64 3, and an int32 1 and
  // an int64 1 are different keys. Past this test both sides hold the same type, which std::get
  // below depends on.
  if (a.variant().index() != b.variant().index()) {
    return a.variant().index() < b.variant().index() ? -1 : 1;
  }
  return std::visit(
      [&b](const auto& left) -> int {
        using T = std::decay_t<decltype(left)>;
        const T& right = std::get<T>(b.variant());
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<T, double>) {
          return compareFloating(left, right);
        } else if constexpr (std::is_same_v<T, std::vector<float>> ||
                             std::is_same_v<T, std::vector<double>>) {
          // Floats widen to double exactly, so their order is unchanged.
          return compareSequences(left, right,
                                  [](auto x, auto y) { return compareFloating(x, y); });
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          return compareSequences(left, right, compareValues);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          // Maps iterate in key order, so the order of insertion does not affect the result. An
          // entry's value counts only when the keys tie.
          return compareSequences(left, right, [](const auto& x, const auto& y) {
            const int keys = compareValues(x.first, y.first);
            return keys != 0 ? keys : compareValues(x.second, y.second);
          });
        } else if constexpr (std::is_same_v<T, std::string>) {
          const int order = left.compare(right);
          return order < 0 ? -1 : (order > 0 ? 1 : 0);
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> ||
                             std::is_same_v<T, std::int64_t>) {
          return compareScalars(left, right);
        } else {
          // What is left here are the byte and integer lists.
          return compareSequences(left, right, [](auto x, auto y) { return compareScalars(x, y); });
        }
      },
      a.variant());
}

}  // namespace

bool operator<(const EncodableValue& a, const EncodableValue& b) {
  return compareValues(a, b) < 0;
}

const EncodableValue* findValue(const EncodableMap& map, std::string_view key) {
  // The key must be built as a string value, since only a key of the same type can match.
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
  // Goes through integer() because findAs would accept just one of the two widths.
  return value == nullptr ? std::nullopt : value->integer();
}

}  // namespace lanternwick
