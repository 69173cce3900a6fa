#pragma once

#include "app/core/change_notifier.h"
#include "app/features/monitoring/incident_models.h"
#include "app/features/monitoring/live_incident_monitor.h"
#include "app/features/monitoring/symptom_marker.h"
#include "app/features/monitoring/weekly_report_service.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What the Watch section reads and calls: the monitoring switches, the scheduled monitor's
// incidents and usage, the live-incident log, the symptom marker and the weekly report.
class WatchViewModel : public ChangeSource {
 public:
  virtual bool compactLayout() const = 0;
  virtual const std::vector<ConnectionTestResult>& connectionHistory() const = 0;

  virtual bool monitoringEnabled() const = 0;
  virtual QCoro::Task<void> setMonitoringEnabled(bool value) = 0;
  virtual const std::string& livePingTarget() const = 0;
  virtual QCoro::Task<void> setLivePingTarget(std::string target) = 0;
  virtual bool notifyConnectionDegraded() const = 0;
  virtual void setNotifyConnectionDegraded(bool value) = 0;
  virtual bool monitorPausedForMeteredConnection() const = 0;
  virtual MonitorUsage monitorUsageThisMonth() const = 0;
  virtual MonitorReach monitorReachThisWeek() const = 0;

  virtual std::vector<std::shared_ptr<const Incident>> watchIncidents() const = 0;
  // None when the process has no live-incident monitor.
  virtual LiveIncidentMonitor* liveIncidentMonitor() = 0;
  virtual bool liveIncidentFeedRunning() const = 0;

  virtual const std::optional<SymptomMarker>& symptomMarker() const = 0;
  virtual bool symptomMarkerSaved() const = 0;
  virtual bool symptomRetestOpened() const = 0;
  virtual QCoro::Task<void> markSymptom() = 0;
  virtual QCoro::Task<void> clearSymptomMarker() = 0;
  virtual void openSymptomRetest() = 0;

  virtual std::optional<WeeklyReport> weeklyReport() const = 0;
  virtual bool isExportingWeeklyReport() const = 0;
  virtual const std::optional<std::string>& lastWeeklyReportPath() const = 0;
  virtual QCoro::Task<std::optional<std::string>> exportWeeklyReport() = 0;
  // Evidence report of the whole history into Downloads (else Documents): every file written (the
  // HTML page, Markdown and CSV; the CSV alone for exportEvidenceCsv), or none.
  virtual bool canExportEvidenceReport() const = 0;
  virtual QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceReport() = 0;
  // Why the last export wrote nothing (the sentence the application recorded).
  virtual std::optional<std::string> lastError() const = 0;
  virtual QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceCsv() = 0;

  // The AI doctor's reading of one incident; builds without the AI doctor explain nothing.
  virtual QCoro::Task<void> explainIncident(std::shared_ptr<const Incident>) { co_return; }
  // The same for an incident of the live log.
  virtual QCoro::Task<void> explainLiveIncident(LiveIncident) { co_return; }
  virtual bool isExplainingIncident() const { return false; }
  virtual const std::optional<std::string>& incidentExplanation() const {
    static const std::optional<std::string> none;
    return none;
  }

 protected:
  ~WatchViewModel() = default;
};

}  // namespace lanternwick
