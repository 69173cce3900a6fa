#include "app/core/tolerant_json_reader.h"

#include "app/core/file_ops.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <system_error>

namespace lanternwick {

std::optional<std::string> readFileCapped(const std::filesystem::path& path, std::size_t maxBytes) {
  // Links, folders, pipes and devices are refused without being read through or blocking on;
  // writers only ever put a regular file in place of a regular file.
  auto read = readRegularFileBounded(path, maxBytes);
  if (!read) return std::nullopt;
  return std::move(read.bytes);
}

namespace {

// Why the text must not reach the parser, or nullptr when it may. One pass over the bytes instead
// of a parser callback (a callback is called for every value and made loading a large history
// several times slower). It refuses containers nested deeper than the parser is allowed to go (the
// top level counts as depth 0) and objects with more than kMaxJsonObjectKeys keys: the
// order-keeping object finds each new key by a linear search, so a reply of a few MB holding one
// object of hundreds of thousands of keys would take minutes to parse. A key is counted by the
// comma before it, which over-counts nothing in valid JSON; invalid JSON fails in the parser
// anyway.
const char* jsonTextRefusal(const std::string& text) {
  struct Open {
    bool object = false;
    std::size_t commas = 0;
  };
  std::array<Open, kMaxJsonNesting + 1> open{};
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (depth == open.size()) return "nested deeper than allowed";
      open[depth++] = Open{c == '{', 0};
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth > 0 && open[depth - 1].object) {
      if (++open[depth - 1].commas >= kMaxJsonObjectKeys) return "an object has too many keys";
    }
  }
  return nullptr;
}

}  // namespace

std::optional<Json> parseJsonTolerant(const std::string& text, std::string* whyNot) {
  // The guards keep a hostile file or reply from costing deep recursion or quadratic time.
  if (const char* refusal = jsonTextRefusal(text)) {
    if (whyNot) *whyNot = refusal;
    return std::nullopt;
  }
  try {
    return Json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    if (whyNot) *whyNot = e.what();
    return std::nullopt;
  }
}

std::optional<Json> readJsonFileTolerant(const std::filesystem::path& path, std::size_t maxBytes) {
  const auto text = readFileCapped(path, maxBytes);
  if (!text) return std::nullopt;
  return parseJsonTolerant(*text);
}

std::optional<Json> readJsonObjectFileTolerant(const std::filesystem::path& path,
                                               std::size_t maxBytes) {
  auto json = readJsonFileTolerant(path, maxBytes);
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

}  // namespace lanternwick
