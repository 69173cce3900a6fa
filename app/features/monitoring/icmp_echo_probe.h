#pragma once

#include "app/features/diagnostics/icmp_probe.h"
#include "app/features/monitoring/echo_probe.h"

#include <chrono>

namespace lanternwick {

// The diagnostics' ping tool probe ("ping -n 1 -w 2000 <target>" through the runner, where the
// system's ping is supported) as the monitor's echo probe.
class IcmpEchoProbe final : public EchoProbe {
 public:
  IcmpEchoProbe(DesktopCommandRunner& runner, std::chrono::milliseconds commandTimeout);
  QCoro::Task<EchoResult> probe(std::string target) override;

 private:
  IcmpProbe probe_;
};

}  // namespace lanternwick
