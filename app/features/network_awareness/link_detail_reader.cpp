/*
 * Finds the active Wi-Fi link by running up to two commands in turn and turning their text into a
 * LinkDetail. The helper that runs a command folds failures into an absent value, so read only has
 * to test whether text came back. WifiContext parses that text into an observation, and
 * fromObservation decides whether it amounts to a Wi-Fi link.
 */
#include "app/features/network_awareness/link_detail_reader.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace lanternwick {
namespace {

// The standard output of a command that ran and exited with 0; nothing for a non-zero exit, a
// missing tool, a time-out, blank output or any other failure.
QCoro::Task<std::optional<std::string>> outputOf(DesktopCommandRunner* runner,
                                                 std::string executable,
                                                 std::vector<std::string> arguments,
                                                 std::chrono::milliseconds timeout) {
  try {
    DesktopCommandResult result =
        co_await runner->run(std::move(executable), std::move(arguments), timeout);
    // all_of is true for an empty range, so a command that printed nothing counts as blank too.
    const bool blank = std::all_of(result.stdoutText.begin(), result.stdoutText.end(),
                                   [](unsigned char c) { return std::isspace(c) != 0; });
    if (result.exitCode != 0 || blank) co_return std::nullopt;
    co_return std::move(result.stdoutText);
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

const std::string& LinkDetailReader::adapterScript() {
  // With 'Stop', a missing route or adapter ends the script with an error, which outputOf reports
  // as absent. The casts make both values plain JSON numbers, the form parseWindowsAdapter
  // requires.
  static const std::string script =
      "$ErrorActionPreference = 'Stop'; "
      "$r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | "
      "Select-Object -First 1; "
      "$a = Get-NetAdapter -InterfaceIndex $r.InterfaceIndex; "
      "[pscustomobject]@{ medium = [int]$a.NdisPhysicalMedium; speedBps = [int64]$a.Speed } | "
      "ConvertTo-Json -Compress";
  return script;
}

QCoro::Task<LinkDetail> LinkDetailReader::read() {
  // Both members are copied before the first await, so the steps after it no longer touch this
  // object. The runner itself must still outlive the task.
  DesktopCommandRunner* runner = runner_;
  const std::chrono::milliseconds timeout = commandTimeout_;
  try {
    WifiObservation observation;
    auto wlan = outputOf(runner, "netsh", {"wlan", "show", "interfaces"}, timeout);
    const std::optional<std::string> wlanOutput = co_await std::move(wlan);
    // The fallback hangs on whether netsh gave text, not on what could be parsed from it.
    if (wlanOutput) {
      observation = WifiContext::parseWindows(*wlanOutput);
    } else {
      auto adapter =
          outputOf(runner, "powershell",
                   {"-NoProfile", "-NonInteractive", "-Command", adapterScript()}, timeout);
      const std::optional<std::string> adapterOutput = co_await std::move(adapter);
      observation = WifiContext::parseWindowsAdapter(adapterOutput.value_or(std::string()));
    }
    co_return fromObservation(observation);
  } catch (...) {
    co_return LinkDetail::empty();
  }
}

LinkDetail LinkDetailReader::fromObservation(const WifiObservation& observation) {
  // Band alone does not count. A rate alone does, because that is all parseWindowsAdapter
  // supplies.
  const bool wifi = observation.ssid || observation.bssid || observation.signalDbm ||
                    observation.channel || observation.txRateMbps;
  if (!wifi) return LinkDetail::empty();
  LinkDetail detail;
  detail.band = observation.band;
  detail.channelWidthMhz = observation.channelWidthMhz;
  detail.interfaceType = "wifi";
  detail.noiseDbm = observation.noiseDbm;
  detail.phyMode = observation.phyMode;
  detail.signalDbm = observation.signalDbm;
  detail.txRateMbps = observation.txRateMbps;
  return detail;
}

}  // namespace lanternwick
