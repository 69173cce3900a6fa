#pragma once

#include "app/features/monitoring/watch_view_model.h"
#include "app/session/views/forwarded_changes.h"

#include <memory>

namespace lanternwick {

class AiDoctorController;
class AppController;
class MonitoringController;

// The Watch section's view of the application: the incidents, the symptom marker and the weekly
// report forward to the monitoring controller part, an incident's explanation to the AI doctor,
// the switches kept in the state file to the controller.
class WatchView final : public ForwardedChanges<WatchViewModel> {
 public:
  WatchView(AppController& app, MonitoringController& monitoring, AiDoctorController& aiDoctor,
            std::shared_ptr<LiveIncidentMonitor> liveIncidents);

  bool compactLayout() const override;
  const std::vector<ConnectionTestResult>& connectionHistory() const override;

  bool monitoringEnabled() const override;
  QCoro::Task<void> setMonitoringEnabled(bool value) override;
  const std::string& livePingTarget() const override;
  QCoro::Task<void> setLivePingTarget(std::string target) override;
  bool notifyConnectionDegraded() const override;
  void setNotifyConnectionDegraded(bool value) override;
  bool monitorPausedForMeteredConnection() const override;
  MonitorUsage monitorUsageThisMonth() const override;
  MonitorReach monitorReachThisWeek() const override;

  std::vector<std::shared_ptr<const Incident>> watchIncidents() const override;
  LiveIncidentMonitor* liveIncidentMonitor() override { return liveIncidents_.get(); }
  bool liveIncidentFeedRunning() const override;

  const std::optional<SymptomMarker>& symptomMarker() const override;
  bool symptomMarkerSaved() const override;
  bool symptomRetestOpened() const override;
  QCoro::Task<void> markSymptom() override;
  QCoro::Task<void> clearSymptomMarker() override;
  void openSymptomRetest() override;

  std::optional<WeeklyReport> weeklyReport() const override;
  bool isExportingWeeklyReport() const override;
  const std::optional<std::string>& lastWeeklyReportPath() const override;
  QCoro::Task<std::optional<std::string>> exportWeeklyReport() override;
  bool canExportEvidenceReport() const override;
  QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceReport() override;
  std::optional<std::string> lastError() const override;
  QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceCsv() override;

  // Asks the AI doctor about one incident; the answer is kept for the Watch section.
  QCoro::Task<void> explainIncident(std::shared_ptr<const Incident> incident) override;
  QCoro::Task<void> explainLiveIncident(LiveIncident incident) override;
  bool isExplainingIncident() const override;
  const std::optional<std::string>& incidentExplanation() const override;

 private:
  AppController& app_;
  MonitoringController& monitoring_;
  AiDoctorController& aiDoctor_;
  std::shared_ptr<LiveIncidentMonitor> liveIncidents_;
};

}  // namespace lanternwick
