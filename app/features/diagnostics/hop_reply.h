#pragma once

#include <optional>
#include <string>

namespace lanternwick {

enum class HopReplyKind { echoReply, timeExceeded, unreachable, timeout, failed };

// The outcome of one TTL-limited echo. Standard library only: the Windows probe's blocking side
// builds it without Qt.
struct HopReply {
  HopReplyKind kind = HopReplyKind::timeout;
  std::optional<std::string> address;  // dotted IPv4 source of the reply
  std::optional<double> rttMs;
  std::optional<std::string> error;
  std::optional<int> quotedTos;  // our probe's TOS as quoted back by a router
  std::optional<int> replyTos;   // the TOS of the reply's own IP header

  static HopReply timeout() { return {}; }
  static HopReply failed(std::string why) {
    HopReply reply;
    reply.kind = HopReplyKind::failed;
    reply.error = std::move(why);
    return reply;
  }

  friend bool operator==(const HopReply&, const HopReply&) = default;
};

const char* hopReplyKindName(HopReplyKind kind);

inline constexpr const char* kNotIpv4LiteralError = "target is not an IPv4 literal";

}  // namespace lanternwick
