// Parsing the worst reply the guarded reader lets through beside a plain parse of the same text.
//
// The order-keeping JSON object finds each key by a linear search, so a reply's cost grows with
// the square of one object's key count; the reader refuses objects above kMaxJsonObjectKeys. The
// worst accepted reply at the 4 MiB cap is a list of objects at exactly that many keys. It is
// parsed here through parseJsonTolerant and, as the reference, with nlohmann::json (a sorted
// map, n log n); the ratio is what the order costs. Also timed: the same keys in one object,
// which the reader refuses at once, and the reference's parse of it. Build with the release
// preset.
#include "app/core/tolerant_json_reader.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace {

std::string objectOf(std::size_t keys, std::size_t offset) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(offset + i) + "\":0";
  }
  return text + "}";
}

double millisecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main() {
  using lanternwick::kMaxJsonObjectKeys;
  constexpr std::size_t cap = 4 * 1024 * 1024;
  std::string atTheCap = "[";
  for (std::size_t n = 0; atTheCap.size() + 20 * kMaxJsonObjectKeys < cap; ++n) {
    if (n > 0) atTheCap += ',';
    atTheCap += objectOf(kMaxJsonObjectKeys, n * kMaxJsonObjectKeys);
  }
  atTheCap += "]";
  std::string oneObject = "{";
  for (std::size_t i = 0; oneObject.size() + 16 < cap; ++i) {
    if (i > 0) oneObject += ',';
    oneObject += "\"k" + std::to_string(i) + "\":0";
  }
  oneObject += "}";

  bool parsed = false;
  const double guarded =
      millisecondsOf([&] { parsed = lanternwick::parseJsonTolerant(atTheCap).has_value(); });
  const double plain =
      millisecondsOf([&] { parsed = !nlohmann::json::parse(atTheCap).is_null() && parsed; });
  bool refused = false;
  const double refusal =
      millisecondsOf([&] { refused = !lanternwick::parseJsonTolerant(oneObject); });
  const double plainOne =
      millisecondsOf([&] { refused = !nlohmann::json::parse(oneObject).is_null() && refused; });
  std::printf(
      "objects of %zu keys, %zu bytes: guarded %.1f ms, plain %.1f ms, ratio %.2f (parsed %d)\n",
      kMaxJsonObjectKeys, atTheCap.size(), guarded, plain, guarded / plain, parsed);
  std::printf(
      "one object, %zu bytes: guarded refusal %.1f ms, plain parse %.1f ms, ratio %.3f (refused "
      "%d)\n",
      oneObject.size(), refusal, plainOne, refusal / plainOne, refused);
  return 0;
}
