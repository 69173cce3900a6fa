/*
 * Connects the monitoring services to the rest of the app, which it reaches only through host_.
 * Alerts go to the incident recorder, whose opened and closed notices come back here and lead to
 * saving, analysis and upload; live pings go to the live incident monitor. Symptom markers, weekly
 * and evidence reports and the device list are handled here too. Work that waits may outlast this
 * object, so the pattern is to take a weak reference to alive_ before the wait and to leave
 * members alone afterwards until it has been checked.
 */
#include "app/features/monitoring/monitoring_controller.h"

#include "app/core/path_text.h"
#include "app/core/worker_pool.h"
#include "app/features/monitoring/alert_texts.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"

#include <algorithm>
#include <cstdio>

#include "app/core/signal_wait.h"
#include "app/features/reports/evidence_report.h"
#include "app/features/reports/report_export_service.h"

#include <QCoroFuture>

namespace lanternwick {

namespace {

std::string controllerOneDecimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace

MonitoringController::MonitoringController(MonitoringServices services, MonitoringHost host,
                                           const Clock& clock)
    : s_(services), host_(std::move(host)), clock_(clock) {
  // The monitor and the recorder outlive this part and the recorder's notices are queued: each
  // listener first asks whether this part is still there.
  const std::weak_ptr<bool> alive = alive_;
  // Asks for both the pointer and the flag: the destructor clears the flag before the members go,
  // so a listener called during destruction stops as well.
  const auto here = [alive] {
    const auto live = alive.lock();
    return live && *live;
  };
  s_.monitor.addAlertListener([this, here](const MonitorAlert& alert) {
    if (here()) onMonitorAlert(alert);
  });
  s_.monitor.addCheckListener([this, here](const ConnectionTestResult& r) {
    if (here()) onMonitorCheck(r);
  });
  // Home says that a scheduled check runs while it does.
  s_.monitor.addCheckingListener([this, here] {
    if (here()) host_.notify();
  });
  s_.recorder.addOpenedListener([this, here](std::shared_ptr<const Incident> incident) {
    if (here()) background(onIncidentOpened(std::move(incident)));
  });
  s_.recorder.addClosedListener([this, here](std::shared_ptr<const Incident> incident) {
    if (here()) background(onIncidentClosed(std::move(incident)));
  });
  if (s_.liveIncidents != nullptr) {
    // These two listeners hold a bare `this` without asking `here`, so their ids are kept and the
    // destructor must remove them.
    liveListener_ = s_.liveIncidents->addListener([this] { host_.notify(); });
    liveAlertListener_ = s_.liveIncidents->addAlertListener([this](const LiveIncident& incident) {
      if (!host_.canNotify()) return;
      const auto strings = host_.strings();
      background(host_.showNotification(
          strings->notifDegradedTitle(),
          strings->sentraneLiveAlertBody(liveIncidentTitleIn(incident, *strings))));
    });
  }
}

// The flag is cleared before anything else, so listeners and waiting work find this part gone.
// After that the listeners that do not look at the flag are removed one by one.
MonitoringController::~MonitoringController() {
  *alive_ = false;
  if (feed_) s_.pings.removePointListener(*feed_);
  // The live-incident monitor belongs to the process and outlives this part.
  if (s_.liveIncidents != nullptr) {
    s_.liveIncidents->removeListener(liveListener_);
    s_.liveIncidents->removeAlertListener(liveAlertListener_);
  }
}

// A value exists only while this part's own feed is on. A failed latest ping gives none, so an
// older latency is not shown as the current one.
std::optional<double> MonitoringController::liveLatencyMs() const {
  if (!feed_) return std::nullopt;
  const auto& latest = s_.pings.latest();
  if (!latest || !latest->success) return std::nullopt;
  return latest->latencyMs;
}

// Gives the figures that suit the kind. Packet loss is shown without its usual value, and an
// unreachable connection has no figure to show, so it falls through to the alert's own message.
std::string MonitoringController::monitorAlertDetail(const MonitorAlert& alert) {
  switch (alert.kind) {
    case MonitorAlertKind::latencyDegraded:
    case MonitorAlertKind::bufferbloatRegressed:
      return std::to_string(roundHalfAwayFromZero(alert.value)) + "ms, usually " +
             std::to_string(roundHalfAwayFromZero(alert.baselineValue)) + "ms";
    case MonitorAlertKind::throughputDropped:
      return controllerOneDecimal(alert.value) + " Mbps, usually " +
             controllerOneDecimal(alert.baselineValue) + " Mbps";
    case MonitorAlertKind::packetLoss:
      return controllerOneDecimal(alert.value) + "%";
    case MonitorAlertKind::connectionUnreachable:
      break;
  }
  return alert.message;
}

QCoro::Task<void> MonitoringController::loadIncidents() {
  try {
    auto load = s_.incidentStore.load();
    auto loaded = co_await std::move(load);
    // An empty list is not passed on, and a failed load leaves the recorder as it is.
    if (!loaded.empty()) s_.recorder.restoreIncidents(std::move(loaded));
  } catch (...) {
  }
}

QCoro::Task<void> MonitoringController::persistIncidents() {
  std::vector<Incident> copy;
  // The incidents are copied before the wait, so what the recorder changes meanwhile cannot reach
  // a save under way. Each save carries the whole list, which lets a later one make up for a
  // failure swallowed here.
  for (const auto& incident : s_.recorder.incidents()) copy.push_back(*incident);
  try {
    auto save = s_.incidentStore.save(std::move(copy));
    co_await std::move(save);
  } catch (...) {
  }
}

QCoro::Task<void> MonitoringController::loadSymptomMarker(std::function<bool()> touched) {
  const std::weak_ptr<bool> alive = alive_;
  std::optional<SymptomMarker> marker;
  try {
    auto load = s_.markerStore.load();
    marker = co_await std::move(load);
  } catch (...) {
  }
  const auto live = alive.lock();
  // A marker set or cleared by the user while the file was being read wins over the stored one.
  // `touched` lets the caller add a reason of its own to drop it.
  if (!live || !*live || !marker || markerTouched_ || (touched && touched())) co_return;
  marker_ = std::move(marker);
  host_.notify();
}

// Joins kind, route and revision into one text, so a change in any of the three gives a new key.
// Without a path the key keeps the same three-part shape.
std::string MonitoringController::networkKey(const std::optional<NetworkPathSnapshot>& path) {
  if (!path) return "null:null:null";
  return std::string(networkConnectionKindName(path->kind)) + ":" +
         (path->hasRoute ? "true" : "false") + ":" + std::to_string(path->revision);
}

void MonitoringController::onPoint(const PingDataPoint& point) {
  if (s_.liveIncidents == nullptr) return;
  const auto path = currentPath();
  const std::string kind = path ? std::string(networkConnectionKindName(path->kind)) : "unknown";
  // Along with the ping goes whether a test was running at that moment, either one started in the
  // app or a scheduled check, since a test's own traffic can slow the pings.
  s_.liveIncidents->record(point, kind, networkKey(path), host_.canNotify(),
                           host_.measuring() || s_.monitor.isChecking(), s_.pings.target());
}

void MonitoringController::onNetworkPathChanged() {
  // The first notice is the path at start, not a change.
  if (networkPathSeen_) lastNetworkChangeAt_ = now();
  networkPathSeen_ = true;
  scheduleNetworkPathRefresh();
}

void MonitoringController::scheduleNetworkPathRefresh() {
  // Each notice supersedes the wait of the one before, so a burst refreshes once.
  auto waiting = refreshAfterPathSettles(++pathRefreshGeneration_);
  if (host_.startBackground) {
    host_.startBackground(std::move(waiting));
  } else {
    startDetached(std::move(waiting));
  }
}

// Three notices in quick succession start three waits with generations 1, 2 and 3. The first two
// wake to find the counter at 3 and leave; the third refreshes. While another refresh is running
// it waits a further 350 ms and looks again, because refreshNetworkDevices would return at once
// without reading the new path.
QCoro::Task<void> MonitoringController::refreshAfterPathSettles(std::uint64_t generation) {
  const std::weak_ptr<bool> alive = alive_;
  for (;;) {
    auto pause = lanternwick::sleepFor(std::chrono::milliseconds(350));
    co_await std::move(pause);
    const auto live = alive.lock();
    if (!live || !*live || generation != pathRefreshGeneration_) co_return;
    // A refresh under way is not joined: the next one reads the new path.
    if (!refreshingDevices_) break;
  }
  auto refresh = refreshNetworkDevices();
  co_await std::move(refresh);
}

// Brings the live feed and the scheduled monitor in line with the user's setting. Each branch acts
// only on a difference, so calling it again without a change starts and stops nothing.
QCoro::Task<void> MonitoringController::syncMonitoring() {
  const std::weak_ptr<bool> alive = alive_;
  if (s_.liveIncidents != nullptr) {
    // Restoring is waited for before the feed is opened, so the stored history is in place when
    // the first ping arrives.
    auto restore = s_.liveIncidents->restore();
    co_await std::move(restore);
  }
  const auto live = alive.lock();
  if (!live || !*live) co_return;
  // Read after the wait, so a setting changed during the restore counts.
  const bool enabled = host_.monitoringEnabled();
  if (enabled && !feed_) {
    feed_ = s_.pings.addPointListener([this](const PingDataPoint& point) { onPoint(point); });
    s_.pings.acquire(kLiveOwner);
  } else if (!enabled && feed_) {
    // The listener goes before the ping monitor is released, so no further point reaches onPoint.
    // Resetting feed_ also makes liveLatencyMs answer with no value.
    s_.pings.removePointListener(*feed_);
    feed_.reset();
    s_.pings.release(kLiveOwner);
    if (s_.liveIncidents != nullptr) s_.liveIncidents->interrupt("Monitoring stopped");
  }
  if (enabled && !s_.monitor.running()) {
    auto load = s_.monitor.loadHistory();
    co_await std::move(load);
    const auto still = alive.lock();
    // The setting may have been switched off while the history was loading, and starting now would
    // go against it.
    if (!still || !*still || !host_.monitoringEnabled()) co_return;
    // Asked again because a second call may have started the monitor during the same wait.
    if (!s_.monitor.running()) {
      s_.monitor.start();
      host_.event("monitoring.started", Json::object(), "info");
      auto sync = host_.syncLaunchAtLogin();
      co_await std::move(sync);
    }
  } else if (!enabled && s_.monitor.running()) {
    s_.monitor.stop();
    host_.event("monitoring.stopped", Json::object(), "info");
  }
  const auto after = alive.lock();
  if (after && *after) host_.notify();
}

// Accepts only the two listed targets. False means either that the target is not one of them or
// that it is already in use, so a caller cannot tell the two apart.
bool MonitoringController::setLivePingTarget(const std::string& target) {
  if (target != "8.8.8.8" && target != "1.1.1.1") return false;
  if (target == s_.pings.target()) return false;
  s_.pings.setTarget(target);
  // What was measured so far belongs to the old target, so the live monitor is told to break off
  // before pings to the new one are recorded.
  if (s_.liveIncidents != nullptr) s_.liveIncidents->interrupt("Live ping target changed");
  return true;
}

void MonitoringController::onMonitorCheck(const ConnectionTestResult& result) {
  if (host_.recordMeasurement) host_.recordMeasurement(result);
  s_.recorder.recordSample(result);
  // The recorder has just received the sample, so the incidents are saved only while one is open;
  // without one there is nothing new to keep.
  if (s_.recorder.openIncident()) background(persistIncidents());
  background(onMonitorCheckAsync(result));
}

void MonitoringController::background(QCoro::Task<void> work) {
  // The owner counts the work and outlives it; without one it runs detached.
  if (host_.startBackground) {
    host_.startBackground(std::move(work));
  } else {
    startDetached(std::move(work));
  }
}

// Takes the result by value: the listener's reference may be gone by the time this resumes.
QCoro::Task<void> MonitoringController::onMonitorCheckAsync(ConnectionTestResult result) {
  const std::weak_ptr<bool> alive = alive_;
  std::vector<ConnectionTestResult> results{std::move(result)};
  auto append = host_.appendResults(std::move(results));
  co_await std::move(append);
  const auto live = alive.lock();
  if (!live || !*live) co_return;
  // The score follows the append, so the new result is already in the history that it is worked
  // out from.
  host_.recomputeHealthScore();
  host_.notify();
}

void MonitoringController::onMonitorAlert(const MonitorAlert& alert) {
  // The list as it stood before the alert. An open incident found in it by pointer was not created
  // by this alert, which is how the save below tells it from a new one.
  const auto before = s_.recorder.incidents();
  s_.recorder.handleAlert(alert, s_.monitor.baseline());
  // A reopened or extended incident is saved at once, so an outage that ends the program keeps
  // it; a new one is saved by its "opened" handler.
  if (const auto open = s_.recorder.openIncident();
      open && alert.state == MonitorAlertState::degraded &&
      std::find(before.begin(), before.end(), open) != before.end()) {
    background(persistIncidents());
  }
  Json properties = Json::object();
  properties["kind"] = monitorAlertKindName(alert.kind);
  properties["state"] = monitorAlertStateName(alert.state);
  host_.event("monitor.alert", std::move(properties),
              alert.state == MonitorAlertState::degraded ? "warning" : "info");
  if (host_.canNotify()) background(notifyMonitorAlert(alert));
  // Only a degradation collects evidence here. When an incident closes, onIncidentClosed does its
  // own collecting, because its analysis has to wait for the result.
  if (alert.state == MonitorAlertState::degraded) background(collectSystemEvidence());
  host_.notify();
}

// The alert is a copy and the texts are finished before the wait. Nothing of this object is used
// after it, so no check of alive_ is needed.
QCoro::Task<void> MonitoringController::notifyMonitorAlert(MonitorAlert alert) {
  const auto strings = host_.strings();
  const std::string label = alertLabelIn(alert.kind, *strings);
  std::string title, body;
  if (alert.state == MonitorAlertState::degraded) {
    title = strings->notifDegradedTitle();
    body = strings->notifDegradedBody(label, alertDetailIn(alert, *strings));
  } else {
    title = strings->notifRecoveredTitle();
    body = strings->notifRecoveredBody(label);
  }
  auto show = host_.showNotification(std::move(title), std::move(body));
  co_await std::move(show);
}

// Adds system network events to the recorder's incidents and saves them if there were any. A
// failure is swallowed: the evidence is an extra, and an incident is kept without it.
QCoro::Task<void> MonitoringController::collectSystemEvidence() {
  const std::weak_ptr<bool> alive = alive_;
  try {
    auto collect = s_.events.collect();
    const auto events = co_await std::move(collect);
    const auto live = alive.lock();
    if (!live || !*live) co_return;
    s_.recorder.attachSystemEvents(events);
    if (!events.empty()) background(persistIncidents());
  } catch (...) {
  }
}

QCoro::Task<void> MonitoringController::onIncidentOpened(std::shared_ptr<const Incident> incident) {
  const std::weak_ptr<bool> alive = alive_;
  auto persist = persistIncidents();
  // The save comes first, so the incident has been offered to the disk before the upload. The
  // shared pointer keeps it alive during the wait, even if the recorder lets go of it.
  co_await std::move(persist);
  const auto live = alive.lock();
  if (!live || !*live) co_return;
  // The account hears of the incident as it opens; the copy at its close adds the cause.
  if (host_.uploadIncident) host_.uploadIncident(*incident, std::nullopt);
}

// The order matters: the system events are collected and waited for before the cause is sought,
// and the save follows. Upload and event come last, when the cause is known.
QCoro::Task<void> MonitoringController::onIncidentClosed(std::shared_ptr<const Incident> incident) {
  const std::weak_ptr<bool> alive = alive_;
  auto collect = collectSystemEvidence();
  co_await std::move(collect);
  if (const auto live = alive.lock(); !live || !*live) co_return;
  lastAnalysis_ = RootCauseAnalyzer().analyze(*incident);
  auto persist = persistIncidents();
  co_await std::move(persist);
  const auto live = alive.lock();
  if (!live || !*live) co_return;
  Json properties = Json::object();
  properties["durationSeconds"] =
      std::chrono::duration_cast<std::chrono::seconds>(incident->durationAt(now())).count();
  Json kinds = Json::array();
  for (const auto kind : incident->kinds) kinds.push_back(monitorAlertKindName(kind));
  properties["kinds"] = std::move(kinds);
  properties["truncated"] = incident->truncated;
  // Stays empty when the analysis names no primary cause. The upload then goes out without one,
  // and the event leaves the property out.
  std::optional<std::string> primaryCause;
  if (const auto* primary = lastAnalysis_->primary()) {
    primaryCause = rootCauseName(primary->cause);
    properties["primaryCause"] = *primaryCause;
  }
  if (host_.uploadIncident) host_.uploadIncident(*incident, primaryCause);
  properties["inconclusive"] = lastAnalysis_->hypotheses.empty();
  host_.event("incident.recorded", std::move(properties), "info");
  host_.notify();
}

std::optional<std::string> MonitoringController::recentIncidentEvidence() const {
  const DateTime at = now();
  std::vector<std::shared_ptr<const Incident>> recent;
  for (const auto& incident : s_.recorder.incidents()) {
    // Age is taken from the end, or from the start while the incident is open. One that ended 23
    // hours ago is included even if it began 30 hours ago.
    const DateTime reference = incident->endedAt.value_or(incident->startedAt);
    if (at.instant - reference.instant <= std::chrono::hours(24)) recent.push_back(incident);
  }
  if (recent.empty()) return std::nullopt;
  // Keeps the last three in the recorder's order, which limits the length of the text.
  if (recent.size() > 3) recent.erase(recent.begin(), recent.end() - 3);
  std::string text;
  for (std::size_t i = 0; i < recent.size(); ++i) {
    if (i > 0) text += "\n\n---\n\n";
    std::optional<RootCauseAnalysis> analysis;
    // An incident still open is described without an analysis, as its evidence is not complete.
    if (recent[i]->endedAt) analysis = RootCauseAnalyzer().analyze(*recent[i]);
    text += buildIncidentDescription(*recent[i], analysis);
  }
  // Redaction runs over the finished text, so it covers the descriptions and the causes alike. A
  // host that sets no redaction gets the text as it is.
  return host_.redact ? host_.redact(text) : text;
}

// Unlike recentIncidentEvidence, this analyses the incident whether or not it has ended.
std::string MonitoringController::incidentEvidence(const Incident& incident) const {
  const std::string text =
      buildIncidentDescription(incident, RootCauseAnalyzer().analyze(incident));
  return host_.redact ? host_.redact(text) : text;
}

std::string MonitoringController::liveIncidentEvidence(const LiveIncident& incident) const {
  const std::string text = incident.describe();
  return host_.redact ? host_.redact(text) : text;
}

QCoro::Task<void> MonitoringController::markSymptom() {
  const std::weak_ptr<bool> alive = alive_;
  // Set before the first wait, so a stored marker that is still loading cannot replace the one
  // made here.
  markerTouched_ = true;
  std::optional<ConnectionTestResult> newest;
  if (const auto last = host_.lastResult()) newest = *last;
  SymptomMarker marker = SymptomMarker::capture(now(), s_.recorder.incidents(), newest);
  marker_ = marker;
  markerSaved_ = false;
  // Clears the mark of an earlier failed opening. True here means only that there is no failure to
  // show; openSymptomRetest sets the real outcome.
  retestOpened_ = true;
  host_.notify();
  auto save = s_.markerStore.save(marker);
  const bool saved = co_await std::move(save);
  const auto live = alive.lock();
  if (!live || !*live) co_return;
  // The marker may have been replaced or cleared during the save. The outcome is taken over only
  // when the ids match, or it would be credited to the wrong marker.
  if (marker_ && marker_->id() == marker.id()) markerSaved_ = saved;
  host_.notify();
}

QCoro::Task<void> MonitoringController::clearSymptomMarker() {
  const std::weak_ptr<bool> alive = alive_;
  markerTouched_ = true;
  marker_.reset();
  // Saving an empty value is how the store is told to forget the marker. The marker is already
  // gone from memory by then, whatever the store answers.
  auto save = s_.markerStore.save(std::nullopt);
  const bool saved = co_await std::move(save);
  const auto live = alive.lock();
  if (!live || !*live) co_return;
  markerSaved_ = saved;
  host_.notify();
}

void MonitoringController::openSymptomRetest() {
  if (!marker_) return;
  try {
    // A missing website address, a refusal by openUrl and an exception all end as the same failed
    // opening, so the window has one case to show.
    retestOpened_ =
        !host_.websiteBaseUrl.empty() && host_.openUrl(marker_->retestUri(host_.websiteBaseUrl));
  } catch (...) {
    retestOpened_ = false;
  }
  host_.notify();
}

std::optional<WeeklyReport> MonitoringController::weeklyReport() const {
  return weeklyReportFrom(host_.history(), s_.recorder.incidents(), host_.networkChangeNotices(),
                          now());
}

QCoro::Task<void> MonitoringController::maybeDeliverWeeklyReport() {
  const auto report = weeklyReport();
  if (!report || !s_.weekly.shouldDeliver(*report)) co_return;
  const std::weak_ptr<bool> alive = alive_;
  const auto strings = host_.strings();
  auto show =
      host_.showNotification(strings->notifWeeklyReportTitle(),
                             strings->notifWeeklyReportBody(report->tests, report->incidents,
                                                            report->mostCommonGradeLabel()));
  // The report is marked as delivered only after the notification was handed over. If showing it
  // throws, the mark is never reached.
  co_await std::move(show);
  if (const auto live = alive.lock(); !live || !*live) co_return;
  s_.weekly.markDelivered(*report);  // a failure reaches initialisation
  Json properties = Json::object();
  properties["tests"] = report->tests;
  host_.event("weekly_report.delivered", std::move(properties), "info");
  background(fetchWeeklyReportAiReading());
}

QCoro::Task<void> MonitoringController::fetchWeeklyReportAiReading() {
  auto request = TrendAnalysisApiClient::buildRequest(host_.history(), 7, clock_.now());
  // Below five points no analysis is asked for, and the installation id is not fetched either.
  if (request.points.size() < 5) co_return;
  const std::weak_ptr<bool> alive = alive_;
  host_.notify();
  try {
    std::optional<std::string> subscriber;
    if (host_.installationId) {
      auto asking = host_.installationId();
      subscriber = co_await std::move(asking);
      if (const auto live = alive.lock(); !live || !*live) co_return;
    }
    auto analyze = s_.trends.analyze(std::move(request), std::move(subscriber));
    // The answer is not used here. The notice at the end makes the window look again, after a
    // success and after a failure alike.
    co_await std::move(analyze);
  } catch (...) {
  }
  const auto live = alive.lock();
  if (live && *live) host_.notify();
}

QCoro::Task<std::optional<std::string>> MonitoringController::exportWeeklyReport() {
  if (exportingWeekly_) co_return std::nullopt;
  const auto report = weeklyReport();
  if (!report) {
    lastError_ = kNoWeeklyReportText;
    host_.notify();
    co_return std::nullopt;
  }
  // Set before the notice, so the window sees the export as running. There is no wait in this
  // method, so the file is written within the call, and both the success path and the handler
  // clear the flag again.
  exportingWeekly_ = true;
  lastError_.reset();
  host_.notify();
  try {
    const auto path = s_.weekly.exportReport(*report, host_.reportFolder());
    lastWeeklyPath_ = pathToUtf8(path);
    Json properties = Json::object();
    properties["tests"] = report->tests;
    host_.event("weekly_report.exported", std::move(properties), "info");
  } catch (const std::exception& error) {
    lastError_ = std::string("The weekly report could not be saved: ") + error.what();
    exportingWeekly_ = false;
    host_.notify();
    co_return std::nullopt;
  }
  exportingWeekly_ = false;
  host_.notify();
  co_return std::optional<std::string>(lastWeeklyPath_);  // a copy: co_return moves an lvalue
}

QCoro::Task<std::optional<std::vector<std::string>>> MonitoringController::exportEvidenceReport(
    std::optional<DateTime> since, std::vector<ReportFormat> formats) {
  if (exportingEvidence_) co_return std::nullopt;
  const std::weak_ptr<bool> alive = alive_;
  auto report = EvidenceReport::fromHistory(host_.history(), now(), since);
  // The checks go onto a copy of the report, and only when there is one: they do not make a report
  // out of an empty history.
  if (report && host_.ecnPathResults) report = report->withEcnChecks(host_.ecnPathResults());
  if (!report) {
    lastError_ = kNoEvidenceReportText;
    host_.notify();
    co_return std::nullopt;
  }
  exportingEvidence_ = true;
  lastError_.reset();
  host_.notify();
  // Folder and brand are read from the host before the worker starts, so the worker has no need to
  // call into it.
  const std::filesystem::path folder = host_.reportFolder();
  const std::optional<ReportBrand> brand =
      host_.reportBrand ? host_.reportBrand() : std::optional<ReportBrand>();
  // The page carries the logo embedded; one that cannot be had leaves the page without a logo.
  std::optional<ReportLogo> logo;
  if (brand && brand->logoUrl() && host_.fetchReportLogo) {
    auto fetching = host_.fetchReportLogo(*brand->logoUrl());
    logo = co_await std::move(fetching);
    if (const auto live = alive.lock(); !live || !*live) co_return std::nullopt;
  }
  // The files are written and flushed on a worker; the window keeps drawing.
  // Every file written, or the failure's sentence.
  struct Written {
    std::vector<std::string> files;
    std::string failure;
  };
  // Everything is captured by value, so the worker holds no reference to this object or to the
  // waiting coroutine. The report is copied and not moved because its figures are needed for the
  // event afterwards.
  auto writing = runOnWorker([report = *report, folder, brand, logo, formats]() -> Written {
    try {
      const auto exported =
          ReportExportService().exportReport(report, folder, brand, logo, formats);
      return {exported.files, {}};
    } catch (const ReportExportException& error) {
      return {{}, error.message()};
    } catch (const std::exception& error) {
      return {{}, std::string("The report could not be saved: ") + error.what()};
    }
  });
  const Written written = co_await std::move(writing);
  const std::string& failure = written.failure;
  if (const auto live = alive.lock(); !live || !*live) co_return std::nullopt;
  exportingEvidence_ = false;
  // An empty text stands for success, so every failure returned by the worker must carry some
  // words.
  if (!failure.empty()) {
    lastError_ = failure;
    host_.notify();
    co_return std::nullopt;
  }
  lastEvidenceFolder_ = pathToUtf8(folder);
  Json properties = Json::object();
  properties["samples"] = report->samples;
  properties["days"] = report->periodWholeDays();
  host_.event("evidence_report.exported", std::move(properties), "info");
  host_.notify();
  co_return std::optional<std::vector<std::string>>(written.files);
}

// Reads the devices on the network and merges them into the known list. A call during a running
// refresh returns at once without waiting for it, so its caller must not take the return as a sign
// of fresh data.
QCoro::Task<void> MonitoringController::refreshNetworkDevices() {
  if (refreshingDevices_) co_return;
  const std::weak_ptr<bool> alive = alive_;
  refreshingDevices_ = true;
  host_.notify();
  try {
    auto refresh = s_.inventory.refresh();
    const auto snapshot = co_await std::move(refresh);
    if (const auto live = alive.lock(); !live || !*live) co_return;
    devicesSupported_ = snapshot.context.networkId != "unsupported";
    const auto strings = host_.strings();
    auto never = [](const std::string&) { return false; };
    // The merge gets the old records together with the id of the network they came from. Both are
    // replaced only afterwards; storing the new id first would pass old records off as belonging
    // to the new network.
    auto update = NetworkInventory::merge(never, devices_, devicesNetworkId_, snapshot, *strings);
    devices_ = std::move(update.records);
    devicesNetworkId_ = snapshot.context.networkId;
    for (auto& event : update.events) s_.inventory.append(std::move(event));
  } catch (...) {
  }
  const auto live = alive.lock();
  if (!live || !*live) co_return;
  // Reached after a failure too, so one failed refresh does not block later ones; the device list
  // then stays as it was if the snapshot could not be had.
  refreshingDevices_ = false;
  host_.notify();
}

}  // namespace lanternwick
