// The monitoring and incident members: forwards to the monitoring controller part, and the
// host through which it reaches the rest of the application.
#include "app/core/path_text.h"
#include "app/features/diagnostics/diagnostics_components.h"
#include "app/session/app_controller.h"

#include "app/core/background_work.h"
#include "app/features/reports/report_logo_fetcher.h"
#include "app/l10n/app_strings.h"
#include "lanternwick/build_settings.h"

#include <QStandardPaths>

namespace lanternwick {
namespace {

// Holds the service for as long as the copy runs.
QCoro::Task<void> monitoringIncidentCopy(std::shared_ptr<RemoteWindowUploadService> service,
                                         Incident incident, std::optional<std::string> cause) {
  auto uploading = service->uploadIncident(std::move(incident), std::move(cause));
  co_await std::move(uploading);
}

}  // namespace

MonitoringHost AppController::monitoringHost() {
  MonitoringHost host;
  host.notify = [this] { _safeNotify(); };
  host.event = [this](std::string name, Json properties, std::string severity) {
    sendEvent(std::move(name), std::move(properties), std::move(severity));
  };
  host.showNotification = [this](std::string title, std::string body) {
    return showNotification(std::move(title), std::move(body));
  };
  host.appendResults = [this](std::vector<ConnectionTestResult> results) {
    return _appendConnectionResults(std::move(results));
  };
  host.recomputeHealthScore = [this] { _recomputeHealthScore(); };
  // A scheduled check joins the traffic-priority history as a baseline unless a priority session
  // runs.
  host.recordMeasurement = [this](const ConnectionTestResult& result) {
    startBackground(_recordScheduledMeasurement(result));
  };
  host.history = [this]() -> const std::vector<ConnectionTestResult>& {
    return connectionHistory();
  };
  host.lastResult = [this] { return lastResult(); };
  host.networkChangeNotices = [this] { return networkChangeNotices_; };
  host.monitoringEnabled = [this] { return settings_.monitoringEnabled; };
  host.canNotify = [this] { return settings_.notifyConnectionDegraded; };
  host.measuring = [this] { return isTesting() || deviceCare_.runningSmartCare; };
  host.syncLaunchAtLogin = [this] { return _syncLaunchAtLogin(); };
  host.openUrl = [this](const std::string& uri) { return env_.openUrl && env_.openUrl(uri); };
  host.strings = [] { return appStringsForSystemLocale(); };
  host.installationId = [this]() -> QCoro::Task<std::optional<std::string>> {
    // The store is shared and outlives the controller; nothing of the controller is read after
    // the wait.
    const std::shared_ptr<DesktopBillingIdentityStore> store = env_.identityStore;
    if (!store) co_return std::nullopt;
    try {
      auto loading = store->loadOrCreate();
      const DesktopBillingIdentity identity = co_await std::move(loading);
      co_return std::string(identity.installationId());
    } catch (...) {
      co_return std::nullopt;  // the reading goes without an id
    }
  };
  host.redact = [this](const std::string& text) { return evidenceRedactor_->redact(text); };
  host.reportFolder = [] {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
      folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return pathFromQString(folder);
  };
  host.websiteBaseUrl = build_settings::kWebsiteBaseUrl;
  host.reportBrand = [this] { return reportBrand_; };
  // The fetcher lives as long as the monitoring part that holds this function.
  host.fetchReportLogo = [fetcher = std::make_shared<ReportLogoFetcher>()](std::string url) {
    return fetcher->fetch(std::move(url));
  };
  host.startBackground = [this](QCoro::Task<void> work) { startBackground(std::move(work)); };
  host.networkPath = [this] { return diagnosticsServices_->networkPath->current(); };
  host.ecnPathResults = [this] {
    return std::vector<std::optional<EcnPathResult>>{diagnosticsGroup_->lastEcnPath(),
                                                     diagnosticsGroup_->lastEcnClassicPath()};
  };
  host.uploadIncident = [this](const Incident& incident, std::optional<std::string> primaryCause) {
    if (!env_.remoteWindowUpload) return;
    // Fire and forget: the result is not looked at, and a failed copy is not repeated.
    startDetached(
        monitoringIncidentCopy(env_.remoteWindowUpload, incident, std::move(primaryCause)));
  };
  return host;
}

// The history is loaded first: a record into an unloaded history would keep the saved one from
// being read, and its next write would replace it.
QCoro::Task<void> AppController::_recordScheduledMeasurement(ConnectionTestResult result) {
  AdaptiveTrafficController& adaptive = trafficControl_->adaptiveTraffic();
  co_await adaptive.load();
  adaptive.record(result, result.measurementMethod.value_or("monitor"), !adaptive.active());
  // The history's write ends inside this background work, so the controller outlives it.
  co_await adaptive.flushPreferences();
}

QCoro::Task<void> AppController::_loadIncidents() {
  auto load = monitoring_->loadIncidents();
  co_await std::move(load);
}

QCoro::Task<void> AppController::refreshNetworkDevices() {
  auto refresh = monitoring_->refreshNetworkDevices();
  co_await std::move(refresh);
}

QCoro::Task<void> AppController::_syncMonitoring() {
  auto sync = monitoring_->syncMonitoring();
  co_await std::move(sync);
}

QCoro::Task<void> AppController::_maybeDeliverWeeklyReport() {
  auto deliver = monitoring_->maybeDeliverWeeklyReport();
  co_await std::move(deliver);
}

QCoro::Task<void> AppController::setMonitoringEnabled(bool value) {
  if (value == settings_.monitoringEnabled) co_return;
  settings_.monitoringEnabled = value;
  co_await _saveState();
  co_await _syncMonitoring();
}

QCoro::Task<void> AppController::setLivePingTarget(std::string target) {
  if (!monitoring_->setLivePingTarget(target)) co_return;
  _safeNotify();
  co_await _saveState();
}

QCoro::Task<void> AppController::markSymptom() {
  symptomMarkerTouched_ = true;
  // A running path watch keeps the moment, so the timeline can set it against the hops.
  PathAnnotation symptom;
  symptom.at = DateTime::utc(clock_.now());
  symptom.kind = PathAnnotation::kSymptom;
  pathMonitor_->annotate(std::move(symptom));
  auto mark = monitoring_->markSymptom();
  co_await std::move(mark);
}

QCoro::Task<void> AppController::clearSymptomMarker() {
  symptomMarkerTouched_ = true;
  auto clear = monitoring_->clearSymptomMarker();
  co_await std::move(clear);
}

QCoro::Task<std::optional<std::vector<std::string>>> AppController::exportEvidenceReport(
    std::vector<ReportFormat> formats) {
  auto run = monitoring_->exportEvidenceReport(std::nullopt, std::move(formats));
  auto files = co_await std::move(run);
  lastError_ = monitoring_->lastError();
  _safeNotify();
  co_return files;
}

QCoro::Task<std::optional<std::string>> AppController::exportWeeklyReport() {
  auto run = monitoring_->exportWeeklyReport();
  auto path = co_await std::move(run);
  lastError_ = monitoring_->lastError();
  _safeNotify();
  co_return path;
}

}  // namespace lanternwick
