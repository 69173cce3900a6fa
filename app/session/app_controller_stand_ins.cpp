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

void AppController::_syncChangeSessions() {}

bool AppController::canApplySystemChanges() const {
  return !isOptimizing_ && !(selectedProfile_ == ProfileType::custom && customSettingIds_.empty());
}

QCoro::Task<void> AppController::startPathMonitor(std::string /*target*/) {
  co_return;
}
QCoro::Task<void> AppController::stopPathMonitor() {
  co_return;
}

}  // namespace lanternwick
