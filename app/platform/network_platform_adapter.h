#pragma once

#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// The default route as the system reports it; never both none.
struct RouteDetails {
  std::optional<std::string> nextHop;
  std::optional<std::string> interfaceAlias;
};

struct PingRttSpec {
  DesktopCommandSpec command;
  std::function<std::vector<double>(const std::string& stdoutText)> parse;
};

struct DnsQuerySpec {
  DesktopCommandSpec command;
  std::function<bool(const std::string& stdoutText)> resolved;
  // A lookup the program makes itself instead of running a command (where the system has no
  // tool that asks a chosen resolver): whether the name resolved within the time-out. Never
  // throws for a lookup that fails.
  std::function<QCoro::Task<bool>(std::chrono::milliseconds timeout)> lookup;
};

// Builds the network commands of one operating system and reads their output. An adapter that
// cannot offer a check returns an empty list, or a command with an empty executable; callers
// then report the check as unsupported here. Targets are validated before a command is built
// (CommandTargetRejected).
class NetworkPlatformAdapter {
 public:
  virtual ~NetworkPlatformAdapter() = default;
  virtual std::string platformName() const = 0;
  virtual std::vector<DesktopCommandSpec> defaultRouteCommands() const = 0;
  virtual std::optional<RouteDetails> parseDefaultRoute(const std::string& output) const = 0;
  virtual std::vector<DesktopCommandSpec> tracerouteCommands(const std::string& target) const = 0;
  virtual DesktopCommandSpec pingNoFragment(const std::string& target, int payloadSize) const = 0;
  // Whether a ping's output shows an echo reply from the target (a line with a round trip),
  // not only an error a router sent back.
  virtual bool echoReplied(const std::string& output) const = 0;
  virtual PingRttSpec pingRttCommand(const std::string& target, int count) const = 0;
  virtual std::vector<DnsQuerySpec> dnsQueryCommands(const std::string& host,
                                                     const std::string& server) const = 0;
};

class WindowsNetworkPlatformAdapter final : public NetworkPlatformAdapter {
 public:
  std::string platformName() const override { return "Windows"; }
  std::vector<DesktopCommandSpec> defaultRouteCommands() const override;
  std::optional<RouteDetails> parseDefaultRoute(const std::string& output) const override;
  std::vector<DesktopCommandSpec> tracerouteCommands(const std::string& target) const override;
  DesktopCommandSpec pingNoFragment(const std::string& target, int payloadSize) const override;
  bool echoReplied(const std::string& output) const override;
  PingRttSpec pingRttCommand(const std::string& target, int count) const override;
  std::vector<DnsQuerySpec> dnsQueryCommands(const std::string& host,
                                             const std::string& server) const override;
};

namespace NetworkPlatformAdapters {
// The Windows adapter, shared. The component factory picks the adapter of the running system.
const NetworkPlatformAdapter& windows();
}  // namespace NetworkPlatformAdapters

// Parsers of the Windows tools' output; pure, never fail.
std::vector<double> parseWindowsPingRtts(const std::string& output);
bool nslookupResolved(const std::string& output);

}  // namespace lanternwick
