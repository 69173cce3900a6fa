#pragma once

#include "app/core/clock.h"
#include "app/features/diagnostics/ecn_path_result.h"
#include "app/features/diagnostics/network_path_service.h"
#include "app/features/monitoring/connection_monitor_service.h"
#include "app/features/monitoring/incident_recorder.h"
#include "app/features/monitoring/incident_store.h"
#include "app/features/monitoring/live_incident_monitor.h"
#include "app/features/monitoring/network_inventory.h"
#include "app/features/monitoring/ping_monitor_service.h"
#include "app/features/monitoring/root_cause_analyzer.h"
#include "app/features/monitoring/symptom_marker.h"
#include "app/features/monitoring/trend_analysis_api_client.h"
#include "app/features/monitoring/weekly_report_service.h"
#include "app/features/monitoring/windows_network_event_service.h"
#include "app/features/reports/report_brand.h"
#include "app/features/reports/report_export_service.h"
#include "app/features/reports/report_logo.h"
#include "app/l10n/generated/app_localizations.h"

#include <QCoroTask>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace lanternwick {

// The services of monitoring the controller owns, in its order of construction.
struct MonitoringServices {
  PingMonitorService& pings;
  LiveIncidentMonitor* liveIncidents;  // given by the process entry; may be none in tests
  ConnectionMonitorService& monitor;
  IncidentRecorder& recorder;
  IncidentStore& incidentStore;
  SymptomMarkerStore& markerStore;
  WindowsNetworkEventService& events;
  WeeklyReportService& weekly;
  TrendAnalysisApiClient& trends;
  NetworkIntelligenceFacade& inventory;
};

// What the monitoring members need of the rest of the application.
struct MonitoringHost {
  std::function<void()> notify;
  std::function<void(std::string name, Json properties, std::string severity)> event;
  std::function<QCoro::Task<void>(std::string title, std::string body)> showNotification;
  std::function<QCoro::Task<void>(std::vector<ConnectionTestResult>)> appendResults;
  std::function<void()> recomputeHealthScore;
  std::function<const std::vector<ConnectionTestResult>&()> history;
  std::function<std::shared_ptr<const ConnectionTestResult>()> lastResult;
  std::function<std::vector<NetworkChangeNotice>()> networkChangeNotices;
  std::function<bool()> monitoringEnabled;
  std::function<bool()> canNotify;
  // A connection test or another of the application's own measurements runs.
  std::function<bool()> measuring;
  std::function<QCoro::Task<void>()> syncLaunchAtLogin;
  std::function<bool(const std::string& uri)> openUrl;
  std::function<std::unique_ptr<AppLocalizations>()> strings;
  // This installation's id, sent with the weekly trend reading; none when it cannot be had.
  std::function<QCoro::Task<std::optional<std::string>>()> installationId;
  std::function<std::string(const std::string&)> redact;
  // Downloads, else Documents.
  std::function<std::filesystem::path()> reportFolder;
  // Records a scheduled check in the traffic-priority measurement history; may be empty.
  std::function<void(const ConnectionTestResult&)> recordMeasurement;
  // Copies an incident (opened or closed) to the user's account, without waiting; may be empty.
  std::function<void(const Incident& incident, std::optional<std::string> primaryCause)>
      uploadIncident;
  // Runs work that the owner waits for before it counts as idle; may be empty (detached).
  std::function<void(QCoro::Task<void>)> startBackground;
  // The user's report brand; may be empty.
  std::function<std::optional<ReportBrand>()> reportBrand;
  // The brand's logo fetched for embedding, none when it cannot be had; may be empty.
  std::function<QCoro::Task<std::optional<ReportLogo>>(std::string url)> fetchReportLogo;
  // The operating system's latest network path; may be empty (no path known).
  std::function<std::optional<NetworkPathSnapshot>()> networkPath;
  // The latest ECN path checks (low-latency mark, classic mark), each when one ran; may be empty.
  std::function<std::vector<std::optional<EcnPathResult>>()> ecnPathResults;
  std::string websiteBaseUrl;
};

// The controller's monitoring and incident members: the scheduled monitor and the live-incident
// feed with the monitoring setting, alerts into incidents, notifications and telemetry, the
// incident file, system event evidence, the symptom marker, the weekly report and the device
// inventory.
class MonitoringController {
 public:
  static constexpr const char* kLiveOwner = "live-incidents";

  MonitoringController(MonitoringServices services, MonitoringHost host, const Clock& clock);
  ~MonitoringController();

  // Initialisation steps.
  QCoro::Task<void> loadIncidents();
  QCoro::Task<void> loadSymptomMarker(std::function<bool()> touched);
  QCoro::Task<void> syncMonitoring();
  QCoro::Task<void> maybeDeliverWeeklyReport();
  QCoro::Task<void> refreshNetworkDevices();
  // A notice of the network path service: every notice after the first is a change of path,
  // and each schedules a refresh of the device inventory (350 ms, so a burst refreshes once).
  void onNetworkPathChanged();

  // Getters.
  std::vector<std::shared_ptr<const Incident>> incidents() const { return s_.recorder.incidents(); }
  std::shared_ptr<const Incident> activeIncident() const { return s_.recorder.openIncident(); }
  std::optional<WeeklyReport> weeklyReport() const;
  MonitorUsage monitorUsageThisMonth() const { return s_.monitor.usageThisMonth(); }
  MonitorReach monitorReachThisWeek() const { return s_.monitor.reachThisWeek(); }
  bool monitorPausedForMeteredConnection() const { return s_.monitor.pausedForMeteredConnection(); }
  bool monitorRunning() const { return s_.monitor.running(); }
  bool liveFeedRunning() const { return feed_.has_value(); }
  const std::optional<RootCauseAnalysis>& lastIncidentAnalysis() const { return lastAnalysis_; }
  const std::optional<SymptomMarker>& symptomMarker() const { return marker_; }
  bool symptomMarkerSaved() const { return markerSaved_; }
  bool symptomRetestOpened() const { return retestOpened_; }
  bool isExportingWeeklyReport() const { return exportingWeekly_; }
  const std::optional<std::string>& lastWeeklyReportPath() const { return lastWeeklyPath_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const std::vector<InventoryRecord>& networkDevices() const { return devices_; }
  const std::optional<std::string>& networkDevicesNetworkId() const { return devicesNetworkId_; }
  bool isRefreshingNetworkDevices() const { return refreshingDevices_; }
  // Whether the last device read found a network this platform can list; none before the first.
  const std::optional<bool>& networkDevicesSupported() const { return devicesSupported_; }
  // When the network path last changed after the first notice; the health scan leaves out
  // tests from before it.
  const std::optional<DateTime>& lastNetworkChangeAt() const { return lastNetworkChangeAt_; }
  // "<kind>:<has route>:<revision>" of the current path, "null:null:null" without one; any
  // change of it is a change of path for live incidents.
  static std::string networkKey(const std::optional<NetworkPathSnapshot>& path);
  std::optional<std::string> recentIncidentEvidence() const;
  // One incident's description with its root-cause reading, redacted, for the AI doctor.
  std::string incidentEvidence(const Incident& incident) const;
  // A live-log incident's description, redacted, for the AI doctor.
  std::string liveIncidentEvidence(const LiveIncident& incident) const;
  std::optional<double> liveLatencyMs() const;
  PingMonitorService& pings() { return s_.pings; }
  LiveIncidentMonitor* liveIncidents() { return s_.liveIncidents; }
  ConnectionMonitorService& monitor() { return s_.monitor; }

  // Operations.
  QCoro::Task<void> markSymptom();
  QCoro::Task<void> clearSymptomMarker();
  void openSymptomRetest();
  QCoro::Task<std::optional<std::string>> exportWeeklyReport();
  // Writes the evidence report of the history since `since` (all of it when none) in the formats
  // asked for (HTML, Markdown and CSV unless told) into the report folder; the paths of every
  // file written, in that order, or none (the reason in lastError).
  QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceReport(
      std::optional<DateTime> since,
      std::vector<ReportFormat> formats = {ReportFormat::html, ReportFormat::markdown,
                                           ReportFormat::csv});
  bool isExportingEvidenceReport() const { return exportingEvidence_; }
  bool canExportEvidenceReport() const { return !exportingEvidence_ && !host_.history().empty(); }
  const std::optional<std::string>& lastEvidenceReportFolder() const { return lastEvidenceFolder_; }
  // Applies a new live ping target ("8.8.8.8" or "1.1.1.1"); false when nothing changed.
  bool setLivePingTarget(const std::string& target);
  void clearLastError() { lastError_.reset(); }

  static std::string monitorAlertDetail(const MonitorAlert& alert);
  static constexpr const char* kNoEvidenceReportText =
      "Not enough measurements yet to produce a report worth sending.";
  static constexpr const char* kNoWeeklyReportText =
      "Run at least one test this week to create a weekly report.";

 private:
  void onPoint(const PingDataPoint& point);
  void onMonitorCheck(const ConnectionTestResult& result);
  void onMonitorAlert(const MonitorAlert& alert);
  QCoro::Task<void> onMonitorCheckAsync(ConnectionTestResult result);
  QCoro::Task<void> notifyMonitorAlert(MonitorAlert alert);
  QCoro::Task<void> onIncidentOpened(std::shared_ptr<const Incident> incident);
  QCoro::Task<void> onIncidentClosed(std::shared_ptr<const Incident> incident);
  QCoro::Task<void> collectSystemEvidence();
  QCoro::Task<void> persistIncidents();
  void background(QCoro::Task<void> work);
  QCoro::Task<void> fetchWeeklyReportAiReading();
  void scheduleNetworkPathRefresh();
  QCoro::Task<void> refreshAfterPathSettles(std::uint64_t generation);
  std::optional<NetworkPathSnapshot> currentPath() const {
    return host_.networkPath ? host_.networkPath() : std::nullopt;
  }
  DateTime now() const { return DateTime::local(clock_.now()); }

  MonitoringServices s_;
  MonitoringHost host_;
  const Clock& clock_;
  std::optional<quint64> feed_;
  ChangeSource::ListenerId liveListener_ = 0;
  quint64 liveAlertListener_ = 0;
  std::optional<RootCauseAnalysis> lastAnalysis_;
  std::optional<SymptomMarker> marker_;
  bool markerTouched_ = false;
  bool markerSaved_ = true;
  bool retestOpened_ = true;
  bool exportingWeekly_ = false;
  bool exportingEvidence_ = false;
  std::optional<std::string> lastEvidenceFolder_;
  std::optional<std::string> lastWeeklyPath_;
  std::optional<std::string> lastError_;
  std::vector<InventoryRecord> devices_;
  std::optional<std::string> devicesNetworkId_;
  std::optional<bool> devicesSupported_;
  bool refreshingDevices_ = false;
  bool networkPathSeen_ = false;
  std::optional<DateTime> lastNetworkChangeAt_;
  std::uint64_t pathRefreshGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
