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

// Reads the object's members into `out`; the elements of the array member `listKey` (when
// `slices` is given) go to `slices` unparsed. False when the text does not start as an object.
bool scanJsonObject(const std::string& text, const std::string* listKey, Json& out,
                    std::vector<std::string_view>* slices, bool* listFound) {
  std::size_t i = skipJsonSpace(text, 0);
  if (text.compare(i, 3, "\xEF\xBB\xBF") == 0) i = skipJsonSpace(text, i + 3);
  if (i >= text.size() || text[i] != '{') return false;
  ++i;
  for (;;) {
    i = skipJsonSpace(text, i);
    if (i >= text.size() || text[i] != '"') return true;
    const std::size_t keyEnd = endOfJsonString(text, i);
    if (keyEnd == kCut) return true;
    const auto key = parseSlice(text, i, keyEnd);
    if (!key || !key->is_string()) return true;
    i = skipJsonSpace(text, keyEnd);
    if (i >= text.size() || text[i] != ':') return true;
    i = skipJsonSpace(text, i + 1);
    if (i >= text.size()) return true;

    const bool isList = slices && listKey && key->get<std::string>() == *listKey;
    if (isList && text[i] == '[') *listFound = true;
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
        if (isList) {
          slices->emplace_back(text.data() + i, end - i);
        } else if (auto element = parseSlice(text, i, end)) {
          elements.push_back(std::move(*element));
        }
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
      if (!isList) out[key->get<std::string>()] = std::move(elements);
      if (!closed) return true;
    } else {
      const std::size_t end = endOfJsonValue(text, i);
      if (end == kCut) return true;
      const auto value = parseSlice(text, i, end);
      if (!value) return true;
      out[key->get<std::string>()] = *value;
      i = end;
    }
    i = skipJsonSpace(text, i);
    if (i >= text.size() || text[i] != ',') return true;
    ++i;
  }
}

}  // namespace

std::optional<Json> salvageJsonObject(const std::string& text) {
  Json out = Json::object();
  if (!scanJsonObject(text, nullptr, out, nullptr, nullptr)) return std::nullopt;
  return out;
}

std::optional<SalvagedJsonList> salvageJsonList(const std::string& text) {
  std::size_t i = skipJsonSpace(text, 0);
  if (text.compare(i, 3, "\xEF\xBB\xBF") == 0) i = skipJsonSpace(text, i + 3);
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  // The list is read as the one member of an object, so that the object walk does the work.
  const std::string wrapped = "{\"l\":" + text.substr(i);
  const auto scanned = scanJsonObjectWithList(wrapped, "l");
  if (!scanned || !scanned->listFound) return std::nullopt;
  SalvagedJsonList out;
  for (const auto slice : scanned->list) {
    if (auto element = parseJsonTolerant(std::string(slice))) {
      out.elements.push_back(std::move(*element));
    } else {
      ++out.unreadable;
    }
  }
  return out;
}

std::optional<JsonObjectWithList> scanJsonObjectWithList(const std::string& text,
                                                         const std::string& listKey) {
  JsonObjectWithList out;
  if (!scanJsonObject(text, &listKey, out.members, &out.list, &out.listFound)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace lanternwick
