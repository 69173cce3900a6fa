#include "app/features/diagnostics/path_trace.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <map>

namespace lanternwick {

QCoro::Task<std::optional<std::vector<PathHop>>> PathTrace::discover(std::string target) {
  std::vector<DesktopCommandSpec> commands;
  try {
    commands = platform_.tracerouteCommands(target);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  for (auto& command : commands) {
    try {
      const auto result = co_await runner_.run(std::move(command), kTimeout);
      auto hops = parse(result.stdoutText);
      const bool anyAddress = std::any_of(hops.begin(), hops.end(),
                                          [](const PathHop& h) { return h.address.has_value(); });
      if (anyAddress) co_return hops;
    } catch (const std::exception&) {
      // A tool that cannot start, times out or fails is passed over.
    }
  }
  co_return std::nullopt;
}

std::vector<PathHop> PathTrace::parse(const std::string& output) {
  static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
  static const QRegularExpression hopLine(QStringLiteral("^\\s*(\\d{1,2})\\??:?\\s+(.*)$"));
  static const QRegularExpression address(
      QStringLiteral("(?:(?:\\d{1,3}\\.){3}\\d{1,3})|(?:[0-9a-fA-F]{0,4}:){2,7}[0-9a-fA-F]{0,4}"));
  // tracert's last line when a router refuses the way on: "  3  10.20.0.1  reports: Destination
  // net unreachable." (in the system's language). The address is the router of an earlier hop
  // reporting, not a router at this number, so the line is no hop.
  static const QRegularExpression report(QStringLiteral(
      "^(?:(?:\\d{1,3}\\.){3}\\d{1,3}|[0-9a-fA-F:]+:[0-9a-fA-F]*)\\s+[^\\s\\d]\\S*:(?:\\s|$)"));
  std::map<int, PathHop> hops;
  for (QString line : QString::fromStdString(output).split(lineBreak)) {
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    const auto match = hopLine.match(line);
    if (!match.hasMatch()) continue;
    const int ttl = match.captured(1).toInt();
    const QString rest = match.captured(2);
    if (ttl < 1 || ttl > 64 || rest.contains(QStringLiteral("[LOCALHOST]"))) continue;
    if (report.match(rest).hasMatch()) continue;
    PathHop hop{ttl, std::nullopt};
    const auto found = address.match(rest);
    if (found.hasMatch()) hop.address = found.captured(0).toStdString();
    auto it = hops.find(ttl);
    if (it == hops.end()) {
      hops.emplace(ttl, std::move(hop));
    } else if (!it->second.address && hop.address) {
      it->second = std::move(hop);
    }
  }
  std::vector<PathHop> result;
  result.reserve(hops.size());
  for (auto& [ttl, hop] : hops) result.push_back(std::move(hop));
  return result;
}

}  // namespace lanternwick
