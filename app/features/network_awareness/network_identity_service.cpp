/*
 * Identifies the current network by running one PowerShell script and picking five values out of
 * the JSON it prints. identify runs the script and turns failures into the unknown identity;
 * parseWindows extracts the values, derives the link type with windowsMediaType and asks
 * NetworkIdentity for the fingerprint. Script and parser depend on each other: property names,
 * string values and compact output must match the pattern the parser searches for.
 */
#include "app/features/network_awareness/network_identity_service.h"

#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <utility>
#include <vector>

namespace lanternwick {
namespace {

// One line, single quotes only: the command line reaches powershell.exe as one argument, and its
// own parsing would strip embedded double quotes. Each step silences its errors so that a missing
// piece only empties its own property.
std::string buildWindowsScript() {
  // The order matters, as later statements use the variables set by earlier ones. Without any
  // profile the script returns before printing, which identify reports as unknown. T turns null
  // into '' so that each property is printed as a quoted string, and -Compress leaves no blank
  // after the colon; matchValue finds neither a null nor a spaced value.
  const std::array<const char*, 9> lines = {
      "$p = Get-NetConnectionProfile -ErrorAction SilentlyContinue | Where-Object { "
      "$_.IPv4Connectivity -eq 'Internet' -or $_.IPv6Connectivity -eq 'Internet' } | "
      "Select-Object -First 1",
      "if (-not $p) { $p = Get-NetConnectionProfile -ErrorAction SilentlyContinue | "
      "Select-Object -First 1 }",
      "if (-not $p) { return }",
      "$a = Get-NetAdapter -InterfaceIndex $p.InterfaceIndex -ErrorAction SilentlyContinue",
      "$r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | "
      "Sort-Object RouteMetric | Select-Object -First 1",
      "$ip = Get-NetIPAddress -InterfaceIndex $p.InterfaceIndex -AddressFamily IPv4 "
      "-ErrorAction SilentlyContinue | Select-Object -First 1",
      "$n = $null; if ($r) { $n = Get-NetNeighbor -IPAddress $r.NextHop "
      "-ErrorAction SilentlyContinue | Select-Object -First 1 }",
      "function T($v) { if ($null -eq $v) { '' } else { [string]$v } }",
      "[pscustomobject]@{ InterfaceAlias = (T $p.InterfaceAlias); "
      "MediaType = (T $a.PhysicalMediaType); Gateway = (T $r.NextHop); "
      "LocalAddress = (T $ip.IPAddress); GatewayMac = (T $n.LinkLayerAddress) } | "
      "ConvertTo-Json -Compress",
  };
  std::string script;
  for (const char* line : lines) {
    if (!script.empty()) script += "; ";
    script += line;
  }
  return script;
}

// The first `"key":"value"` of the raw output, value up to the next double quote.
std::optional<std::string> matchValue(std::string_view output, std::string_view key) {
  // The key's closing quote is part of the pattern, so searching for "Gateway" does not stop at
  // "GatewayMac".
  const std::string prefix = "\"" + std::string(key) + "\":\"";
  std::size_t from = 0;
  while (true) {
    const auto at = output.find(prefix, from);
    if (at == std::string_view::npos) return std::nullopt;
    const auto valueStart = at + prefix.size();
    const auto end = output.find('"', valueStart);
    if (end != std::string_view::npos) {
      return std::string(output.substr(valueStart, end - valueStart));
    }
    from = at + 1;
  }
}

}  // namespace

const std::string& NetworkIdentityService::windowsScript() {
  // Built once, on the first call; the returned reference stays valid afterwards.
  static const std::string script = buildWindowsScript();
  return script;
}

QCoro::Task<NetworkIdentity> NetworkIdentityService::identify(std::optional<std::int64_t> asn) {
  // Copied before the await, so the rest of the coroutine does not need this object; the runner
  // must outlive the task.
  DesktopCommandRunner* runner = runner_;
  try {
    std::vector<std::string> arguments{"-NoProfile", "-NonInteractive", "-Command",
                                       windowsScript()};
    const DesktopCommandResult result =
        co_await runner->run("powershell", std::move(arguments), kCommandTimeout);
    if (result.exitCode != 0 || text::trimmedView(result.stdoutText).empty())
      co_return NetworkIdentity::unknown();
    co_return parseWindows(result.stdoutText, asn);
  } catch (...) {
    // A missing tool, a time-out and anything else all mean: this network is not known.
    co_return NetworkIdentity::unknown();
  }
}

NetworkIdentity NetworkIdentityService::parseWindows(std::string_view output,
                                                     std::optional<std::int64_t> asn) {
  const auto alias = matchValue(output, "InterfaceAlias");
  const auto mediaType = matchValue(output, "MediaType");
  const auto gateway = matchValue(output, "Gateway");
  const auto localAddress = matchValue(output, "LocalAddress");
  const auto gatewayMac = matchValue(output, "GatewayMac");

  const NetworkInterfaceType type =
      windowsMediaType(mediaType.value_or(std::string()), alias.value_or(std::string()));
  std::string fingerprint = NetworkIdentity::fingerprintFrom(
      asn, gateway, gatewayMac, NetworkIdentity::subnetOf(localAddress), type);
  // When only the link type is known there is no fingerprint, and the type is dropped with it. For
  // example, media "802.3" with empty addresses and no `asn` gives the unknown identity.
  if (fingerprint.empty()) return NetworkIdentity::unknown();

  NetworkIdentity identity;
  identity.type = type;
  identity.fingerprint = std::move(fingerprint);
  if (alias && !alias->empty()) identity.interfaceName = alias;
  identity.localAddress = localAddress;
  identity.gateway = gateway;
  return identity;
}

NetworkInterfaceType NetworkIdentityService::windowsMediaType(std::string_view mediaType,
                                                              std::string_view interfaceAlias) {
  using T = NetworkInterfaceType;
  struct Rule {
    // True searches the media type, false the interface's name.
    bool onMedia;
    const char* needle;
    T type;
  };
  // The first matching rule wins, so the order decides. "wireless wan" must precede "wireless", or
  // a mobile adapter would be taken for Wi-Fi. Rules on the media type come before those on the
  // name, which a user can change. Needles must be lower case because both texts are lowered
  // before the search.
  static constexpr std::array<Rule, 13> rules = {{
      {true, "wwan", T::cellular},
      {true, "cellular", T::cellular},
      {true, "wireless wan", T::cellular},
      {true, "802.11", T::wifi},
      {true, "wireless", T::wifi},
      {true, "802.3", T::ethernet},
      {true, "ethernet", T::ethernet},
      {false, "wi-fi", T::wifi},
      {false, "wifi", T::wifi},
      {false, "wireless", T::wifi},
      {false, "ethernet", T::ethernet},
      {false, "cellular", T::cellular},
      {false, "mobile", T::cellular},
  }};
  const std::string media = text::asciiLower(mediaType);
  const std::string alias = text::asciiLower(interfaceAlias);
  // Media "Native 802.11" matches "802.11" and gives wifi whatever the name is. Media
  // "Unspecified" matches no media rule, so the name "Wi-Fi 2" decides through "wi-fi".
  for (const Rule& rule : rules) {
    const std::string& text = rule.onMedia ? media : alias;
    if (text.find(rule.needle) != std::string::npos) return rule.type;
  }
  return T::unknown;
}

}  // namespace lanternwick
