#pragma once

#include "app/features/network_awareness/network_identity.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// Tells which network the computer is on: one PowerShell read of the connection profile, its
// adapter, the default route, the local IPv4 address and the gateway's MAC address. Holds no
// state; calls may overlap.
class NetworkIdentityService {
 public:
  static constexpr std::chrono::seconds kCommandTimeout{10};

  explicit NetworkIdentityService(DesktopCommandRunner& runner) : runner_(&runner) {}

  // Never fails: a missing tool, a failed or silent command, or anything unreadable gives the
  // unknown identity. `asn`, when given, makes networks of different providers differ even
  // behind look-alike home routers.
  QCoro::Task<NetworkIdentity> identify(std::optional<std::int64_t> asn = std::nullopt);

  // The script's one compact JSON object, read key by key with a plain pattern (not decoded):
  // values stay as printed, escapes included.
  static NetworkIdentity parseWindows(std::string_view output, std::optional<std::int64_t> asn);

  // The adapter's physical media type first, then the interface's name.
  static NetworkInterfaceType windowsMediaType(std::string_view mediaType,
                                               std::string_view interfaceAlias);

  // The PowerShell script, exposed for tests of the command line.
  static const std::string& windowsScript();

 private:
  DesktopCommandRunner* runner_;
};

}  // namespace lanternwick
