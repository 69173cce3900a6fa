#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/connection_test/connection_test_ports.h"
#include "app/features/monitoring/connection_monitor_service.h"
#include "app/features/monitoring/incident_recorder.h"
#include "app/features/monitoring/incident_store.h"
#include "app/features/monitoring/network_inventory.h"
#include "app/features/monitoring/ping_monitor_service.h"
#include "app/features/monitoring/symptom_marker.h"
#include "app/features/monitoring/trend_analysis_api_client.h"
#include "app/features/monitoring/weekly_report_service.h"
#include "app/features/monitoring/windows_event_log_reader.h"
#include "app/features/monitoring/windows_network_event_service.h"

#include <memory>

namespace lanternwick {

// The monitoring feature's module: builds the feature's services from the dependencies the
// program hands it. Building starts nothing: no file is read and nothing is sent.
class MonitoringModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
    // Whether this system answers the metered-connection question (Windows); elsewhere a
    // connection is never metered.
    bool meteredConnections = false;
    NeighbourSystem neighbourTable = NeighbourSystem::unsupported;
  };

  explicit MonitoringModule(Dependencies deps);

  // The shared once-a-second ping toward 8.8.8.8 over `probe`, which must outlive it.
  std::unique_ptr<PingMonitorService> pingMonitorService(EchoProbe& probe) const;
  std::unique_ptr<IncidentRecorder> incidentRecorder() const;
  // The incidents of the scheduled monitor, the newest 50.
  std::unique_ptr<IncidentStore> incidentStore() const;
  std::unique_ptr<SymptomMarkerStore> symptomMarkerStore() const;
  std::unique_ptr<WeeklyReportService> weeklyReportService() const;
  std::unique_ptr<TrendAnalysisApiClient> trendAnalysisApiClient() const;
  std::unique_ptr<WindowsEventLogReader> eventLogReader() const;
  std::unique_ptr<WindowsNetworkEventService> windowsNetworkEventService() const;
  std::unique_ptr<NetworkIntelligenceFacade> networkIntelligenceFacade() const;
  // The scheduled monitor over `tests`, a connection test service of its own (so a scheduled
  // check never shares byte counters with a test the user starts), and its state file.
  std::unique_ptr<ConnectionMonitorService> connectionMonitorService(
      std::shared_ptr<ports::ConnectionTestRunner> tests) const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
