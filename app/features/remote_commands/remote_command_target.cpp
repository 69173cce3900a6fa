/*
 * Turns the target text of a remote command into an IPv4 address that may be probed: a literal is
 * checked as it stands, a host name is resolved first, and every refusal leaves as an exception.
 */
#include "app/features/remote_commands/remote_command_target.h"

#include "app/core/text.h"
#include "app/features/diagnostics/icmp_packet.h"
#include "app/features/helper_client/game_endpoint.h"
#include "app/platform/command_target.h"

#include <stdexcept>

namespace lanternwick {

namespace {}  // namespace

QCoro::Task<std::string> checkRemoteCommandTarget(
    std::string given,
    std::function<QCoro::Task<std::vector<std::string>>(std::string)> resolveIpv4) {
  // Typed on a web page: the blanks around it are not part of it, as they are not in the app.
  const std::string target = text::trimmed(given, text::kBlanksAndLineEnds);
  if (IcmpPacket::parseIpv4(target)) {
    if (!PublicAddressFilter::isPublic(target)) {
      throw std::runtime_error("target " + target + " is not a public address");
    }
    co_return target;
  }
  if (!isValidCommandTarget(target)) {
    throw std::runtime_error("target is not an IPv4 address or a host name");
  }
  std::vector<std::string> addresses;
  try {
    auto lookup = resolveIpv4(target);
    addresses = co_await std::move(lookup);
  } catch (const std::exception&) {
    throw std::runtime_error("target " + target + " could not be resolved");
  }
  // Entries that are not IPv4 are skipped, and the first that is decides alone: a non-public one
  // throws even if a public one follows.
  for (const auto& address : addresses) {
    if (!IcmpPacket::parseIpv4(address)) continue;
    if (!PublicAddressFilter::isPublic(address)) {
      throw std::runtime_error("target " + target + " resolves to a non-public address");
    }
    // Answers the checked address, not the name, since a second lookup could give another address.
    co_return address;
  }
  throw std::runtime_error("target " + target + " has no IPv4 address");
}

}  // namespace lanternwick
