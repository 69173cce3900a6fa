#include "app/core/tolerant_json_reader.h"

#include "app/core/file_ops.h"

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

// Whether the containers nest deeper than the parser is allowed to go (the top level counts as
// depth 0). One pass over the bytes instead of a parser callback: a callback is called for every
// value and made loading a large history several times slower.
bool nestsTooDeep(const std::string& text) {
  int depth = 0;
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
      if (++depth > kMaxJsonNesting + 1) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<Json> parseJsonTolerant(const std::string& text) {
  // The depth guard keeps a hostile file from costing deep recursion anywhere downstream.
  if (nestsTooDeep(text)) return std::nullopt;
  try {
    return Json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (...) {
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
