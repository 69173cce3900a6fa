/*
 * Times one echo by running the system's ping command and reading what it prints. commandFor
 * decides whether there is a command to run, probe runs it and checks the exit code, and
 * parseLatencyMs takes the time from the text. Failures, exceptions included, come back as an
 * outcome with latency 0.
 */
#include "app/features/diagnostics/icmp_probe.h"

#include "app/platform/command_target.h"

#include <charconv>
#include <cmath>
#include <regex>

namespace lanternwick {

std::optional<DesktopCommandSpec> IcmpProbe::commandFor(const std::string& target) {
  // Peers such as a game's UDP endpoints can be IPv6 addresses; ping reads those as they are.
  if (!supported() || (!isValidCommandTarget(target) && !isIpv6CommandTarget(target))) {
    return std::nullopt;
  }
  return DesktopCommandSpec{"ping", {"-n", "1", "-w", "2000", target}};
}

std::optional<double> IcmpProbe::parseLatencyMs(const std::string& output) {
  // Matches the sign, number and unit and not a word such as "time", so translated output can be
  // read too.
  static const std::regex pattern(R"(([=<])\s*(\d+(?:[.,]\d+)?)\s*ms\b)", std::regex::icase);
  std::smatch match;
  if (!std::regex_search(output, match, pattern)) return std::nullopt;
  if (match[1].str() == "<") return 0.0;
  std::string number = match[2].str();
  // In "=12,5 ms" the comma becomes a dot, the one decimal point from_chars accepts.
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  double value = 0;
  // from_chars: the C locale's decimal point whatever the process's locale says.
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value) ||
      value < 0) {
    return std::nullopt;
  }
  return value;
}

QCoro::Task<IcmpResult> IcmpProbe::probe(std::string target) {
  const auto command = commandFor(target);
  if (!command) co_return IcmpResult{IcmpOutcome::unavailable, 0};
  try {
    auto run = runner_.run(*command, timeout_);
    const DesktopCommandResult result = co_await std::move(run);
    // Output is parsed only after exit code 0, so a time printed by a failed run is ignored.
    if (result.exitCode != 0) co_return IcmpResult{IcmpOutcome::failed, 0};
    const auto latency = parseLatencyMs(result.stdoutText);
    if (!latency) co_return IcmpResult{IcmpOutcome::unparseable, 0};
    co_return IcmpResult{IcmpOutcome::success, *latency};
  } catch (const DesktopCommandUnavailable&) {
    co_return IcmpResult{IcmpOutcome::unavailable, 0};
  } catch (...) {
    co_return IcmpResult{IcmpOutcome::failed, 0};
  }
}

}  // namespace lanternwick
