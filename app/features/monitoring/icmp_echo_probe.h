#pragma once

#include "app/features/diagnostics/icmp_probe.h"
#include "app/features/monitoring/echo_probe.h"

#include <chrono>

namespace lanternwick {

// Windows: the diagnostics' ping probe ("ping -n 1 -w 2000 <target>" through the runner) as the
// monitor's echo probe.
class IcmpEchoProbe final : public EchoProbe {
 public:
  IcmpEchoProbe(DesktopCommandRunner& runner, std::chrono::milliseconds commandTimeout,
                bool windowsTools);
  QCoro::Task<EchoResult> probe(std::string target) override;

 private:
  IcmpProbe probe_;
};

}  // namespace lanternwick
