#pragma once

#include "app/features/diagnostics/ecn_path_check.h"
#include "app/features/diagnostics/native_hop_probe.h"

#include <memory>

namespace lanternwick {

// The hop probe of systems that send ICMP through sockets (Linux): a datagram ICMP socket where
// net.ipv4.ping_group_range admits the process's group, else a raw one where the process may
// open it (root or CAP_NET_RAW). With neither it is unavailable, and says what would make it
// work rather than reporting every hop as lost.
class IcmpSocketHopProbe final : public NativeHopProbe {
 public:
  static constexpr const char* kNeedsSockets =
      "Needs ICMP sockets: add your group to the sysctl net.ipv4.ping_group_range "
      "(for example sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"), or run as root.";

  // `datagram` and `raw` are the two ways to send; the first that can is used.
  IcmpSocketHopProbe(std::shared_ptr<NativeHopProbe> datagram, std::shared_ptr<EcnMarkedProbe> raw);

  // The way in use once known; the datagram probe's name before.
  std::string backendName() const override;
  QCoro::Task<bool> available() override;
  QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds timeout,
                              int ttl) override;
  std::string unavailableReason() const override { return kNeedsSockets; }

 private:
  enum class Way { unknown, datagram, raw, none };
  QCoro::Task<Way> way();

  std::shared_ptr<NativeHopProbe> datagram_;
  std::shared_ptr<EcnMarkedProbe> raw_;
  Way way_ = Way::unknown;
};

}  // namespace lanternwick
