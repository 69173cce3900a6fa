#include "app/core/json_salvage.h"

#include <cstddef>
#include <utility>

namespace lanternwick {
namespace {

constexpr std::size_t kCut = std::string::npos;

bool jsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipJsonSpace(const std::string& s, std::size_t i) {
  while (i < s.size() && jsonSpace(s[i])) ++i;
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
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !jsonSpace(s[i])) ++i;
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

bool validSlice(const std::string& s, std::size_t from, std::size_t to) {
  return Json::accept(s.begin() + std::ptrdiff_t(from), s.begin() + std::ptrdiff_t(to));
}

struct Span {
  std::size_t from = 0;
  std::size_t to = 0;
};

// Whether the quote at i is escaped: an odd run of backslashes before it.
bool escapedAt(const std::string& s, std::size_t i) {
  std::size_t slashes = 0;
  while (i > slashes && s[i - 1 - slashes] == '\\') ++slashes;
  return slashes % 2 == 1;
}

// The parts of the container whose closing bracket is at `close`, walked backwards from it: the
// end of a file that is whole is read even when a byte before it is not (a changed quote turns
// every string after it inside out for a forward walk, never for this one). Parts come last
// first; the walk stops at the container's opening bracket or at `low`, and the part that reaches
// `low` is not among them: its end is `openEnd`.
struct BackwardParts {
  std::vector<Span> parts;
  std::size_t openEnd = kCut;
};

BackwardParts partsBackward(const std::string& s, std::size_t close, std::size_t low) {
  BackwardParts out;
  auto push = [&](std::size_t from, std::size_t to) {
    from = skipJsonSpace(s, from);
    while (to > from && jsonSpace(s[to - 1])) --to;
    if (to > from) out.parts.push_back({from, to});
  };
  std::size_t depth = 0;
  std::size_t partEnd = close;
  bool inString = false;
  for (std::size_t i = close; i > low;) {
    --i;
    const char c = s[i];
    if (inString) {
      if (c == '"' && !escapedAt(s, i)) inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '}' || c == ']') {
      ++depth;
    } else if (c == '{' || c == '[') {
      if (depth == 0) {
        push(i + 1, partEnd);
        return out;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      push(i + 1, partEnd);
      partEnd = i;
    }
  }
  std::size_t to = partEnd;
  while (to > low && jsonSpace(s[to - 1])) --to;
  out.openEnd = to;
  return out;
}

// One member of the object being read, where its text starts.
struct Member {
  std::size_t at = 0;
  std::string key;
  Json value;
  bool isList = false;  // the list member: its elements went to the slices
};

// The elements of a list that is whole (the text from '[' at `open`), as slices.
void sliceWholeList(const std::string& s, std::size_t open, std::vector<std::string_view>& slices) {
  std::size_t i = open + 1;
  for (;;) {
    i = skipJsonSpace(s, i);
    if (i >= s.size() || s[i] == ']') return;
    const std::size_t end = endOfJsonValue(s, i);
    if (end == kCut) return;
    slices.emplace_back(s.data() + i, end - i);
    i = skipJsonSpace(s, end);
    if (i >= s.size() || s[i] != ',') return;
    ++i;
  }
}

// `"key": value` as one part of an object; false when it is not one.
bool memberOf(const std::string& s, Span part, std::string& key, std::size_t& valueAt) {
  if (s[part.from] != '"') return false;
  const std::size_t keyEnd = endOfJsonString(s, part.from);
  if (keyEnd == kCut || keyEnd > part.to) return false;
  const auto parsed = parseSlice(s, part.from, keyEnd);
  if (!parsed || !parsed->is_string()) return false;
  const std::size_t colon = skipJsonSpace(s, keyEnd);
  if (colon >= part.to || s[colon] != ':') return false;
  valueAt = skipJsonSpace(s, colon + 1);
  if (valueAt >= part.to) return false;
  key = parsed->get<std::string>();
  return true;
}

// Reads the object's members into `out`; the elements of the array member `listKey` (when
// `slices` is given) go to `slices` unparsed. False when the text does not start as an object.
//
// The walk goes forward and passes over a member or element that does not parse (a bad byte, a
// NaN, a number out of range, text that is not UTF-8). When something did not parse and the
// object's end is whole, what follows the first fault is read again backwards from the end, so
// that a fault that misleads the forward walk (a changed quote) costs only the member or element
// that holds it.
bool scanJsonObject(const std::string& text, const std::string* listKey, Json& out,
                    std::vector<std::string_view>* slices, bool* listFound, bool* wholeOut,
                    std::size_t* unreadableOut) {
  std::size_t i = skipJsonSpace(text, 0);
  if (text.compare(i, 3, "\xEF\xBB\xBF") == 0) i = skipJsonSpace(text, i + 3);
  if (i >= text.size() || text[i] != '{') return false;
  const bool whole = Json::accept(text);
  if (wholeOut) *wholeOut = whole;
  ++i;

  std::vector<Member> members;
  std::vector<std::string_view> found;
  bool listSeen = false;
  std::size_t firstFault = kCut;  // where the first member or element that did not parse starts
  bool faultInList = false;
  std::size_t unreadable = 0;  // elements of the list left out
  auto fault = [&](std::size_t at, bool inList) {
    if (firstFault == kCut) {
      firstFault = at;
      faultInList = inList;
    }
  };

  for (;;) {
    i = skipJsonSpace(text, i);
    if (i >= text.size() || text[i] == '}') break;
    const std::size_t memberAt = i;
    if (text[i] != '"') {
      fault(memberAt, false);
      break;
    }
    const std::size_t keyEnd = endOfJsonString(text, i);
    if (keyEnd == kCut) break;
    const auto key = parseSlice(text, i, keyEnd);
    i = skipJsonSpace(text, keyEnd);
    if (i >= text.size()) break;
    if (text[i] != ':') {
      fault(memberAt, false);
      break;
    }
    i = skipJsonSpace(text, i + 1);
    if (i >= text.size()) break;
    const bool keyReadable = key && key->is_string();
    if (!keyReadable) fault(memberAt, false);

    const bool isList =
        slices && listKey && keyReadable && key->get<std::string>() == *listKey && text[i] == '[';
    if (text[i] == '[') {
      if (isList) listSeen = true;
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
        if (end == kCut) {
          if (isList) fault(i, true);
          break;
        }
        if (isList) {
          // A text that is whole needs no check of its slices: their reader parses them.
          if (whole || validSlice(text, i, end)) {
            found.emplace_back(text.data() + i, end - i);
          } else {
            fault(i, true);
            ++unreadable;
          }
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
        } else if (isList && i < text.size()) {
          fault(i, true);
        }
        break;
      }
      if (keyReadable) {
        members.push_back({memberAt, key->get<std::string>(), std::move(elements), isList});
      }
      if (!closed) break;
    } else {
      const std::size_t end = endOfJsonValue(text, i);
      if (end == kCut) break;
      if (keyReadable) {
        if (auto value = parseSlice(text, i, end)) {
          members.push_back({memberAt, key->get<std::string>(), std::move(*value), false});
        } else {
          fault(memberAt, false);
        }
      }
      i = end;
    }
    i = skipJsonSpace(text, i);
    if (i >= text.size()) break;
    if (text[i] == '}') break;
    if (text[i] != ',') {
      fault(i, false);
      break;
    }
    ++i;
  }

  // Read again from the end what follows the first fault, when the end is there to read from.
  std::size_t close = text.size();
  while (close > 0 && jsonSpace(text[close - 1])) --close;
  const bool endWhole = close > 0 && text[close - 1] == '}';
  std::vector<Member> after;
  std::vector<std::string_view> afterSlices;
  bool backwards = false;
  if (firstFault != kCut && endWhole) {
    backwards = true;
    const auto parts = partsBackward(text, close - 1, firstFault);
    std::size_t faultyEnd = parts.openEnd;
    for (const auto& part : parts.parts) {
      std::string key;
      std::size_t valueAt = 0;
      if (!memberOf(text, part, key, valueAt) || !validSlice(text, valueAt, part.to)) {
        faultyEnd = part.to;
        break;
      }
      const bool isList = slices && listKey && key == *listKey && text[valueAt] == '[';
      if (isList) {
        listSeen = true;
        std::vector<std::string_view> whole;
        sliceWholeList(text, valueAt, whole);
        afterSlices.insert(afterSlices.begin(), whole.begin(), whole.end());
        after.insert(after.begin(), Member{part.from, key, Json::array(), true});
      } else if (auto value = parseSlice(text, valueAt, part.to)) {
        after.insert(after.begin(), Member{part.from, key, std::move(*value), false});
      }
    }
    // The member that holds the fault: when it is the list, its elements after the fault.
    if (faultInList && faultyEnd != kCut && faultyEnd > firstFault && text[faultyEnd - 1] == ']') {
      const auto elements = partsBackward(text, faultyEnd - 1, firstFault);
      std::vector<std::string_view> lastFirst;
      for (const auto& element : elements.parts) {
        if (!validSlice(text, element.from, element.to)) break;
        lastFirst.emplace_back(text.data() + element.from, element.to - element.from);
      }
      afterSlices.insert(afterSlices.end(), lastFirst.rbegin(), lastFirst.rend());
    }
  }

  for (auto& member : members) {
    if (backwards && member.at >= firstFault && !(faultInList && member.isList)) continue;
    if (!member.isList) out[member.key] = std::move(member.value);
  }
  for (auto& member : after) {
    if (!member.isList) out[member.key] = std::move(member.value);
  }
  if (slices) {
    for (const auto slice : found) {
      if (backwards && std::size_t(slice.data() - text.data()) >= firstFault) continue;
      slices->push_back(slice);
    }
    slices->insert(slices->end(), afterSlices.begin(), afterSlices.end());
  }
  if (listFound) *listFound = listSeen;
  if (unreadableOut) *unreadableOut = backwards && faultInList ? 1 : unreadable;
  return true;
}

}  // namespace

std::optional<Json> salvageJsonObject(const std::string& text) {
  Json out = Json::object();
  if (!scanJsonObject(text, nullptr, out, nullptr, nullptr, nullptr, nullptr)) return std::nullopt;
  return out;
}

std::optional<SalvagedJsonList> salvageJsonList(const std::string& text) {
  std::size_t i = skipJsonSpace(text, 0);
  if (text.compare(i, 3, "\xEF\xBB\xBF") == 0) i = skipJsonSpace(text, i + 3);
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  // The list is read as the one member of an object, so that the object walk does the work; a
  // list whose end is there gets the object's end too, so that it can be read from its end.
  std::size_t close = text.size();
  while (close > i && jsonSpace(text[close - 1])) --close;
  std::string wrapped = "{\"l\":" + text.substr(i);
  if (text[close - 1] == ']') wrapped += '}';
  const auto scanned = scanJsonObjectWithList(wrapped, "l");
  if (!scanned || !scanned->listFound) return std::nullopt;
  SalvagedJsonList out;
  out.unreadable = scanned->unreadable;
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
  if (!scanJsonObject(text, &listKey, out.members, &out.list, &out.listFound, &out.whole,
                      &out.unreadable)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace lanternwick
