/*
 * Answers the Investigate section's questions by passing them to four diagnostics controllers or
 * to the application, and stores no results itself. A screen starts a check through a returned
 * task, hears of changes through the application's listeners, and then reads the outcome through
 * the getters here. The one thing worked out in this code is the list of targets for path
 * monitoring. Some checks are started through the application while their state is read from a
 * controller, so the two sides of a pair may have different owners.
 */
#include "app/session/views/diagnostics_view.h"

#include "app/features/diagnostics/diagnostics_controller.h"
#include "app/features/diagnostics/network_stack_controller.h"
#include "app/features/diagnostics/queue_locator_controller.h"
#include "app/features/diagnostics/router_check_controller.h"
#include "app/session/app_controller.h"

#include <utility>

namespace lanternwick {

// The application is passed twice: to the base as the source of change notifications, and to app_
// for the forwarded calls. The members are references, so the application and the four controllers
// must outlive this view.
DiagnosticsView::DiagnosticsView(AppController& app, DiagnosticsController& diagnostics,
                                 QueueLocatorController& queueLocator,
                                 RouterCheckController& routerCheck,
                                 NetworkStackController& networkStack)
    : ForwardedChanges(app),
      app_(app),
      diagnostics_(diagnostics),
      queueLocator_(queueLocator),
      routerCheck_(routerCheck),
      networkStack_(networkStack) {}

bool DiagnosticsView::compactLayout() const {
  return app_.compactLayout();
}

bool DiagnosticsView::isTesting() const {
  return app_.isTesting();
}

// Builds the list anew on every call, with the gateway first when the last test found one, then
// two fixed public DNS resolvers. It therefore holds two or three entries and is never empty. A
// gateway equal to one of the fixed addresses would appear twice.
std::vector<std::string> DiagnosticsView::pathMonitorTargets() const {
  std::vector<std::string> targets;
  // The order of the tests matters: the result, its localization and the gateway address may each
  // be absent, and each is checked before the next is read through it. The local result also keeps
  // the test result alive while the address is copied.
  if (const auto result = app_.lastResult(); result && result->localization &&
                                             result->localization->gatewayAddress &&
                                             !result->localization->gatewayAddress->empty()) {
    targets.push_back(*result->localization->gatewayAddress);
  }
  targets.emplace_back("1.1.1.1");
  targets.emplace_back("8.8.8.8");
  return targets;
}

const std::optional<NetworkDiagnostics>& DiagnosticsView::diagnostics() const {
  return diagnostics_.lastDiagnostics();
}

bool DiagnosticsView::isRunningDiagnostics() const {
  return diagnostics_.isRunningDiagnostics();
}

// Awaits inside a coroutine of its own, so the caller's task finishes after the controller's does.
QCoro::Task<void> DiagnosticsView::runDiagnostics() {
  co_await diagnostics_.runDiagnostics();
}

bool DiagnosticsView::ecnPathSupported() const {
  return diagnostics_.ecnPathSupported();
}

bool DiagnosticsView::ecnServerConfigured() const {
  return diagnostics_.ecnServerConfigured();
}

bool DiagnosticsView::isCheckingEcn() const {
  return diagnostics_.isCheckingEcn();
}

const std::optional<EcnPathResult>& DiagnosticsView::ecnPathResult() const {
  return diagnostics_.lastEcnPath();
}

// The classic result is kept apart from the one ecnPathResult returns, so a screen can show both
// side by side.
const std::optional<EcnPathResult>& DiagnosticsView::ecnClassicResult() const {
  return diagnostics_.lastEcnClassicPath();
}

const std::optional<EcnServerResult>& DiagnosticsView::ecnServerResult() const {
  return diagnostics_.lastEcnServer();
}

bool DiagnosticsView::ecnMissingIpv4() const {
  return diagnostics_.ecnPathLacksIpv4();
}

// The target is taken by value so that the coroutine frame owns it, then moved on; a reference
// could dangle once the caller goes on.
QCoro::Task<void> DiagnosticsView::runEcnPathCheck(std::string target) {
  co_await diagnostics_.runEcnPathCheck(std::move(target));
}

bool DiagnosticsView::queueLocatorSupported() const {
  return queueLocator_.queueLocatorSupported();
}

bool DiagnosticsView::isLocatingQueue() const {
  return queueLocator_.isLocatingQueue();
}

bool DiagnosticsView::canLocateQueue() const {
  return queueLocator_.canLocateQueue();
}

const std::optional<QueueLocatorResult>& DiagnosticsView::lastQueueLocatorResult() const {
  return queueLocator_.lastQueueLocatorResult();
}

bool DiagnosticsView::queueLocatorNoIpv4() const {
  return queueLocator_.queueLocatorNoIpv4();
}

// Not a coroutine: it hands back the controller's own task, which adds no second frame. The caller
// must keep or await that task as if it had called the controller.
QCoro::Task<void> DiagnosticsView::runQueueLocator(std::string target) {
  return queueLocator_.runQueueLocator(std::move(target));
}

bool DiagnosticsView::networkQualityOffered() const {
  return app_.networkQualityOffered();
}

bool DiagnosticsView::isReadingNetworkQuality() const {
  return app_.isReadingNetworkQuality();
}

const std::optional<NetworkQualityResult>& DiagnosticsView::networkQualityResult() const {
  return app_.networkQualityResult();
}

QCoro::Task<void> DiagnosticsView::runNetworkQuality() {
  return app_.runNetworkQuality();
}

// The ECN check, the queue locator and the router check send through the platform's hop probe
// (and sockets), not through a ping tool: they are offered wherever the platform has one.
bool DiagnosticsView::pingCommandAvailable() const {
  return app_.hasHopProbe();
}

bool DiagnosticsView::networkStackWindows() const {
  return app_.platform().windows();
}

bool DiagnosticsView::isReadingNetworkStack() const {
  return networkStack_.isReading();
}

bool DiagnosticsView::networkStackReadFailed() const {
  return networkStack_.readFailed();
}

std::vector<std::string> DiagnosticsView::networkStackEvidenceLines() const {
  return networkStack_.evidenceLines();
}

// The consent belongs to the application, while the reading state and evidence lines come from
// networkStack_.
bool DiagnosticsView::networkStackConsentGranted() const {
  return app_.networkStackConsentGranted();
}

QCoro::Task<void> DiagnosticsView::setNetworkStackConsent(bool allow) {
  return app_.setNetworkStackConsent(allow);
}

// Started through the application rather than on networkStack_, though isReadingNetworkStack,
// networkStackReadFailed and networkStackEvidenceLines report from there. Keep this route when
// changing it, or whatever the application does around the read is skipped.
QCoro::Task<void> DiagnosticsView::readNetworkStackStatus() {
  return app_.readNetworkStackStatus();
}

bool DiagnosticsView::isCheckingRouter() const {
  return routerCheck_.isCheckingRouter();
}

double DiagnosticsView::routerCheckProgress() const {
  return routerCheck_.routerCheckProgress();
}

const std::optional<RouterProbeResult>& DiagnosticsView::routerProbeResult() const {
  return routerCheck_.routerProbeResult();
}

const std::optional<GatewayStallResult>& DiagnosticsView::gatewayStallResult() const {
  return routerCheck_.stallResult();
}

bool DiagnosticsView::canRunRouterCheck() const {
  return routerCheck_.canRunRouterCheck();
}

// The view does not consult canRunRouterCheck before forwarding, so that answer serves the caller
// when it decides whether to offer the check.
QCoro::Task<void> DiagnosticsView::runRouterCheck() {
  return routerCheck_.runRouterCheck();
}

// Returns a new string and leaves the given text as it was, so callers must show or store the
// returned one.
std::string DiagnosticsView::redactMachineEvidence(const std::string& text) const {
  return app_.redactMachineEvidence(text);
}

}  // namespace lanternwick
