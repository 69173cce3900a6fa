// Members of feature groups whose services are not built yet. Each keeps its place in the
// controller's flows and does nothing; the feature's own work replaces it.
#include "app/session/app_controller.h"

namespace lanternwick {

void AppController::_startNetworkPathWatch() {
  if (networkPathWatchStarted_) return;
  networkPathWatchStarted_ = true;
}

void AppController::_startGameDetection() {
  if (gameDetectionStarted_) return;
  gameDetectionStarted_ = true;
}

QCoro::Task<void> AppController::readNetworkStackStatus(DateTime /*afterTestAt*/) {
  co_return;
}

QCoro::Task<void> AppController::endManualSession() {
  co_return;
}
QCoro::Task<void> AppController::startPathMonitor(std::string /*target*/) {
  co_return;
}
QCoro::Task<void> AppController::stopPathMonitor() {
  co_return;
}

}  // namespace lanternwick
