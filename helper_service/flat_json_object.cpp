/*
 * Reads a line of flat JSON into a map, hands out typed values, and escapes text for replies.
 * parse walks the line with one position, which the reading helpers move past what they consume,
 * and gives up at the first thing that does not fit. The getters do not convert between kinds, so
 * a number sent as text counts as absent. A failed parse can leave the members read before the
 * fault in the map, so the getters are meaningful only after parse returned true.
 */
#include "helper_service/flat_json_object.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace lanternwick {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skipSpace(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && isSpace(line[pos])) ++pos;
}

// Encodes a value of at most 0xFFFF in one to three bytes: 0xE9 becomes C3 A9, and 0x20AC becomes
// E2 82 AC.
void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | ((cp >> 12) & 0x0F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// strtod in the "C" locale whatever the process locale is: the number grammar is JSON's.
bool readNumber(std::string_view line, std::size_t& pos, double& out) {
  // The copy supplies the terminating null that strtod needs and a string_view does not promise.
  std::string text(line.substr(pos));
  const char* begin = text.c_str();
  char* end = nullptr;
#if defined(_WIN32)
  // Created on the first call and kept for the life of the process. Initialisation of a
  // function-local static is thread-safe, which matters because several connections parse at once.
  static _locale_t c = _create_locale(LC_NUMERIC, "C");
  out = _strtod_l(begin, &end, c);
#else
  static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  out = strtod_l(begin, &end, c);
#endif
  if (end == begin) return false;
  pos += static_cast<std::size_t>(end - begin);
  return true;
}

// The range is tested before the cast because converting a double that does not fit is undefined
// behaviour. The upper limit is written as minus the minimum, since the largest 64-bit value has
// no exact double. For 32 bits, 2147483647.5 is cut to 2147483647 and passes, while 2147483648
// gives the minimum.
template <typename Int>
Int truncated(double value) {
  if (!std::isfinite(value)) return std::numeric_limits<Int>::min();
  const double t = std::trunc(value);
  // The upper bound is exclusive: 2^63 itself does not fit.
  if (t < static_cast<double>(std::numeric_limits<Int>::min()) ||
      t >= -static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  return static_cast<Int>(t);
}

}  // namespace

// Expects `pos` on the opening quote and leaves it just behind the closing one. Bytes outside
// escapes are copied unchanged, so UTF-8 passes through. After false, `out` may hold part of the
// text.
bool FlatJsonObject::readString(std::string_view line, std::size_t& pos, std::string& out) const {
  out.clear();
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= line.size()) return false;
    const char e = line[pos++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // `pos` is at most the line's size here, so the unsigned subtraction cannot wrap.
        if (line.size() - pos < 4) return false;
        const std::string hex(line.substr(pos, 4));
        pos += 4;
        appendUtf8(out, std::strtoul(hex.c_str(), nullptr, 16));
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool FlatJsonObject::parse(std::string_view line) {
  members_.clear();
  std::size_t pos = 0;
  skipSpace(line, pos);
  if (pos >= line.size() || line[pos] != '{') return false;
  ++pos;
  skipSpace(line, pos);
  if (pos >= line.size()) return false;
  // The empty object is settled here, so the loop can demand a key after each comma: {"a":1,} is
  // refused.
  if (line[pos] == '}') return true;
  for (;;) {
    skipSpace(line, pos);
    std::string key;
    if (!readString(line, pos, key)) return false;
    skipSpace(line, pos);
    if (pos >= line.size() || line[pos] != ':') return false;
    ++pos;
    skipSpace(line, pos);
    if (pos >= line.size()) return false;
    Value value;
    const std::string_view rest = line.substr(pos);
    if (line[pos] == '"') {
      value.kind = Kind::text;
      if (!readString(line, pos, value.text)) return false;
    } else if (rest.substr(0, 4) == "true") {
      value.kind = Kind::boolean;
      value.boolean = true;
      pos += 4;
    } else if (rest.substr(0, 5) == "false") {
      value.kind = Kind::boolean;
      pos += 5;
    } else if (rest.substr(0, 4) == "null") {
      // The kind stays null, so find sees the key but the getters treat it as absent.
      pos += 4;
    } else if (line[pos] == '-' || (line[pos] >= '0' && line[pos] <= '9')) {
      // Only a digit or a minus leads here, which keeps out forms strtod would accept, such as
      // "+1", ".5" and "nan".
      value.kind = Kind::number;
      if (!readNumber(line, pos, value.number)) return false;
    } else {
      return false;
    }
    // A repeated key overwrites the earlier value: {"a":1,"a":2} holds 2.
    members_[key] = std::move(value);
    skipSpace(line, pos);
    if (pos >= line.size()) return false;
    if (line[pos] == '}') return true;
    if (line[pos] != ',') return false;
    ++pos;
  }
}

const FlatJsonObject::Value* FlatJsonObject::find(const std::string& key) const {
  const auto it = members_.find(key);
  return it == members_.end() ? nullptr : &it->second;
}

std::string FlatJsonObject::getString(const std::string& key) const {
  const Value* v = find(key);
  return v && v->kind == Kind::text ? v->text : std::string();
}

std::int32_t FlatJsonObject::getInt(const std::string& key, std::int32_t fallback) const {
  const Value* v = find(key);
  return v && v->kind == Kind::number ? truncated<std::int32_t>(v->number) : fallback;
}

std::int64_t FlatJsonObject::getInt64(const std::string& key, std::int64_t fallback) const {
  const Value* v = find(key);
  return v && v->kind == Kind::number ? truncated<std::int64_t>(v->number) : fallback;
}

bool FlatJsonObject::getBool(const std::string& key, bool& out) const {
  const Value* v = find(key);
  // `out` keeps the caller's value when the key is absent or of another kind.
  if (!v || v->kind != Kind::boolean) return false;
  out = v->boolean;
  return true;
}

std::string jsonEscape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the `< 32` test;
    // as unsigned they pass through unchanged.
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case 9:
        out += "\\t";
        break;
      case 10:
        out += "\\n";
        break;
      case 13:
        out += "\\r";
        break;
      case 34:
        out += "\\\"";
        break;
      case 92:
        out += "\\\\";
        break;
      default:
        if (b < 32) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", b);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace lanternwick
