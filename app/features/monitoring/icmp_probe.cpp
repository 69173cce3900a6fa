/*
 * Runs ping once per probe and reports an IcmpResult. The coroutine awaits the runner, then the
 * parsing function checks the exit code before it looks for round trips in the text, and only the
 * first one found is kept.
 */
#include "app/features/monitoring/icmp_probe.h"

#include "app/platform/network_platform_adapter.h"


namespace lanternwick {

IcmpResult icmpResultFromPingOutput(int exitCode, const std::string& output) {
  if (exitCode != 0) return {IcmpOutcome::failed, 0};
  const auto rtts = parseWindowsPingRtts(output);
  if (rtts.empty()) return {IcmpOutcome::unparseable, 0};
  return {IcmpOutcome::success, rtts.front()};
}

PingCommandIcmpProbe::PingCommandIcmpProbe(DesktopCommandRunner& runner,
                                           std::chrono::milliseconds commandTimeout)
    : runner_(runner), commandTimeout_(commandTimeout) {}

QCoro::Task<IcmpResult> PingCommandIcmpProbe::probe(std::string target) {
  try {
    std::vector<std::string> args{"-n", "1", "-w", "2000", std::move(target)};
    auto run = runner_.run("ping", std::move(args), commandTimeout_);
    const DesktopCommandResult result = co_await std::move(run);
    co_return icmpResultFromPingOutput(result.exitCode, result.stdout);
  } catch (const DesktopCommandUnavailable&) {
    // Keeps an unavailable command apart from a failed ping; the catch-all has to come after this
    // handler.
    co_return IcmpResult{IcmpOutcome::unavailable, 0};
  } catch (...) {
    co_return IcmpResult{IcmpOutcome::failed, 0};
  }
}

}  // namespace lanternwick
