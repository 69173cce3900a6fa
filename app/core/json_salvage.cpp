#include "app/core/json_salvage.h"

#include <cstddef>

namespace lanternwick {
namespace {

constexpr std::size_t kCut = std::string::npos;

std::size_t skipJsonSpace(const std::string& s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The index after the closing quote of the string starting at i, or kCut.
std::size_t endOfJsonString(const std::string& s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return kCut;
}

// The index after the value starting at i, or kCut when the text ends first. Brackets are
// counted, not checked: the parse of the slice decides whether it is valid.
std::size_t endOfJsonValue(const std::string& s, std::size_t i) {
  if (i >= s.size()) return kCut;
  if (s[i] == '"') return endOfJsonString(s, i);
  if (s[i] != '{' && s[i] != '[') {
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' &&
           s[i] != '\t' && s[i] != '\n' && s[i] != '\r') {
      ++i;
    }
    return i < s.size() ? i : kCut;
  }
  std::size_t depth = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      i = endOfJsonString(s, i);
      if (i == kCut) return kCut;
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return kCut;
}

std::optional<Json> parseSlice(const std::string& s, std::size_t from, std::size_t to) {
  return parseJsonTolerant(s.substr(from, to - from));
}

}  // namespace

std::optional<Json> salvageJsonObject(const std::string& text) {
  std::size_t i = skipJsonSpace(text, 0);
  if (text.compare(i, 3, "\xEF\xBB\xBF") == 0) i = skipJsonSpace(text, i + 3);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  Json out = Json::object();
  ++i;
  for (;;) {
    i = skipJsonSpace(text, i);
    if (i >= text.size() || text[i] != '"') return out;
    const std::size_t keyEnd = endOfJsonString(text, i);
    if (keyEnd == kCut) return out;
    const auto key = parseSlice(text, i, keyEnd);
    if (!key || !key->is_string()) return out;
    i = skipJsonSpace(text, keyEnd);
    if (i >= text.size() || text[i] != ':') return out;
    i = skipJsonSpace(text, i + 1);
    if (i >= text.size()) return out;

    if (text[i] == '[') {
      Json elements = Json::array();
      bool closed = false;
      ++i;
      for (;;) {
        i = skipJsonSpace(text, i);
        if (i < text.size() && text[i] == ']') {
          closed = true;
          ++i;
          break;
        }
        const std::size_t end = endOfJsonValue(text, i);
        if (end == kCut) break;
        if (auto element = parseSlice(text, i, end)) elements.push_back(std::move(*element));
        i = skipJsonSpace(text, end);
        if (i < text.size() && text[i] == ',') {
          ++i;
          continue;
        }
        if (i < text.size() && text[i] == ']') {
          closed = true;
          ++i;
        }
        break;
      }
      out[key->get<std::string>()] = std::move(elements);
      if (!closed) return out;
    } else {
      const std::size_t end = endOfJsonValue(text, i);
      if (end == kCut) return out;
      const auto value = parseSlice(text, i, end);
      if (!value) return out;
      out[key->get<std::string>()] = *value;
      i = end;
    }
    i = skipJsonSpace(text, i);
    if (i >= text.size() || text[i] != ',') return out;
    ++i;
  }
}

}  // namespace lanternwick
