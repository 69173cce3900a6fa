// Members of feature groups whose services are not built yet. Each keeps its place in the
// controller's flows and does nothing; the feature's own work replaces it.
#include "app/session/app_controller.h"

namespace lanternwick {

QCoro::Task<void> AppController::refreshHelperStatus() {
  co_return;
}
QCoro::Task<void> AppController::refreshNetworkLinks() {
  co_return;
}

void AppController::_startNetworkPathWatch() {
  if (networkPathWatchStarted_) return;
  networkPathWatchStarted_ = true;
}

QCoro::Task<void> AppController::fetchRecommendations() {
  co_return;
}
QCoro::Task<void> AppController::detectCurrentSettings() {
  co_return;
}
QCoro::Task<void> AppController::_importEarlierBackup() {
  co_return;
}
QCoro::Task<void> AppController::_loadBackupAvailability() {
  co_return;
}
void AppController::_recomputeStatus() {}

void AppController::_startGameDetection() {
  if (gameDetectionStarted_) return;
  gameDetectionStarted_ = true;
}

void AppController::_syncChangeSessions() {}

QCoro::Task<void> AppController::readNetworkStackStatus(DateTime /*afterTestAt*/) {
  co_return;
}

bool AppController::canApplySystemChanges() const {
  return !isOptimizing_ && !(selectedProfile_ == ProfileType::custom && customSettingIds_.empty());
}

QCoro::Task<void> AppController::endManualSession() {
  co_return;
}

}  // namespace lanternwick
