/*
 * Sends one echo by running the Windows ping command through the runner and reading the round trip
 * from its printed text. The probe coroutine awaits the command, passes exit code and output to
 * the parsing function, and turns exceptions into outcomes.
 */
#include "app/features/monitoring/echo_probe.h"

#include "app/platform/network_platform_adapter.h"


namespace lanternwick {

EchoResult pingEchoFromPingOutput(int exitCode, const std::string& output) {
  if (exitCode != 0) return {EchoOutcome::failed, 0};
  const auto rtts = parseWindowsPingRtts(output);
  // Exit code 0 alone is not a success: a round trip must also be found in the text.
  if (rtts.empty()) return {EchoOutcome::unparseable, 0};
  return {EchoOutcome::success, rtts.front()};
}

PingCommandEchoProbe::PingCommandEchoProbe(DesktopCommandRunner& runner,
                                           std::chrono::milliseconds commandTimeout)
    : runner_(runner), commandTimeout_(commandTimeout) {}

QCoro::Task<EchoResult> PingCommandEchoProbe::probe(std::string target) {
  try {
    std::vector<std::string> args{"-n", "1", "-w", "2000", std::move(target)};
    auto run = runner_.run("ping", std::move(args), commandTimeout_);
    const DesktopCommandResult result = co_await std::move(run);
    co_return pingEchoFromPingOutput(result.exitCode, result.stdout);
  } catch (const DesktopCommandUnavailable&) {
    co_return EchoResult{EchoOutcome::unavailable, 0};
  } catch (...) {
    co_return EchoResult{EchoOutcome::failed, 0};
  }
}

}  // namespace lanternwick
