/*
 * Holds the controller's smaller desktop duties: support bundles, update checks, launch at login,
 * closing to the tray, account deletion and commands from a remote source. User-facing operations
 * here mostly follow one pattern: change a member, call _safeNotify so that listeners read the new
 * state, and record failures in lastError_ instead of throwing. The remote command handlers
 * differ, since they throw so that the sender gets a failure. A bundle must be exported before it
 * can be uploaded, because the upload reads the path the export left in lastSupportBundlePath_.
 * Window actions go through trayChannel_ and are skipped when it is not set.
 */
#include "app/features/support/support_bundle_service.h"
#include "app/features/support/support_bundle_uploader.h"
#include "app/platform/build_info.h"
#include "app/session/app_controller.h"
#include "app/session/desktop_status_bridge.h"

#include "app/features/remote_commands/remote_command_target.h"
#include "app/session/app_controller_support.h"

#include <algorithm>
#include <stdexcept>

namespace lanternwick {
namespace {

constexpr std::size_t kBundleRecentResults = 20;

}  // namespace

QCoro::Task<std::optional<std::string>> AppController::exportSupportBundle() {
  // The error is copied before it is cleared, because the export resets lastError_ for its own
  // outcome while the bundle should still carry the problem that was showing beforehand.
  const auto previousError = lastError_;
  lastError_.reset();
  _safeNotify();
  try {
    SupportBundleRequest request;
    request.version = BuildInfo::version();
    request.buildNumber = BuildInfo::buildNumber();
    if (previousError) request.lastError = previousError->message;
    request.diagnosticsEnabled = settings_.telemetryEnabled;
    for (const auto& event : operationTimeline_) request.operations.push_back(event.toJson());
    const auto& history = connectionHistory();
    const std::size_t count = std::min(history.size(), kBundleRecentResults);
    for (std::size_t i = 0; i < count; ++i) {
      // Reads from the end so that the newest result comes first: with 50 entries the indexes run
      // from 49 down to 30, with 3 entries from 2 to 0. An empty history gives a count of 0, so
      // the unsigned subtraction is never reached.
      const auto& result = history[history.size() - 1 - i];
      request.recentResults.push_back(Json{{"timestamp", formatIso8601(result.timestamp)},
                                           {"downloadMbps", result.downloadMbps},
                                           {"uploadMbps", result.uploadMbps},
                                           {"idleLatencyMs", result.idleLatencyMs},
                                           {"jitterMs", result.jitterMs},
                                           {"packetLossPercent", result.packetLossPercent}});
    }
    request.settings = Json{{"profile", profileTypeName(selectedProfile_)},
                            {"status", optimizationStatusName(optimizationStatus())},
                            {"autoOptimizeOnGameDetect", settings_.autoOptimizeOnGameDetect},
                            {"autoSuspendProcesses", settings_.autoSuspendProcesses},
                            {"autoPowerPlan", settings_.autoPowerPlan},
                            {"firstUseWarningAccepted", firstUseWarningAccepted_},
                            {"detected", detectedStateNames(optimization_->detectedSettings())}};
    const auto bundle = co_await supportBundles_->write(std::move(request));
    // Set after a successful write, so a failed export leaves the path of an earlier bundle in
    // place for uploadSupportBundle.
    lastSupportBundlePath_ = bundle.path;
    _safeNotify();
    co_return bundle.path;
  } catch (...) {
    lastError_ = UserFailure(failure_code::bundleWrite, errorText(std::current_exception()));
  }
  _safeNotify();
  co_return std::nullopt;
}

bool AppController::canSendSupportBundle() const {
  // An absent uploader counts as not able to send.
  return supportBundleUploader_ && supportBundleUploader_->canSend();
}

QCoro::Task<std::optional<std::string>> AppController::uploadSupportBundle() {
  if (!lastSupportBundlePath_) {
    lastError_ = UserFailure(failure_code::bundleNone, "There is no support bundle to send yet.");
    _safeNotify();
    co_return std::nullopt;
  }
  lastError_.reset();
  _safeNotify();
  try {
    auto reference = co_await supportBundleUploader_->upload(*lastSupportBundlePath_);
    _safeNotify();
    co_return reference;
  } catch (const SupportBundleUploadException& e) {
    // An upload exception keeps its own failure code; anything else falls to the general handler
    // below and is reported as a bundle that was not accepted.
    lastError_ = UserFailure(e.code(), e.what());
  } catch (...) {
    lastError_ = UserFailure(failure_code::bundleNotAccepted, errorText(std::current_exception()));
  }
  _safeNotify();
  co_return std::nullopt;
}

void AppController::acknowledgePreviousCrash() {
  previousCrash_.reset();
  _safeNotify();
}

void AppController::acknowledgeInitializationFailure() {
  initializationFailure_.reset();
}

QCoro::Task<void> AppController::recordSectionVisit(std::string section) {
  Json properties = Json::object();
  properties["section"] = std::move(section);
  co_await env_.telemetry->event(std::string("section.first_viewed"), std::move(properties));
}

QCoro::Task<void> AppController::recordFeedbackEvent(std::string name, std::string screen) {
  Json properties = Json::object();
  properties["screen"] = std::move(screen);
  co_await env_.telemetry->event(std::move(name), std::move(properties));
}

QCoro::Task<DesktopUpdateResult> AppController::checkForUpdates(bool publish) {
  auto result = co_await updates_->check();
  // Without publish the result goes to the caller alone: the stored updateResult_ stays as it was,
  // and no notice or event is sent.
  if (publish) {
    updateResult_ = result;
    _safeNotify();
    sendEvent("update_check.completed",
              Json{{"state", std::string(desktopUpdateStateName(result.state))},
                   {"hasManifest", result.manifest.has_value()}});
  }
  co_return result;
}

LaunchAtLoginSupport AppController::launchAtLoginSupport() const {
  return launchAtLogin_->support();
}

QCoro::Task<void> AppController::setLaunchAtLogin(bool enabled) {
  if (launchAtLoginSupport() != LaunchAtLoginSupport::supported) co_return;
  const bool applied = co_await launchAtLogin_->setEnabled(enabled);
  if (applied) {
    launchAtLoginEnabled_ = enabled;
  } else {
    // When the system did not take the change, the shown state is read back instead of assumed.
    launchAtLoginEnabled_ = co_await launchAtLogin_->isEnabled();
  }
  // The preference keeps what was asked for, even if it was not applied: a refused request to
  // enable is saved as enabled, while launchAtLoginEnabled_ holds the state read back. The time in
  // defaultedAt is carried over.
  launchAtLoginPreference_ = LaunchAtLoginPreference{enabled, launchAtLoginPreference_.defaultedAt};
  co_await launchAtLoginStore_->save(launchAtLoginPreference_);
  sendEvent("launch_at_login.set", Json{{"enabled", enabled}, {"applied", applied}});
  _safeNotify();
}

QCoro::Task<void> AppController::_syncLaunchAtLogin() {
  if (launchAtLoginSupport() != LaunchAtLoginSupport::supported) co_return;
  launchAtLoginEnabled_ = co_await launchAtLogin_->isEnabled();
  _safeNotify();
}

QCoro::Task<void> AppController::setCloseToTray(bool value) {
  settings_.closeToTray = value;
  // Any explicit choice, on or off, marks the question as decided; _applyCloseToTray passes the
  // opposite of this flag on to the tray channel.
  settings_.closeToTrayDecided = true;
  _safeNotify(Change::settings);
  startBackground(_saveState());
  co_await _applyCloseToTray();
}

QCoro::Task<void> AppController::_applyCloseToTray() {
  if (!trayChannel_) co_return;
  try {
    co_await trayChannel_->setMinimizeToTray(settings_.closeToTray, !settings_.closeToTrayDecided);
  } catch (...) {
    // The choice is saved; the window keeps its current behaviour until the next start.
  }
}

void AppController::requestClose() {
  // Further requests are ignored while one is open. resolveCloseRequest lowers the flag, after
  // which a new request is announced again.
  if (closeRequested_) return;
  closeRequested_ = true;
  _safeNotify();
}

QCoro::Task<void> AppController::resolveCloseRequest(bool toTray, bool remember) {
  closeRequested_ = false;
  if (remember) {
    settings_.closeToTray = toTray;
    settings_.closeToTrayDecided = true;
    // The save is awaited here, unlike in setCloseToTray, because the application may exit a few
    // lines down and a background write might not finish in time.
    co_await _saveState();
    co_await _applyCloseToTray();
  }
  _safeNotify();
  if (!trayChannel_) co_return;
  try {
    // Without remember the answer applies to this one close and the stored setting stays
    // untouched.
    if (toTray) {
      co_await trayChannel_->hideWindow();
    } else {
      co_await trayChannel_->exitApplication();
    }
  } catch (...) {
  }
}

QCoro::Task<void> AppController::exitDesktopApp() {
  if (!trayChannel_) co_return;
  try {
    co_await trayChannel_->exitApplication();
  } catch (...) {
  }
}

void AppController::requestOpenHome() {
  openHomeRequested_ = true;
  _safeNotify();
}

void AppController::requestOpenBoost() {
  openBoostRequested_ = true;
  _safeNotify();
}

void AppController::toggleOverlay() {
  overlayVisible_ = !overlayVisible_;
  _safeNotify();
}

QCoro::Task<AccountDeletionResult> AppController::deleteAccount() {
  auto deleting = env_.accountDeletion->deleteAccount();
  // The result is a variant, and any alternative other than AccountDeleted leaves the local
  // records alone.
  AccountDeletionResult result = co_await std::move(deleting);
  // Local records go only once the backend confirmed the deletion.
  if (std::holds_alternative<AccountDeleted>(result)) co_await clearLocalHistory();
  co_return result;
}

void AppController::_syncRemoteCommands() {
  if (!env_.desktopCommands) return;
  // Handlers are attached once, however often this runs, and before the poller starts, so that the
  // first command fetched finds them in place.
  if (!env_.desktopCommands->hasHandlers())
    env_.desktopCommands->attachHandlers(_commandHandlers());
  env_.desktopCommands->startPoller();
}

DesktopCommandHandlers AppController::_commandHandlers() {
  DesktopCommandHandlers handlers;
  // The handlers capture the controller itself, so it must outlive whatever keeps them.
  handlers.checkNow = [this] { return checkNowCommand(); };
  handlers.startPathRun = [this](std::string target) {
    return startPathRunCommand(std::move(target));
  };
  handlers.stopPathRun = [this] { return stopPathRunCommand(); };
  return handlers;
}

QCoro::Task<std::optional<std::string>> AppController::checkNowCommand() {
  // Done only with this test's own result: a test that failed or did not run is reported as
  // failed, never as done with another result of the history (a scheduled check the test waited
  // for adds one of its own).
  if (_lineBusyForTest()) throw std::runtime_error("A connection test is already running.");
  const auto result = co_await _runConnectionTestForResult();
  // An empty result covers both a failed test and one that was refused after the check above; the
  // fallback text is used when no test error is recorded.
  if (!result) throw std::runtime_error(lastTestError().value_or("No connection test ran."));
  co_return formatIso8601(result->timestamp.toUtc());
}

QCoro::Task<std::optional<std::string>> AppController::startPathRunCommand(std::string target) {
  // A command names its target from outside: only a public address is probed, and a name is
  // looked up here once, so the monitor probes exactly the address that was checked.
  auto checking = checkRemoteCommandTarget(std::move(target), remoteTargetResolver_);
  // From here on the resolved address is used instead of the given name; passing the name on would
  // allow a second lookup with a different answer.
  const std::string address = co_await std::move(checking);
  co_await startPathMonitor(address);
  const auto run = pathMonitor_->active();
  // The start is judged by whether a run is active afterwards, and the monitor's own start error,
  // if it has one, becomes the command's failure text.
  if (!run) {
    throw std::runtime_error(pathMonitor_->startError().value_or("path monitor did not start"));
  }
  co_return run->id;
}

QCoro::Task<std::optional<std::string>> AppController::stopPathRunCommand() {
  const auto run = pathMonitor_->active();
  std::optional<std::string> id;
  // The id is taken before the stop, while the run is still the active one. With no active run the
  // stop is called all the same and the command returns no id.
  if (run) id = run->id;
  co_await stopPathMonitor();
  co_return id;
}

AppController::ListenerId AppController::addListener(Listener listener) {
  return ChangeNotifier::addListener(std::move(listener));
}

AppController::ListenerId AppController::addListener(std::function<void()> listener) {
  // Going through the base class reference makes the name lookup start in ChangeNotifier. A plain
  // call to addListener with this argument type would pick this same function again and recurse
  // without end.
  return static_cast<ChangeNotifier&>(*this).addListener(std::move(listener));
}

const LaunchAtLoginPreference& AppController::launchAtLoginPreference() const {
  return launchAtLoginPreference_;
}

}  // namespace lanternwick
