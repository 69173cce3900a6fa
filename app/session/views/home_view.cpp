/*
 * Brings together what the home screen shows: the connection test, the AI analysis, city
 * statistics, bandwidth-heavy apps and recent incidents. Tests, uploads and statistics are started
 * through the application, while several of their results are read straight from the controller
 * that holds them. Incidents are converted into a smaller type for display, and the changes chip
 * is reduced to a yes or no. Listeners belong to the application, so the screen redraws on its
 * notifications.
 */
#include "app/session/views/home_view.h"

#include "app/features/ai_doctor/ai_doctor_controller.h"
#include "app/features/connection_test/connection_test_controller.h"
#include "app/features/gaming/gaming_controller.h"
#include "app/features/monitoring/monitoring_controller.h"
#include "app/features/result_sync/result_sync_controller.h"
#include "app/features/system_settings/boost_controller.h"
#include "app/session/app_controller.h"

namespace lanternwick {

HomeView::HomeView(AppController& app, ConnectionTestController& connectionTest,
                   ResultSyncController& resultSync, MonitoringController& monitoring)
    : ForwardedChanges(app),
      app_(app),
      connectionTest_(connectionTest),
      resultSync_(resultSync),
      monitoring_(monitoring) {}

bool HomeView::isTesting() const {
  return app_.isTesting();
}

const std::optional<ConnectionTestFailure>& HomeView::lastTestFailure() const {
  return app_.lastTestFailure();
}

const ConnectionTestProgress& HomeView::testProgress() const {
  return app_.testProgress();
}

const std::vector<ConnectionTestResult>& HomeView::connectionHistory() const {
  return app_.connectionHistory();
}

std::shared_ptr<const ConnectionTestResult> HomeView::lastResult() const {
  return app_.lastResult();
}

// The verdict and the trends come from the connection test controller, while the results and
// history come from the application.
ConnectionVerdict HomeView::verdict() {
  return connectionTest_.verdict();
}

MetricTrend HomeView::trendFor(TrendMetric metric) {
  return connectionTest_.trendFor(metric);
}

int HomeView::speedTestMaxConnections() const {
  return app_.speedTestMaxConnections();
}

bool HomeView::compactLayout() const {
  return app_.compactLayout();
}

QCoro::Task<void> HomeView::runConnectionTest() {
  return app_.runConnectionTest();
}

std::shared_ptr<ports::ResultUploader> HomeView::resultSync() const {
  return resultSync_.uploader();
}

QCoro::Task<void> HomeView::retryResultSync() {
  return app_.retryResultSync();
}

const std::optional<CopilotAnalysis>& HomeView::copilotAnalysis() const {
  return app_.aiDoctor().copilotAnalysis();
}

bool HomeView::isAnalyzing() const {
  return app_.aiDoctor().isAnalyzing();
}

// Home asks for the analysis of a poor grade only: the AI Doctor page's failures are its own.
const std::optional<std::string>& HomeView::analysisError() const {
  return app_.aiDoctor().analysisErrorFrom("bad_grade");
}

// The source key must match the one analysisError reads; with a different key the message on
// screen would stay after being dismissed.
void HomeView::dismissAnalysisError() {
  app_.aiDoctor().dismissAnalysisError("bad_grade");
}

std::optional<DateTime> HomeView::analysisResultAt() const {
  return app_.aiDoctor().analysisResultAt();
}

// The source says where the request came from. Only a failure recorded under the key that
// analysisError reads will show on Home, so callers should pass that same key for errors to appear
// here.
QCoro::Task<void> HomeView::requestCopilotAnalysis(std::string source) {
  return app_.requestCopilotAnalysis(std::nullopt, std::move(source));
}

// Writes the controller's field directly and sends no notification from here. Passing false clears
// the focus whatever item held it, not just the shaper.
void HomeView::focusBoostShaper(bool on) {
  app_.boostController().focusItem = on ? std::optional(BoostItemId::shaper) : std::nullopt;
}

const std::optional<CityStatsSnapshot>& HomeView::cityStats() const {
  return resultSync_.cityStats();
}

bool HomeView::cityStatsLoading() const {
  return resultSync_.cityStatsLoading();
}

// Loading goes through the application, while cityStats and cityStatsLoading read from
// resultSync_.
QCoro::Task<void> HomeView::loadCityStats() {
  return app_.loadCityStats();
}

bool HomeView::reduceMotion() const {
  return app_.reduceMotion();
}

// Uses the application's gaming controller, so the list and its loading are not separate state
// kept for Home.
const std::vector<SuspendableTarget>& HomeView::runningBandwidthApps() const {
  return app_.gaming().runningBandwidthApps();
}

QCoro::Task<void> HomeView::loadRunningBandwidthApps() {
  return app_.gaming().loadRunningBandwidthApps();
}

SpeedTestHeroArm HomeView::speedTestHeroArm() const {
  return app_.speedTestHeroArm();
}

bool HomeView::scheduledCheckRunning() const {
  return monitoring_.monitor().isChecking();
}

// True for every chip state except hidden, so a state added later counts as a change in place
// unless this test is adapted.
bool HomeView::changeInPlace() const {
  return app_.changesChipState() != ChangesChipState::hidden;
}

// Copies the start, end and kinds of each incident into a new list, keeping the controller's order
// and leaving none out: three incidents give three entries. The copies stay valid if the
// controller's list changes later. Entries are dereferenced unchecked, so the list must hold no
// null ones.
std::vector<HomeIncident> HomeView::recentIncidents() const {
  std::vector<HomeIncident> shown;
  for (const auto& incident : monitoring_.incidents()) {
    HomeIncident home;
    home.startedAt = incident->startedAt;
    home.endedAt = incident->endedAt;
    // Home names the kinds in the language it shows.
    home.kinds = incident->kinds;
    // Moved because the local is not used again, which spares a second copy of the kinds.
    shown.push_back(std::move(home));
  }
  return shown;
}

}  // namespace lanternwick
