/*
 * Checks macOS service names and resolver addresses, writes and parses the keys that name a fix,
 * builds the command that sets DNS servers, and reads what networksetup and ping print. The
 * functions share no changing state. Parsers pass over lines they do not recognise and answer with
 * an empty result or "MISSING", whereas the command builder throws UnsafeMacosValue, since its
 * result is meant to be run. The reordering of services works on names and latencies gathered
 * beforehand.
 */
#include "app/features/system_settings/macos_fix_models.h"

#include "app/core/text.h"
#include "app/core/tolerant_json_reader.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>

namespace lanternwick {
namespace {

// Splits at line feeds and drops one carriage return before each. Empty lines inside the text are
// kept; an empty last piece is not.
std::vector<std::string> macLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char ch : text) {
    if (ch == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool macIsDigit(char ch) {
  return ch >= '0' && ch <= '9';
}

// One IPv4 part: 0-9, 10-99, 100-255, no leading zero.
bool macIsOctet(const std::string& part) {
  if (part.empty() || part.size() > 3) return false;
  if (!std::all_of(part.begin(), part.end(), macIsDigit)) return false;
  if (part.size() > 1 && part[0] == '0') return false;
  // One to three digits are left here, so stoi can neither fail nor overflow: "255" passes, "256"
  // does not.
  return std::stoi(part) <= 255;
}

// Percent-encodes as a URI component: letters, digits and -_.!~*'() stay.
std::string macUriEncoded(const std::string& text) {
  static const std::string kept = "-_.!~*'()";
  std::string out;
  // Read as unsigned so that a byte above 127 prints as two hex digits, as in "%C3"; the buffer
  // holds exactly that and the terminator.
  for (unsigned char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || macIsDigit(static_cast<char>(ch)) ||
        kept.find(static_cast<char>(ch)) != std::string::npos) {
      out += static_cast<char>(ch);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", ch);
      out += buffer;
    }
  }
  return out;
}

int macHexValue(char ch) {
  if (macIsDigit(ch)) return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Undoes macUriEncoded: "%20" gives 2 * 16 + 0 = 32, a space. A percent sign without two hex
// digits after it rejects the whole text.
std::optional<std::string> macUriDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? macHexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? macHexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::string_view macosFixKindName(MacosFixKind kind) {
  return kind == MacosFixKind::connection ? "connection" : "dns";
}

std::optional<MacosFixKind> macosFixKindByName(std::string_view name) {
  if (name == "connection") return MacosFixKind::connection;
  if (name == "dns") return MacosFixKind::dns;
  return std::nullopt;
}

bool isValidMacosServiceName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  auto plain = [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
  };
  // A leading letter or digit keeps a name from being taken for a command option.
  if (!plain(name[0])) return false;
  static const std::string extra = " ()/._-";
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char ch) { return plain(ch) || extra.find(ch) != std::string::npos; });
}

bool isValidMacosResolver(const std::string& address) {
  // A colon selects the IPv6 test: hex digits and colons only, so a zone suffix such as "%en0" or
  // an embedded dotted part is refused.
  if (address.find(':') != std::string::npos) {
    if (address.size() < 2 || address.size() > 45) return false;
    return std::all_of(address.begin(), address.end(),
                       [](char ch) { return ch == ':' || macHexValue(ch) >= 0; });
  }
  std::vector<std::string> parts{""};
  for (char ch : address) {
    if (ch == '.') {
      parts.emplace_back();
    } else {
      parts.back() += ch;
    }
  }
  return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), macIsOctet);
}

std::string macosFixKey(MacosFixKind kind, const std::string& location,
                        const std::string& service) {
  // Encoding turns a colon inside a name into "%3A", so the key splits at its own colons into
  // exactly four parts. Location "Home Office" and service "Wi-Fi" give
  // "mac-fix:dns:Home%20Office:Wi-Fi" for the dns kind.
  return "mac-fix:" + std::string(macosFixKindName(kind)) + ":" + macUriEncoded(location) + ":" +
         macUriEncoded(service);
}

std::string MacosFixReview::key() const {
  return macosFixKey(kind, location, service);
}

std::optional<MacosFixKeyParts> parseMacosFixKey(const std::string& key) {
  std::vector<std::string> parts{""};
  for (char ch : key) {
    if (ch == ':') {
      parts.emplace_back();
    } else {
      parts.back() += ch;
    }
  }
  if (parts.size() != 4 || parts[0] != "mac-fix") return std::nullopt;
  const auto kind = macosFixKindByName(parts[1]);
  auto location = macUriDecoded(parts[2]);
  auto service = macUriDecoded(parts[3]);
  if (!kind || !location || !service) return std::nullopt;
  return MacosFixKeyParts{*kind, std::move(*location), std::move(*service)};
}

MacosProcessSpec macosDnsServersCommand(const std::string& service, const std::string& value) {
  const std::string id = "macos-dns-servers";
  std::vector<std::string> servers;
  const bool clear = value == "MISSING";
  if (clear) {
    // "Empty" is the word networksetup takes to remove the servers set by hand.
    servers.push_back("Empty");
  } else {
    std::string part;
    // The added blank ends the last address, so the same branch pushes it; repeated blanks push
    // nothing.
    for (char ch : value + " ") {
      if (ch == ' ') {
        if (!part.empty()) servers.push_back(part);
        part.clear();
      } else {
        part += ch;
      }
    }
    if (servers.empty()) throw UnsafeMacosValue(id);
  }
  if (!isValidMacosServiceName(service)) throw UnsafeMacosValue(id);
  // One bad address refuses the whole list, so a value is not applied in part. "Empty" is exempt
  // because it is no address.
  if (!clear && !std::all_of(servers.begin(), servers.end(), isValidMacosResolver))
    throw UnsafeMacosValue(id);
  MacosProcessSpec spec{kMacosNetworkSetup, {"-setdnsservers", service}, true};
  spec.arguments.insert(spec.arguments.end(), servers.begin(), servers.end());
  return spec;
}

std::string parseMacosDnsServers(const std::string& output) {
  const std::string trimmed = text::trimmed(output, text::kBlanksAndLineEnds);
  if (trimmed.empty() || trimmed.find("aren't any") != std::string::npos) return "MISSING";
  std::string joined;
  for (const auto& line : macLines(trimmed)) {
    const std::string address = text::trimmed(line, text::kBlanksAndLineEnds);
    if (!isValidMacosResolver(address)) continue;
    if (!joined.empty()) joined += " ";
    joined += address;
  }
  // An empty text would be refused by macosDnsServersCommand, so a list without a valid address
  // becomes "MISSING".
  return joined.empty() ? "MISSING" : joined;
}

std::vector<std::string> parseMacosServiceNames(const std::string& output) {
  // Matches "(1) Wi-Fi" and the "(*)" mark of a disabled service, but not the "(Hardware Port:
  // ...)" lines between them.
  static const std::regex line(R"(^\((?:\d+|\*)\) (.+)$)");
  std::vector<std::string> names;
  for (const auto& text : macLines(output)) {
    std::smatch match;
    if (!std::regex_match(text, match, line)) continue;
    std::string name = text::trimmed(match[1].str(), text::kBlanksAndLineEnds);
    if (!name.empty() && name[0] == '*')
      name = text::trimmed(name.substr(1), text::kBlanksAndLineEnds);
    names.push_back(name);
  }
  return names;
}

std::map<std::string, std::string> parseMacosServiceDevices(const std::string& output) {
  static const std::regex serviceLine(R"(^\(\d+\)\s+(.*)$)");
  static const std::regex portLine(R"(^\(Hardware Port:\s*(.*?),\s*Device:\s*([A-Za-z0-9]+)\)$)");
  std::map<std::string, std::string> devices;
  // The name from a numbered line, held for the port line after it: "(1) Office" and then
  // "(Hardware Port: Wi-Fi, Device: en0)" map "en0" to "Office".
  std::optional<std::string> held;
  for (const auto& raw : macLines(output)) {
    const std::string text = text::trimmed(raw, text::kBlanksAndLineEnds);
    if (text.empty()) continue;
    std::smatch match;
    if (std::regex_match(text, match, serviceLine)) {
      held = text::trimmed(match[1].str(), text::kBlanksAndLineEnds);
      continue;
    }
    if (std::regex_match(text, match, portLine)) {
      const std::string device = match[2].str();
      // The first service listed for a device wins. Without a held name the hardware port's name
      // is used.
      if (!devices.count(device))
        devices[device] = held.value_or(text::trimmed(match[1].str(), text::kBlanksAndLineEnds));
    }
    held.reset();
  }
  return devices;
}

std::optional<double> parseMacosPingAverage(const std::string& output) {
  static const std::regex received(R"((\d+) packets received)");
  // ping prints minimum, average, maximum and deviation, so the group takes the second number: "=
  // 1.5/2.5/4.0/0.6" gives 2.5.
  static const std::regex average(R"(= [\d.]+/([\d.]+)/)");
  std::smatch match;
  if (!std::regex_search(output, match, received)) return std::nullopt;
  try {
    // The count must be read before the next search, which overwrites match. One too large for an
    // int makes stoi throw, which also gives none.
    if (std::stoi(match[1].str()) < 4) return std::nullopt;
    if (!std::regex_search(output, match, average)) return std::nullopt;
    return std::stod(match[1].str());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> macosConnectionProposal(
    const std::vector<std::string>& order, const std::vector<MacosLinkSample>& sorted,
    const std::string& inUseDevice) {
  if (sorted.empty()) return std::nullopt;
  const auto inUse = std::find_if(sorted.begin(), sorted.end(), [&](const MacosLinkSample& s) {
    return s.device == inUseDevice;
  });
  if (inUse == sorted.end()) return std::nullopt;
  // The samples must come sorted from the lowest latency up, as the first is taken for the best.
  const MacosLinkSample& best = sorted.front();
  // With 20 ms in use and 12 ms best the gain of 8 is enough. When the link in use is itself the
  // best, the gain is 0 and nothing is proposed.
  if (inUse->latencyMs - best.latencyMs < 5.0) return std::nullopt;
  const auto inUsePlace = std::find(order.begin(), order.end(), inUse->service);
  const auto bestPlace = std::find(order.begin(), order.end(), best.service);
  if (inUsePlace == order.end() || bestPlace == order.end() || bestPlace <= inUsePlace)
    return std::nullopt;
  std::vector<std::string> proposal = order;
  const auto from = static_cast<std::size_t>(bestPlace - order.begin());
  const auto to = static_cast<std::size_t>(inUsePlace - order.begin());
  // With order A, B, C, where A is in use and C is best, from is 2 and to is 0, giving C, A, B.
  // Because from is the larger index, the erase does not shift to.
  const std::string moved = proposal[from];
  proposal.erase(proposal.begin() + static_cast<std::ptrdiff_t>(from));
  proposal.insert(proposal.begin() + static_cast<std::ptrdiff_t>(to), moved);
  return proposal;
}

std::string macosJsonList(const std::vector<std::string>& names) {
  return Json(names).dump();
}

std::optional<std::vector<std::string>> macosJsonListOf(const std::string& text) {
  // Text without a parsed value becomes null and fails the array test. "[]" gives an empty list,
  // which is distinct from none.
  const Json parsed = parseJsonTolerant(text).value_or(Json());
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& item : parsed) {
    if (!item.is_string()) return std::nullopt;
    names.push_back(item.get<std::string>());
  }
  return names;
}

}  // namespace lanternwick
