/*
 * Lets the diagnostics screens be tested without a network or a system probe. The fake view model
 * exposes its state as public fields that most getters hand straight back, and its run methods
 * only record that they were called. A test sets fields, calls `changed()` so that listeners are
 * told, settles the event loop, and then reads the texts below the root widget. Results never
 * appear by themselves: running a check leaves its result and progress fields as the test set
 * them.
 */
#pragma once

// What the diagnostics screen test files share: texts, event-loop settling and a view model
// the screens are driven through.
#include "app/core/change_notifier.h"
#include "app/features/diagnostics/diagnostics_view_model.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/styled_text.h"

#include <QCoreApplication>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick::diagnostics_screens_test {

// The locale is fixed rather than taken from the system, so expected strings do not depend on the
// language of the machine running the tests.
inline std::unique_ptr<AppLocalizations> english() {
  return lookupAppLocalizations(AppLocale{"en", "", ""});
}

// The texts shown below `root` (StyledText has no meta-object of its own to look it up by).
inline QStringList shownTexts(const QWidget& root) {
  QStringList texts;
  // The search is recursive and leaves out `root` itself. Visibility is not checked, so the text
  // of a hidden widget is listed as well.
  for (auto* widget : root.findChildren<QWidget*>()) {
    if (auto* text = dynamic_cast<StyledText*>(widget)) texts << text->text();
  }
  return texts;
}

// Several rounds are needed because handling one event may post another, for instance a rebuild
// that schedules old widgets for deletion.
inline void settleScreens(int rounds = 5) {
  // Queued signals first, as the event loop delivers them, then the deferred deletions.
  for (int i = 0; i < rounds; ++i) {
    // Returns as soon as nothing is pending; the 10 ms only cap a round that keeps producing
    // events.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // `processEvents` does not reliably deliver deferred deletions outside a running loop, so they
    // are flushed here for all receivers. Without this, widgets already replaced could still turn
    // up in `shownTexts`.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A router check that has not run.
class IdleRouterCheck final : public RouterCheckViewModel {
 public:
  bool isCheckingRouter() const override { return false; }
  double routerCheckProgress() const override { return 0; }
  const std::optional<RouterProbeResult>& routerProbeResult() const override { return probe_; }
  const std::optional<GatewayStallResult>& gatewayStallResult() const override { return stall_; }
  bool canRunRouterCheck() const override { return true; }
  QCoro::Task<void> runRouterCheck() override { co_return; }
  std::string redactMachineEvidence(const std::string& text) const override { return text; }

 private:
  // Nothing sets these two, so they stay empty. They are members because the getters return
  // references, which must not point at a temporary.
  std::optional<RouterProbeResult> probe_;
  std::optional<GatewayStallResult> stall_;
};

// `ChangeNotifier` supplies the listener list and `DiagnosticsViewModel` the interface the screens
// see; the two listener overrides below join them.
class FakeDiagnosticsViewModel final : public ChangeNotifier, public DiagnosticsViewModel {
 public:
  // Not owned: the test keeps the object alive for as long as a screen may ask for it.
  IdleRouterCheck* router = nullptr;  // none: the section shows no router check
  RouterCheckViewModel* routerCheck() override { return router; }
  bool compact = false;
  bool ping = true;  // the system's ping speaks the Windows options
  bool testing = false;
  std::vector<std::string> targets{"1.1.1.1", "8.8.8.8"};
  std::optional<NetworkDiagnostics> record;
  bool running = false;
  int diagnosticsRuns = 0;
  bool pathSupported = false;
  bool serverConfigured = false;
  bool checkingEcn = false;
  std::optional<EcnPathResult> l4s;
  std::optional<EcnPathResult> classic;
  std::optional<EcnServerResult> server;
  std::vector<std::string> ecnTargets;
  bool consent = false;
  // Keeps each stored choice in order, so a test can tell granting and then revoking from a single
  // refusal.
  std::vector<bool> consentsStored;
  int reads = 0;
  bool queueSupported = false;
  bool locating = false;
  bool otherMeasurement = false;
  std::optional<QueueLocatorResult> queueResult;
  bool queueNoIpv4 = false;
  std::vector<std::string> queueTargets;
  bool qualityOffered = false;
  bool readingQuality = false;
  std::optional<NetworkQualityResult> quality;
  int qualityRuns = 0;
  bool windows = true;

  // Assigning a field notifies nobody. Call this after a group of assignments, and listeners see
  // them together.
  void changed() { notifyListeners(Changes::all()); }
  ListenerId addListener(Listener listener) override {
    // The qualified name matters: an unqualified call would pick this override again and recurse
    // without end.
    return ChangeNotifier::addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }

  bool compactLayout() const override { return compact; }
  bool isTesting() const override { return testing; }
  bool pingCommandAvailable() const override { return ping; }
  std::vector<std::string> pathMonitorTargets() const override { return targets; }
  const std::optional<NetworkDiagnostics>& diagnostics() const override { return record; }
  bool isRunningDiagnostics() const override { return running; }
  QCoro::Task<void> runDiagnostics() override {
    // A `QCoro::Task` starts at once, so the count has already risen when the call returns, even
    // if the task is not awaited.
    ++diagnosticsRuns;
    co_return;
  }
  bool ecnPathSupported() const override { return pathSupported; }
  bool ecnServerConfigured() const override { return serverConfigured; }
  bool isCheckingEcn() const override { return checkingEcn; }
  const std::optional<EcnPathResult>& ecnPathResult() const override { return l4s; }
  const std::optional<EcnPathResult>& ecnClassicResult() const override { return classic; }
  const std::optional<EcnServerResult>& ecnServerResult() const override { return server; }
  bool ecnMissingIpv4() const override { return false; }
  QCoro::Task<void> runEcnPathCheck(std::string target) override {
    ecnTargets.push_back(target);
    co_return;
  }
  bool queueLocatorSupported() const override { return queueSupported; }
  bool isLocatingQueue() const override { return locating; }
  // Derived from three fields instead of having its own: with `queueSupported` true and `locating`
  // false, setting `otherMeasurement` still makes it false.
  bool canLocateQueue() const override { return queueSupported && !locating && !otherMeasurement; }
  const std::optional<QueueLocatorResult>& lastQueueLocatorResult() const override {
    return queueResult;
  }
  bool queueLocatorNoIpv4() const override { return queueNoIpv4; }
  QCoro::Task<void> runQueueLocator(std::string target) override {
    queueTargets.push_back(target);
    co_return;
  }
  bool networkQualityOffered() const override { return qualityOffered; }
  bool isReadingNetworkQuality() const override { return readingQuality; }
  const std::optional<NetworkQualityResult>& networkQualityResult() const override {
    return quality;
  }
  QCoro::Task<void> runNetworkQuality() override {
    ++qualityRuns;
    co_return;
  }
  bool networkStackWindows() const override { return windows; }
  bool isReadingNetworkStack() const override { return false; }
  bool networkStackReadFailed() const override { return false; }
  std::vector<std::string> networkStackEvidenceLines() const override {
    return {"Delivery Optimization was idle."};
  }
  bool networkStackConsentGranted() const override { return consent; }
  QCoro::Task<void> setNetworkStackConsent(bool allow) override {
    consentsStored.push_back(allow);
    // The getter reports the new choice right away, but listeners hear of it only through
    // `changed()`.
    consent = allow;
    co_return;
  }
  QCoro::Task<void> readNetworkStackStatus() override {
    ++reads;
    co_return;
  }
};

}  // namespace lanternwick::diagnostics_screens_test
