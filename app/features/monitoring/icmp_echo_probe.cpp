/*
 * Lets the monitor use the diagnostics probe through the EchoProbe interface, translating each
 * IcmpOutcome into the matching EchoOutcome and passing latencyMs on as the round trip.
 */
#include "app/features/monitoring/icmp_echo_probe.h"

#include <utility>

namespace lanternwick {

IcmpEchoProbe::IcmpEchoProbe(DesktopCommandRunner& runner, std::chrono::milliseconds commandTimeout)
    : probe_(runner, commandTimeout) {}

QCoro::Task<EchoResult> IcmpEchoProbe::probe(std::string target) {
  auto echo = probe_.probe(std::move(target));
  const IcmpResult result = co_await std::move(echo);
  switch (result.outcome) {
    case IcmpOutcome::success:
      co_return EchoResult{EchoOutcome::success, result.latencyMs};
    case IcmpOutcome::unparseable:
      co_return EchoResult{EchoOutcome::unparseable, 0};
    case IcmpOutcome::unavailable:
      co_return EchoResult{EchoOutcome::unavailable, 0};
    // Leaves the switch for the shared failed result below, so every path returns a value.
    case IcmpOutcome::failed:
      break;
  }
  co_return EchoResult{EchoOutcome::failed, 0};
}

}  // namespace lanternwick
