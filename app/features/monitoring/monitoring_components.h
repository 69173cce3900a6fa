#pragma once

#include "app/features/monitoring/connection_monitor_service.h"
#include "app/features/monitoring/incident_recorder.h"
#include "app/features/monitoring/incident_store.h"
#include "app/features/monitoring/network_inventory.h"
#include "app/features/monitoring/ping_monitor_service.h"
#include "app/features/monitoring/symptom_marker.h"
#include "app/features/monitoring/trend_analysis_api_client.h"
#include "app/features/monitoring/weekly_report_service.h"
#include "app/features/monitoring/windows_network_event_service.h"

#include <memory>

namespace lanternwick {

// The services under the monitoring members: the live ping monitor (a game session's ping too),
// the trend analysis, the incident recorder and store, the symptom marker's store, the system's
// network events, the weekly reports, the scheduled connection monitor and the network
// inventory. Members are destroyed in reverse order.
struct MonitoringComponents {
  std::unique_ptr<PingMonitorService> pingMonitor;
  std::unique_ptr<TrendAnalysisApiClient> trendAnalysis;
  std::unique_ptr<IncidentRecorder> incidentRecorder;
  std::unique_ptr<IncidentStore> incidentStore;
  std::unique_ptr<SymptomMarkerStore> symptomMarkerStore;
  std::unique_ptr<WindowsNetworkEventService> networkEvents;
  std::unique_ptr<WeeklyReportService> weeklyReports;
  std::unique_ptr<ConnectionMonitorService> connectionMonitor;
  std::unique_ptr<NetworkIntelligenceFacade> networkIntelligence;
};

}  // namespace lanternwick
