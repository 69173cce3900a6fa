#pragma once

#include "app/core/clock.h"
#include "app/features/diagnostics/udp_ping_probe.h"
#include "app/features/diagnostics/upload_lag_check.h"
#include "app/features/system_settings/optimization_controller.h"
#include "app/features/traffic_control/udp_dns_probe.h"
#include "app/features/traffic_control/upload_shaper.h"
#include "app/net/http_client.h"
#include "tools/boost_bed/bed_windows.h"
#include "tools/upload_limiter_bed/tc_traffic_port.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick {

struct BoostBedOptions {
  std::string device;     // the client's egress
  std::string server;     // echo responder, worker and iperf3 server
  quint16 echoPort = 53;  // the port the limiter exempts for its own probe
  quint16 workerPort = 8787;
  double capacityMbps = 10;  // what the speed test would have measured
  std::filesystem::path stateFolder;
};

// The application's Boost as it runs on Windows, assembled for the bed: the real BoostController
// and optimisation members over a played Windows (BedWindows), the real upload limiter over tc on
// the client's egress, and the real upload lag check (UDP pings to the echo responder while the
// speed-test worker takes 4 uploads). The host answers as the application controller does on an
// elevated PC with the helper running, a wired link and a speed test of `capacityMbps`.
class BoostBedRig {
 public:
  explicit BoostBedRig(BoostBedOptions options);
  ~BoostBedRig();

  QCoro::Task<void> start();
  // Pending file writes land.
  QCoro::Task<void> flush();

  BoostController& boost() { return optimization_->boost(); }
  OptimizationController& optimization() { return *optimization_; }
  UploadShaper& shaper() { return *shaper_; }
  TcTrafficPort& port() { return port_; }
  const BedWindows& windows() const { return windows_; }
  const std::vector<std::pair<std::string, Json>>& events() const { return events_; }
  const std::optional<UserFailure>& lastError() const { return lastError_; }

 private:
  OptimizationHooks optimizationHooks();
  BoostHostHooks boostHooks();
  QCoro::Task<std::optional<UploadLagReading>> measureUploadLag();

  BoostBedOptions options_;
  TcTrafficPort port_;
  UdpDnsProbe shaperProbe_;
  std::unique_ptr<UploadShaper> shaper_;
  BedWindows windows_;
  WindowsCommandService commands_;
  SettingsBackupService backup_;
  HttpClient http_;
  OsSettingsApiClient recommendations_;
  std::unique_ptr<UploadLagCheck> lagCheck_;
  std::vector<std::pair<std::string, Json>> events_;
  std::optional<UserFailure> lastError_;
  std::unique_ptr<OptimizationController> optimization_;
};

}  // namespace lanternwick
