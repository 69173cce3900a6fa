/*
 * Builds the Windows network commands as argument lists and reads their text output; it runs none
 * of them itself. The route command's output goes to parseDefaultRoute, while the round-trip and
 * DNS specs carry their parser with them. Host, target and server names pass through
 * requireValidCommandTarget before they enter an argument list. The ping and nslookup parsers look
 * for markers and address shapes rather than for words that Windows translates.
 */
#include "app/platform/command_target.h"
#include "app/platform/network_platform_adapter.h"

#include <QRegularExpression>
#include <QString>

namespace lanternwick {
namespace {

std::optional<std::string> quotedValue(const std::string& output, const std::string& key) {
  // "Key":"value" exactly, as the compressed JSON writes it; the value is taken without
  // unescaping.
  const std::string needle = "\"" + key + "\":\"";
  const auto start = output.find(needle);
  if (start == std::string::npos) return std::nullopt;
  const auto valueStart = start + needle.size();
  const auto end = output.find('"', valueStart);
  if (end == std::string::npos) return std::nullopt;
  return output.substr(valueStart, end - valueStart);
}

}  // namespace

std::vector<DesktopCommandSpec> WindowsNetworkPlatformAdapter::defaultRouteCommands() const {
  return {{"powershell",
           {"-NoProfile", "-Command",
            "Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | "
            "Select-Object -First 1 NextHop,InterfaceAlias | ConvertTo-Json -Compress"}}};
}

std::optional<RouteDetails> WindowsNetworkPlatformAdapter::parseDefaultRoute(
    const std::string& output) const {
  // One of the two fields is enough for a route; empty output has neither and gives nullopt.
  RouteDetails route{quotedValue(output, "NextHop"), quotedValue(output, "InterfaceAlias")};
  if (!route.nextHop && !route.interfaceAlias) return std::nullopt;
  return route;
}

std::vector<DesktopCommandSpec> WindowsNetworkPlatformAdapter::tracerouteCommands(
    const std::string& target) const {
  return {{"tracert", {"-d", "-h", "15", "-w", "1000", requireValidCommandTarget(target)}}};
}

DesktopCommandSpec WindowsNetworkPlatformAdapter::pingNoFragment(const std::string& target,
                                                                 int payloadSize) const {
  // -f forbids fragmentation and -l counts only the ICMP data. Over IPv4 the headers add 28 bytes,
  // so a payload of 1472 tests a 1500-byte packet.
  return {"ping",
          {"-f", "-l", std::to_string(payloadSize), "-n", "1", "-w", "2000",
           requireValidCommandTarget(target)}};
}

PingRttSpec WindowsNetworkPlatformAdapter::pingRttCommand(const std::string& target,
                                                          int count) const {
  return {{"ping", {"-n", std::to_string(count), "-w", "1500", requireValidCommandTarget(target)}},
          parseWindowsPingRtts};
}

std::vector<DnsQuerySpec> WindowsNetworkPlatformAdapter::dnsQueryCommands(
    const std::string& host, const std::string& server) const {
  // nslookup takes its arguments by position, the host first and then the server. Without a server
  // it asks the system's default one.
  std::vector<std::string> arguments{requireValidCommandTarget(host)};
  if (!server.empty()) arguments.push_back(requireValidCommandTarget(server));
  return {{{"nslookup", std::move(arguments)}, nslookupResolved, {}}};
}

bool WindowsNetworkPlatformAdapter::echoReplied(const std::string& output) const {
  // A router's "unreachable" answer carries no TTL= and so does not count as a reply.
  return !parseWindowsPingRtts(output).empty();
}

const NetworkPlatformAdapter& NetworkPlatformAdapters::windows() {
  static const WindowsNetworkPlatformAdapter adapter;
  return adapter;
}

std::vector<double> parseWindowsPingRtts(const std::string& output) {
  static const QRegularExpression rtt(
      QStringLiteral("[=<]\\s?(\\d+(?:[.,]\\d+)?)\\s?(?:ms|\u043C\u0441)"));
  std::vector<double> rtts;
  const auto lines = QString::fromStdString(output).split(QLatin1Char('\n'));
  for (const auto& line : lines) {
    // Keeps only reply lines. The closing statistics also hold text such as "Minimum = 14ms",
    // which the pattern would match and count as one more reply.
    if (!line.contains(QStringLiteral("TTL="))) continue;
    const auto match = rtt.match(line);
    if (!match.hasMatch()) continue;
    QString number = match.captured(1);
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    double value = number.toDouble(&ok);
    if (!ok) continue;
    // "time<1ms" is a reply below one millisecond: read as 1.
    if (match.captured(0).startsWith(QLatin1Char('<')) && value <= 1.0) value = 1.0;
    rtts.push_back(value);
  }
  return rtts;
}

bool nslookupResolved(const std::string& output) {
  static const QRegularExpression blankLine(QStringLiteral("\\n\\s*\\n"));
  static const QRegularExpression ipv4(QStringLiteral("\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b"));
  static const QRegularExpression ipv6(
      QStringLiteral("\\b[0-9a-fA-F]{0,4}(?::[0-9a-fA-F]{0,4}){2,7}\\b"));
  static const QRegularExpression hexDigit(QStringLiteral("[0-9a-fA-F]"));
  QString text = QString::fromStdString(output);
  text.remove(QLatin1Char('\r'));
  QStringList blocks;
  for (const auto& block : text.split(blankLine)) {
    if (!block.trimmed().isEmpty()) blocks.append(block);
  }
  // The first block names the DNS server that was asked. Its address must not count as an answer,
  // so the search needs a second block and starts there.
  if (blocks.size() < 2) return false;
  for (qsizetype i = 1; i < blocks.size(); ++i) {
    const auto& block = blocks[i];
    if (block.contains(QStringLiteral("***"))) continue;
    if (ipv4.match(block).hasMatch()) return true;
    auto it = ipv6.globalMatch(block);
    while (it.hasNext()) {
      // The groups of the pattern may be empty, so "x::y" matches with the colons alone; a hex
      // digit is required to count it as an address.
      if (it.next().captured(0).contains(hexDigit)) return true;
    }
  }
  return false;
}

}  // namespace lanternwick
