/*
 * Builds the monitoring services one at a time from a single stored set of dependencies. Each
 * factory method is const and returns a newly made object owned by the caller, so calling one
 * twice gives two separate instances. The clock and the runner are dereferenced without a check,
 * so both must be set before a factory that uses them is called. The file-backed stores all
 * receive the same data folder. Most factories only pass arguments on; the scheduled monitor's
 * also ties a test runner, a metered-connection reader and a state store together through
 * callbacks.
 */
#include "app/features/monitoring/monitoring_module.h"

#include "app/features/monitoring/metered_connection_reader.h"
#include "app/features/monitoring/monitor_state_store.h"
#include "app/l10n/app_strings.h"

#include <QString>
#include <QUrl>

namespace lanternwick {

MonitoringModule::MonitoringModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<PingMonitorService> MonitoringModule::pingMonitorService(EchoProbe& probe) const {
  return std::make_unique<PingMonitorService>(probe, *deps_.basics.clock, std::chrono::seconds(1),
                                              "8.8.8.8");
}

std::unique_ptr<IncidentRecorder> MonitoringModule::incidentRecorder() const {
  return std::make_unique<IncidentRecorder>(*deps_.basics.clock);
}

std::unique_ptr<IncidentStore> MonitoringModule::incidentStore() const {
  return std::make_unique<FileIncidentStore>(deps_.basics.dataFolder, 50, *deps_.basics.clock);
}

std::unique_ptr<SymptomMarkerStore> MonitoringModule::symptomMarkerStore() const {
  return std::make_unique<FileSymptomMarkerStore>(deps_.basics.dataFolder, *deps_.basics.clock);
}

std::unique_ptr<WeeklyReportService> MonitoringModule::weeklyReportService() const {
  return std::make_unique<WeeklyReportService>(
      std::make_unique<FileWeeklyReportDeliveryStore>(deps_.basics.dataFolder));
}

std::unique_ptr<TrendAnalysisApiClient> MonitoringModule::trendAnalysisApiClient() const {
  return std::make_unique<TrendAnalysisApiClient>(
      QUrl(QString::fromStdString(deps_.basics.apiBaseUrl)), deps_.basics.appKey);
}

std::unique_ptr<WindowsEventLogReader> MonitoringModule::eventLogReader() const {
  return std::make_unique<WindowsEventLogReader>(*deps_.basics.runner, *deps_.basics.clock);
}

std::unique_ptr<WindowsNetworkEventService> MonitoringModule::windowsNetworkEventService() const {
  return std::make_unique<WindowsNetworkEventService>(*deps_.basics.runner);
}

std::unique_ptr<NetworkIntelligenceFacade> MonitoringModule::networkIntelligenceFacade() const {
  // The strings are looked up when the facade calls this function, not while it is being built.
  return std::make_unique<NetworkIntelligenceFacade>(
      std::make_unique<PassiveNetworkProvider>(*deps_.basics.runner, *deps_.basics.clock,
                                               deps_.neighbourTable),
      [] { return appStringsForSystemLocale(); });
}

std::unique_ptr<ConnectionMonitorService> MonitoringModule::connectionMonitorService(
    std::shared_ptr<ports::ConnectionTestRunner> tests) const {
  auto store = std::make_shared<FileMonitorStateStore>(deps_.basics.dataFolder);
  auto metered = std::make_shared<MeteredConnectionReader>(*deps_.basics.runner);
  // Copied to a local so that the lambda below captures the flag by value and holds no pointer to
  // this module.
  const bool answersMetered = deps_.meteredConnections;
  // The lambdas own the test service and the store for as long as the monitor lives.
  ConnectionMonitorService::RunTest runTest = [tests,
                                               store]() -> QCoro::Task<ConnectionTestResult> {
    // The body never uses `store`; capturing it keeps the object behind `*store` alive after this
    // method returns. Captures live in the lambda, not in the coroutine frame, so the function
    // object must outlast every task it starts.
    auto run = tests->run(ConnectionTestConfig::forScheduledMonitor());
    co_return co_await std::move(run);
  };
  ConnectionMonitorService::IsMetered isMetered = [metered, answersMetered]() -> QCoro::Task<bool> {
    // Without platform support the answer is false at once, and the reader is never queried.
    if (!answersMetered) co_return false;
    auto query = metered->isMetered();
    co_return co_await std::move(query);
  };
  // Reads from the same runner that `runTest` uses, so the byte count belongs to the monitor's own
  // checks.
  ConnectionMonitorService::BytesUsed bytesUsed = [tests] { return tests->lastRunBytes(); };
  return std::make_unique<ConnectionMonitorService>(
      std::move(runTest), std::move(isMetered), std::move(bytesUsed), *store, *deps_.basics.clock);
}

}  // namespace lanternwick
