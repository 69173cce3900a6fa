/*
 * Runs a connection speed test and carries its result into the history, the health score, the
 * result upload and the notifications. A request passes the busy check, holds off the connection
 * monitor and then enters runConnectionTestGuarded, which does the measuring and storing; an
 * exception from there comes back to _runConnectionTestForResult and becomes lastError_ and the
 * test's own failure record. New results go through _appendConnectionResults, which also rebuilds
 * networkChangeNotices_ from the whole history. The history itself belongs to connectionTest_, and
 * most of the getters just pass its state on. Clearing the local records is done in two steps, the
 * state file before the history, with a way back from either.
 */
#include "app/core/rounding.h"
#include "app/features/connection_test/connection_test_components.h"
#include "app/features/monitoring/alert_texts.h"
#include "app/features/monitoring/monitoring_components.h"
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"
#include "app/session/app_controller.h"
#include "app/session/app_controller_support.h"

#include <chrono>
#include <stdexcept>

namespace lanternwick {
namespace {

// "87.4 Mbps · A+": the download rate with one decimal and the grade label.
Json completedProperties(std::int64_t durationMs, const ConnectionTestResult& result) {
  Json properties = Json::object();
  properties["durationMs"] = durationMs;
  properties["bufferbloatGrade"] = bufferbloatGradeLabel(result.bufferbloatGrade());
  properties["downloadMbps"] = result.downloadMbps;
  properties["uploadMbps"] = result.uploadMbps;
  properties["latencyMs"] = result.idleLatencyMs;
  return properties;
}

// Boost is offered when latency rises under upload by at least the verdict's gap and more than
// under download.
std::optional<Json> boostOffer(const ConnectionTestResult& result) {
  const double upRise = result.loadedLatencyUpMs - result.idleLatencyMs;
  const double downRise = result.loadedLatencyDownMs - result.idleLatencyMs;
  // With 20 ms idle, 80 ms under upload and 50 ms under download the rises are 60 and 30, so the
  // offer depends on 60 reaching the gap. Equal rises pass the second test as well. When download
  // suffers more, nothing is offered, however large the upload rise is.
  if (upRise < VerdictThresholds::gapMs || upRise < downRise) return std::nullopt;
  Json properties = Json::object();
  properties["up_rise_ms"] = roundHalfAwayFromZero(upRise);
  properties["build"] = "direct";
  return properties;
}

}  // namespace

// Until the scheduled check under way (if any) has ended.
QCoro::Task<void> AppController::_scheduledCheckEnded() {
  ConnectionMonitorService* monitor = monitoringServices_->connectionMonitor.get();
  if (monitor == nullptr || !monitor->isChecking()) co_return;
  const AsyncSignal<> ended;
  // The listener ignores notices that arrive while the check is still going and fires on the first
  // one that finds it ended. Nothing suspends between the isChecking test above and this
  // registration, so the coroutine opens no gap in which the end could be missed.
  const quint64 listener = monitor->addCheckingListener([monitor, ended] {
    if (!monitor->isChecking()) ended.fire();
  });
  co_await ended.wait();
  // Without the removal each test that had to wait would leave one more listener on the monitor.
  monitor->removeCheckingListener(listener);
}

// A test, the queue locator and the network-quality reading each load the line: one at a time.
bool AppController::_lineBusyForTest() const {
  return isTesting() || queueLocatorGroup_->isLocatingQueue() || isReadingNetworkQuality_;
}

QCoro::Task<void> AppController::runConnectionTest() {
  // The result is dropped here; callers of this form learn the outcome from the controller's state
  // and its change notices.
  co_await _runConnectionTestForResult();
}

QCoro::Task<std::optional<ConnectionTestResult>> AppController::_runConnectionTestForResult() {
  // The check comes before anything is touched, so a refused call leaves lastError_ and the test
  // under way as they are. No co_await lies between it and beginTest, which keeps another call on
  // the same thread from slipping in. An empty return can therefore mean either refused or failed.
  if (_lineBusyForTest()) co_return std::nullopt;
  lastError_.reset();
  connectionTest_->beginTest();
  _safeNotify();
  // Two tests at once load the line against each other and each measures the other's load. No
  // scheduled check starts while this test runs, and one under way ends first: at a first start
  // the monitor's first check is already running when a test is asked for (the remote "check
  // now", the test at launch), and which of the two took the line was down to timing.
  ConnectionMonitorService* monitor = monitoringServices_->connectionMonitor.get();
  if (monitor != nullptr) monitor->suspendForMeasurement();
  // The destructor resumes the monitor on each way out, including an exception from the wait below
  // or the rethrow at the end. As a local it is destroyed last, after endTest has run.
  struct Resume {
    ConnectionMonitorService* monitor;
    ~Resume() {
      if (monitor != nullptr) monitor->resumeAfterMeasurement();
    }
  } resume{monitor};
  co_await _scheduledCheckEnded();

  // Both times are taken after the wait for the scheduled check, so that wait does not count as
  // test duration. Durations use the monotonic clock, which a change of the system time cannot
  // bend; the wall clock time serves the path annotation.
  const auto started = clock_.monotonicNow();
  sendEvent("connection_test.started");
  const DateTime startedAt = DateTime::local(clock_.now());

  std::optional<ConnectionTestResult> result;
  std::exception_ptr failure;
  try {
    result = co_await runConnectionTestGuarded(started, startedAt);
  } catch (...) {
    failure = std::current_exception();
  }

  // An exception thrown while the failure is being recorded is held back until endTest and the
  // notice have run, then thrown on. Leaving at once would keep the test marked as begun.
  std::exception_ptr reportingFailure;
  if (failure) {
    try {
      const auto durationMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - started)
              .count();
      Json context = Json{{"operation", "connection_test"}};
      ConnectionTestFailure why;
      try {
        // Rethrowing is how the stored exception is sorted by type. A ConnectionTestException
        // brings its own failure record; anything else is filed as "other", so an error text of
        // "timed out" gives the message "Speed test failed: timed out" with the bare text kept
        // beside it.
        std::rethrow_exception(failure);
      } catch (const ConnectionTestException& e) {
        why = e.failure();
        if (e.phase()) context["phase"] = connectionTestPhaseName(*e.phase());
        if (e.diagnostics().is_object()) {
          // Diagnostics are written last, so an entry named "operation" or "phase" replaces the
          // value set before it.
          for (const auto& [key, value] : e.diagnostics().items()) context[key] = value;
        }
      } catch (...) {
        const std::string text = errorText(failure);
        why = {ConnectionTestFailureReason::other, "Speed test failed: " + text, text};
      }
      // The message is copied out first because the next line moves the whole record away.
      lastError_ = why.message;
      connectionTest_->setTestError(std::move(why));
      sendEvent("connection_test.failed", Json{{"durationMs", durationMs}}, "error");
      reportError(failure, std::move(context));
    } catch (...) {
      reportingFailure = std::current_exception();
    }
  }
  connectionTest_->endTest();
  _safeNotify();
  if (reportingFailure) std::rethrow_exception(reportingFailure);
  co_return result;
}

QCoro::Task<ConnectionTestResult> AppController::runConnectionTestGuarded(
    std::chrono::steady_clock::time_point started, DateTime startedAt) {
  AdaptiveTrafficController& adaptive = trafficControl_->adaptiveTraffic();
  // The adaptive preferences are loaded before the measurement because the result is recorded into
  // them and flushed further down.
  co_await adaptive.load();
  const auto config = ConnectionTestConfig::forUserTest(settings_.speedTestDurationSeconds,
                                                        settings_.speedTestMaxConnections,
                                                        settings_.speedTestAdaptive);
  ConnectionTestResult result = co_await testServices_->runner->run(config);
  // The localization still belongs to the test: nothing has been stored yet, so an exception here
  // ends the test as failed with no new history entry.
  auto localization = co_await _runLatencyLocalization();
  PathAnnotation load;
  // The annotation spans the time from the start of the test to the end of the localization, so
  // the path monitor's timeline shows when this test was loading the line.
  load.at = startedAt;
  load.kind = "load";
  load.until = DateTime::local(clock_.now());
  pathMonitor_->annotate(std::move(load));
  result = result.withLocalization(std::move(localization));
  std::vector<ConnectionTestResult> appended;
  appended.push_back(result);
  co_await _appendConnectionResults(std::move(appended));
  // Started in the background so that the test's end does not wait for this reading.
  startBackground(readNetworkStackStatus(result.timestamp));

  // A result that does not name its method gets the key built from the same three settings that
  // shaped the test configuration.
  const std::string method = result.measurementMethod.value_or(
      userTestMethodKey(settings_.speedTestDurationSeconds, settings_.speedTestMaxConnections,
                        settings_.speedTestAdaptive));
  adaptive.record(result, method, !adaptive.active(), true);
  co_await adaptive.flushPreferences();

  // The task takes its own copy of the result, and the test neither waits for the upload nor fails
  // with it.
  startBackground(_syncResult(result));

  // Cleared a second time because the awaits since the start gave other operations room to set an
  // error. The score is computed after the append so that it can include the new result, and the
  // state is saved after both.
  lastError_.reset();
  _recomputeHealthScore();
  co_await _saveState();

  const std::string grade(bufferbloatGradeLabel(result.bufferbloatGrade()));
  const auto durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - started)
          .count();
  sendEvent("connection_test.completed", completedProperties(durationMs, result));
  if (platform().windows()) {
    if (auto offer = boostOffer(result)) sendEvent("boost.offered", std::move(*offer));
  }

  if (settings_.notifyTestComplete) {
    const auto strings = appStringsForSystemLocale();
    std::string title = strings->notifTestCompleteTitle();
    std::string body = testCompleteNotificationBody(*strings, result.downloadMbps, grade);
    co_await showNotification(std::move(title), std::move(body));
  }
  co_return result;
}

QCoro::Task<void> AppController::_appendConnectionResults(
    std::vector<ConnectionTestResult> results) {
  if (results.empty()) co_return;
  // The notices are rebuilt from the full history, so a change is recognised by their number
  // growing. Going from 2 to 3 announces the third; going from 2 to 4 announces just the last; an
  // unchanged number stays silent.
  const std::size_t noticesBefore = networkChangeNotices_.size();
  co_await connectionTest_->appendResults(std::move(results));
  networkChangeNotices_ = detectNetworkChanges(connectionHistory());
  resultSync_->forgetThinCityStats();
  if (settings_.notifyNetworkChanges && networkChangeNotices_.size() > noticesBefore) {
    const auto notice = networkChangeNotices_.back();
    const auto strings = appStringsForSystemLocale();
    std::string title = strings->notifNetworkChangedTitle();
    std::string body = networkChangeSummaryIn(notice, *strings);
    co_await showNotification(std::move(title), std::move(body));
    sendEvent("network.changed",
              Json{{"fromInterface", notice.fromInterface ? Json(*notice.fromInterface) : Json()},
                   {"toInterface", notice.toInterface ? Json(*notice.toInterface) : Json()}},
              "info");
  }
  // The input was not empty, so an empty history at this point means the append did not take hold,
  // and there would be no newest result to pick up below.
  if (connectionHistory().empty()) {
    throw std::runtime_error("The connection history could not be read back after saving.");
  }
  connectionTest_->takeNewestResult();
}

QCoro::Task<void> AppController::_loadConnectionHistory() {
  co_await connectionTest_->loadHistory(std::move(legacySamples_));
  // A moved-from vector has no promised content, so it is emptied explicitly.
  legacySamples_.clear();
  networkChangeNotices_ = detectNetworkChanges(connectionHistory());
}

QCoro::Task<void> AppController::_loadSpeedTestHeroExperiment() {
  connectionTest_->loadHeroExperiment();
  _safeNotify();
  co_return;
}

void AppController::_recomputeHealthScore() {
  connectionTest_->recomputeHealthScore();
}

std::optional<DateTime> AppController::lastSmartCareScanTime() const {
  if (!deviceCare_.lastSmartCareScan) return std::nullopt;
  return deviceCare_.lastSmartCareScan->timestamp;
}

QCoro::Task<void> AppController::_syncResult(ConnectionTestResult result) {
  // "Share anonymous results" off: the result stays on this computer.
  if (!settings_.contributeAnonymousResults) co_return;
  const bool handedOver = co_await resultSync_->upload(std::move(result));
  if (!handedOver) co_return;
  sendEvent("result_sync.completed", Json{{"status", resultSync_->uploader()->statusName()}});
}

QCoro::Task<void> AppController::retryResultSync() {
  if (!settings_.contributeAnonymousResults) co_return;
  const bool handedOver = co_await resultSync_->retry();
  if (!handedOver) co_return;
  sendEvent("result_sync.completed", Json{{"status", resultSync_->uploader()->statusName()}});
}

QCoro::Task<void> AppController::loadCityStats() {
  // The notice names resultSync as what changed, unlike the plain notices elsewhere in these
  // members.
  std::function<void()> changed = [this] { _safeNotify(Change::resultSync); };
  auto load = resultSync_->loadCityStats(lastResult(), std::move(changed));
  co_await std::move(load);
}

QCoro::Task<bool> AppController::clearLocalHistory() {
  // The state file is saved without the records first: a state file that cannot be written
  // would bring them back at the next start. Only then does the history file go. A failure at
  // either step puts back what was there (in memory, and in the state file when it was already
  // written), so the user is told the truth: nothing was cleared.
  auto sessions = gaming_->sessionHistory();
  auto timeline = operationTimeline_;
  auto benchmark = lastBenchmark_;
  auto scan = deviceCare_.lastSmartCareScan;
  // Captures by reference and assigns from the copies without moving them, so it must run while
  // this coroutine's locals are alive and leaves the copies intact.
  const auto restore = [&] {
    gaming_->adoptHistory(sessions);
    operationTimeline_ = timeline;
    lastBenchmark_ = benchmark;
    deviceCare_.lastSmartCareScan = scan;
  };
  bool cleared = false;
  try {
    gaming_->clearHistory();
    operationTimeline_.clear();
    lastBenchmark_.reset();
    deviceCare_.lastSmartCareScan.reset();
    // The throwing form of the save is needed here, since a failed write has to reach the handler
    // below before the history is touched.
    co_await _saveStateOrThrow();
  } catch (...) {
    restore();
    lastError_ = UserFailure(failure_code::stateSave, errorText(std::current_exception()));
    _safeNotify();
    co_return false;
  }
  std::exception_ptr failure;
  try {
    co_await connectionTest_->clearHistory();
    cleared = true;
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, and undoing this step needs an awaited
    // save, so the exception is carried out of the handler first.
    failure = std::current_exception();
  }
  if (failure) {
    // Memory is put back before the save, because that save is what writes the old records into
    // the state file again.
    restore();
    lastError_ = UserFailure(failure_code::stateSave, errorText(failure));
    co_await _saveState();
  }
  _safeNotify();
  co_return cleared;
}

void AppController::setSpeedTestAdaptive(bool value) {
  _updatePortablePreference(&Settings::speedTestAdaptive, value);
}

QCoro::Task<void> AppController::setSpeedTestHeroArm(SpeedTestHeroArm arm) {
  // When the arm is not taken over, neither a notice nor an event goes out.
  if (!connectionTest_->setHeroArm(arm)) co_return;
  _safeNotify();
  sendEvent("hero_arm.overridden", speedTestHero().telemetryProperties());
}

const std::optional<std::string>& AppController::lastTestError() const {
  return connectionTest_->lastTestError();
}

const std::optional<ConnectionTestFailure>& AppController::lastTestFailure() const {
  return connectionTest_->lastTestFailure();
}

const ConnectionTestProgress& AppController::testProgress() const {
  return connectionTest_->testProgress();
}

const std::vector<ConnectionTestResult>& AppController::connectionHistory() const {
  return connectionTest_->connectionHistory();
}

std::shared_ptr<const ConnectionTestResult> AppController::lastResult() const {
  return connectionTest_->lastResult();
}

const std::optional<NetworkHealthScore>& AppController::healthScore() const {
  return connectionTest_->healthScore();
}

const std::vector<NetworkChangeNotice>& AppController::networkChangeNotices() const {
  return networkChangeNotices_;
}

const SpeedTestHeroExperiment& AppController::speedTestHero() const {
  return connectionTest_->speedTestHero();
}

}  // namespace lanternwick
