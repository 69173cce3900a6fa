#pragma once

#include "app/core/clock.h"
#include "app/platform/desktop_command_runner.h"
#include "app/platform/network_platform_adapter.h"
#include "app/records/latency_localization_result.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

class HttpClient;

// Classifies the idle and loaded round trips of the gateway and the internet anchor. Pure.
LatencyLocalizationResult classifyLatencyLocalization(std::optional<std::string> gatewayAddress,
                                                      std::optional<double> gatewayIdleMs,
                                                      std::optional<double> gatewayLoadedMs,
                                                      std::optional<double> internetIdleMs,
                                                      std::optional<double> internetLoadedMs,
                                                      DateTime timestamp,
                                                      const std::string& anchor = "1.1.1.1");

// The result when the load moved nothing (the speed-test worker could not be reached): the
// idle values only, no verdict, and the line that says the line could not be loaded. Pure.
LatencyLocalizationResult unloadedLatencyLocalization(std::optional<std::string> gatewayAddress,
                                                      std::optional<double> gatewayIdleMs,
                                                      std::optional<double> internetIdleMs,
                                                      DateTime timestamp,
                                                      const std::string& anchor = "1.1.1.1");

// Where latency builds up under load: pings the default gateway and an internet anchor while
// the line is idle and while parallel downloads from the speed-test worker load it.
class LatencyLocalizationService {
 public:
  struct Settings {
    std::string anchor = "1.1.1.1";
    int pingsPerSample = 4;
    int streams = 4;
    std::chrono::milliseconds loadDuration{6000};
    std::chrono::milliseconds commandTimeout{8000};
    std::chrono::milliseconds loadLead{500};  // load before the loaded phase starts
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds bodyTimeout{10000};
    qint64 downloadBytes = 8388608;
  };

  LatencyLocalizationService(const NetworkPlatformAdapter& platform, DesktopCommandRunner& runner,
                             QUrl workerBaseUrl, const Clock& clock, Settings settings);
  LatencyLocalizationService(const NetworkPlatformAdapter& platform, DesktopCommandRunner& runner,
                             QUrl workerBaseUrl, const Clock& clock = SystemClock::instance())
      : LatencyLocalizationService(platform, runner, std::move(workerBaseUrl), clock, Settings{}) {}
  virtual ~LatencyLocalizationService();

  // Always yields a result: what cannot be measured becomes a missing value and an evidence
  // line.
  // Virtual so that controller tests can script what a localization yields.
  virtual QCoro::Task<LatencyLocalizationResult> localize();

 private:
  QCoro::Task<std::optional<std::string>> findGateway();
  QCoro::Task<std::optional<double>> pingMedian(std::string target);

  const NetworkPlatformAdapter& platform_;
  DesktopCommandRunner& runner_;
  QUrl workerBaseUrl_;
  const Clock& clock_;
  Settings settings_;
  std::unique_ptr<HttpClient> client_;
  std::uint64_t requestCounter_ = 0;
};

}  // namespace lanternwick
