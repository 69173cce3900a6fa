#pragma once

#include "app/features/diagnostics/native_hop_probe.h"

#include <cstdint>

namespace lanternwick {

// Echoes through an unprivileged datagram ICMP socket (systems other than Windows). On Linux
// the kernel hands echo replies to the socket and reports routers' time-exceeded and
// unreachable messages on its error queue with the router as offender; the quoted TOS is not
// passed on there, so `quotedTos` stays empty. The group of the process must be allowed by
// net.ipv4.ping_group_range.
class DarwinIcmpProbe final : public TosHopProbe {
 public:
  static constexpr const char* kBackendName = "darwin-icmp-dgram";

  std::string backendName() const override { return kBackendName; }
  QCoro::Task<bool> available() override;
  QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds timeout,
                              int ttl) override;
  QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds timeout, int ttl,
                              std::optional<int> tos) override;

 private:
  std::uint16_t sequence_ = 0;  // touched only on the calling thread, before the worker starts
};

}  // namespace lanternwick
