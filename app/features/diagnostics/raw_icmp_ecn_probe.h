#pragma once

#include "app/features/diagnostics/ecn_path_check.h"

namespace lanternwick {

// A marked hop probe over a raw ICMP socket (Linux): echo requests with the TTL and the whole
// TOS byte set, and the IP header that an ICMP error quotes back. A raw socket needs the right
// to open one (root or CAP_NET_RAW); without it the probe reports itself unavailable. Answers are
// taken only from the target (echo replies) or when they quote this probe's own echo to the
// target (errors), so another probe's traffic is never counted.
class RawIcmpEcnProbe final : public EcnMarkedProbe {
 public:
  std::string backendName() const override { return "raw-icmp"; }
  QCoro::Task<bool> available() override;
  QCoro::Task<EcnProbeReply> probe(std::string target, int ttl, std::uint8_t tos,
                                   std::chrono::milliseconds timeout) override;

  // One probe, blocking; what `probe` runs on a worker.
  static EcnProbeReply probeBlocking(const std::string& target, int ttl, std::uint8_t tos,
                                     std::chrono::milliseconds timeout);
};

}  // namespace lanternwick
