/*
 * Joins three sources into the Watch section's single model: the application controller for
 * settings and exports, the monitoring controller for incidents, usage and report state, and the
 * AI doctor for explanations. Several actions start in one object and are read back from another:
 * a symptom is marked through the application controller, but the marker is read from monitoring.
 * Explaining an incident takes two steps, as monitoring first turns it into evidence and the AI
 * doctor then works on that.
 */
#include "app/session/views/watch_view.h"

#include "app/features/ai_doctor/ai_doctor_controller.h"
#include "app/features/monitoring/monitoring_controller.h"
#include "app/session/app_controller.h"

#include <utility>

namespace lanternwick {

// The three references must outlive the view. The live incident monitor is shared, and if it is
// null, liveIncidentMonitor() returns null too.
WatchView::WatchView(AppController& app, MonitoringController& monitoring,
                     AiDoctorController& aiDoctor,
                     std::shared_ptr<LiveIncidentMonitor> liveIncidents)
    : ForwardedChanges(app),
      app_(app),
      monitoring_(monitoring),
      aiDoctor_(aiDoctor),
      liveIncidents_(std::move(liveIncidents)) {}

bool WatchView::compactLayout() const {
  return app_.compactLayout();
}

const std::vector<ConnectionTestResult>& WatchView::connectionHistory() const {
  return app_.connectionHistory();
}

bool WatchView::monitoringEnabled() const {
  return app_.monitoringEnabled();
}

QCoro::Task<void> WatchView::setMonitoringEnabled(bool value) {
  return app_.setMonitoringEnabled(value);
}

const std::string& WatchView::livePingTarget() const {
  return app_.livePingTarget();
}

QCoro::Task<void> WatchView::setLivePingTarget(std::string target) {
  return app_.setLivePingTarget(std::move(target));
}

bool WatchView::notifyConnectionDegraded() const {
  return app_.notifyConnectionDegraded();
}

void WatchView::setNotifyConnectionDegraded(bool value) {
  app_.setNotifyConnectionDegraded(value);
}

bool WatchView::monitorPausedForMeteredConnection() const {
  return monitoring_.monitorPausedForMeteredConnection();
}

MonitorUsage WatchView::monitorUsageThisMonth() const {
  return monitoring_.monitorUsageThisMonth();
}

MonitorReach WatchView::monitorReachThisWeek() const {
  return monitoring_.monitorReachThisWeek();
}

// The list is returned by value with shared pointers, so an incident stays alive for a caller that
// holds it even after monitoring drops it.
std::vector<std::shared_ptr<const Incident>> WatchView::watchIncidents() const {
  return monitoring_.incidents();
}

bool WatchView::liveIncidentFeedRunning() const {
  return monitoring_.liveFeedRunning();
}

const std::optional<SymptomMarker>& WatchView::symptomMarker() const {
  return monitoring_.symptomMarker();
}

bool WatchView::symptomMarkerSaved() const {
  return monitoring_.symptomMarkerSaved();
}

bool WatchView::symptomRetestOpened() const {
  return monitoring_.symptomRetestOpened();
}

QCoro::Task<void> WatchView::markSymptom() {
  return app_.markSymptom();
}

QCoro::Task<void> WatchView::clearSymptomMarker() {
  return app_.clearSymptomMarker();
}

// Goes straight to monitoring and returns at once, whereas marking and clearing go through the
// application controller and return tasks.
void WatchView::openSymptomRetest() {
  monitoring_.openSymptomRetest();
}

std::optional<WeeklyReport> WatchView::weeklyReport() const {
  return monitoring_.weeklyReport();
}

bool WatchView::isExportingWeeklyReport() const {
  return monitoring_.isExportingWeeklyReport();
}

const std::optional<std::string>& WatchView::lastWeeklyReportPath() const {
  return monitoring_.lastWeeklyReportPath();
}

// The export runs through the application controller, but its progress and the last path are read
// from monitoring.
QCoro::Task<std::optional<std::string>> WatchView::exportWeeklyReport() {
  return app_.exportWeeklyReport();
}

bool WatchView::canExportEvidenceReport() const {
  return monitoring_.canExportEvidenceReport();
}

std::optional<std::string> WatchView::lastError() const {
  return app_.lastError();
}

QCoro::Task<std::optional<std::vector<std::string>>> WatchView::exportEvidenceReport() {
  return app_.exportEvidenceReport();
}

QCoro::Task<std::optional<std::vector<std::string>>> WatchView::exportEvidenceCsv() {
  // Names CSV as the only format; exportEvidenceReport() passes none and leaves the choice to the
  // controller's default.
  return app_.exportEvidenceReport({ReportFormat::csv});
}

QCoro::Task<void> WatchView::explainIncident(std::shared_ptr<const Incident> incident) {
  // A null incident ends the task without asking the AI doctor, so this call leaves any earlier
  // explanation as it was. The check must stay ahead of the dereference below.
  if (!incident) co_return;
  // The incident is taken by value, so the coroutine frame keeps it alive until the explanation is
  // finished, even if the caller lets go of it.
  auto explaining = aiDoctor_.explainIncident(monitoring_.incidentEvidence(*incident));
  co_await std::move(explaining);
}

// Takes the incident itself rather than a pointer, so there is no null case; the copy in the frame
// lasts through the await.
QCoro::Task<void> WatchView::explainLiveIncident(LiveIncident incident) {
  auto explaining = aiDoctor_.explainIncident(monitoring_.liveIncidentEvidence(incident));
  co_await std::move(explaining);
}

// Recorded and live incidents go through the same AI doctor call, so this flag and the explanation
// below do not tell which kind was asked about.
bool WatchView::isExplainingIncident() const {
  return aiDoctor_.isExplainingIncident();
}

const std::optional<std::string>& WatchView::incidentExplanation() const {
  return aiDoctor_.incidentExplanation();
}

}  // namespace lanternwick
