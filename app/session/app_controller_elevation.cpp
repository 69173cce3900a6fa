// Administrator rights: the check, the elevated relaunch and the always-run-as-administrator
// choice.
#include "app/session/app_controller.h"

#include <algorithm>

namespace lanternwick {
namespace {

constexpr const char* kSaveFailedText =
    "Could not save your selection. Lanternwick was not relaunched.";
constexpr const char* kRelaunchFailedText =
    "Could not relaunch as administrator. Right-click Lanternwick and choose Run as administrator.";

}  // namespace

// Off Windows this answers false and leaves the stored state alone. On Windows it notifies only
// when the answer differs from the stored one, so repeated checks cause no extra redraws.
QCoro::Task<bool> AppController::refreshElevation() {
  if (!platform().windows()) co_return false;
  bool elevated = false;
  try {
    elevated = co_await adminRelaunch_->hasAdminPrivileges();
  } catch (...) {
    // A check that cannot run proves nothing: treat the process as not elevated.
    elevated = false;
  }
  if (elevated != elevation_.elevated) {
    elevation_.elevated = elevated;
    _safeNotify();
  }
  co_return elevated;
}

// The intent is stored before the state is saved, and a failed save stops the relaunch. True means
// a new process was launched; false means this one carries on, with the intent cleared.
QCoro::Task<bool> AppController::relaunchElevated(std::optional<std::string> intent) {
  elevation_.cancelled = false;
  elevation_.saveFailed = false;
  pendingOptimizationReview_ = std::move(intent);
  sendEvent("optimization.relaunch_elevated");
  bool saved = true;
  try {
    co_await _saveStateOrThrow();
  } catch (...) {
    saved = false;
  }
  if (!saved) {
    pendingOptimizationReview_.reset();
    elevation_.saveFailed = true;
    lastError_ = kSaveFailedText;
    _safeNotify();
    co_return false;
  }

  // The watchdog is ended before the launch and begun again only if this process stays. Either
  // hook may be empty.
  if (env_.watchdogEnd) co_await env_.watchdogEnd();
  // The service ends this process 300 ms after a launch.
  const auto result = co_await adminRelaunch_->relaunchElevated();
  if (result == ElevationLaunchResult::launched) co_return true;

  if (env_.watchdogBegin) co_await env_.watchdogBegin();
  pendingOptimizationReview_.reset();
  co_await _saveState();
  // A cancelled launch is the user's choice, so it clears the error; any other failure shows the
  // text on relaunching by hand.
  if (result == ElevationLaunchResult::cancelled) {
    elevation_.cancelled = true;
    lastError_.reset();
    sendEvent("optimization.elevation_cancelled");
  } else {
    lastError_ = kRelaunchFailedText;
  }
  _safeNotify();
  co_return false;
}

// The choice shows at once; the event waits until the preference has been written.
QCoro::Task<void> AppController::setAlwaysRunAsAdmin(bool enabled) {
  elevation_.alwaysRunAsAdmin = enabled;
  _safeNotify();
  co_await adminLaunchPreference_->setEnabled(enabled);
  sendEvent("elevation.always_admin_changed", Json{{"enabled", enabled}});
}

}  // namespace lanternwick
