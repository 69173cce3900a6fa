#pragma once

#include "app/features/network_awareness/link_detail.h"
#include "app/features/network_awareness/wifi_context.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <string>

namespace lanternwick {

// Reads the active Wi-Fi link: `netsh wlan show interfaces` first, and when that gives nothing,
// the default route's adapter through PowerShell. At most two commands, each with the limit the
// reader was built with. Holds no state; calls may overlap.
class LinkDetailReader {
 public:
  static constexpr std::chrono::seconds kDefaultCommandTimeout{15};

  explicit LinkDetailReader(DesktopCommandRunner& runner,
                            std::chrono::milliseconds commandTimeout = kDefaultCommandTimeout)
      : runner_(&runner), commandTimeout_(commandTimeout) {}

  // Never fails: anything that goes wrong gives the empty link detail.
  QCoro::Task<LinkDetail> read();

  // A Wi-Fi observation as a link detail: any of SSID, BSSID, signal, channel or rate makes the
  // link Wi-Fi; otherwise the empty link detail.
  static LinkDetail fromObservation(const WifiObservation& observation);

  // The adapter query's script, exposed for tests of the command line.
  static const std::string& adapterScript();

 private:
  DesktopCommandRunner* runner_;
  std::chrono::milliseconds commandTimeout_;
};

}  // namespace lanternwick
