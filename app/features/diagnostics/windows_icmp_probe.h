#pragma once

#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/diagnostics/windows_icmp_reply.h"

namespace lanternwick {

// Echoes through the IP Helper ICMP functions (IcmpSendEcho2); each blocking exchange runs on
// a short-lived worker. Holds no state but the functions it calls.
class WindowsIcmpProbe final : public NativeHopProbe {
 public:
  static constexpr const char* kBackendName = "windows-icmpsendecho2";

  explicit WindowsIcmpProbe(WindowsIcmpApi api) : api_(api) {}

  std::string backendName() const override { return kBackendName; }
  QCoro::Task<bool> available() override;
  QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds timeout,
                              int ttl) override;

 private:
  WindowsIcmpApi api_;
};

}  // namespace lanternwick
