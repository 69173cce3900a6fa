// Members of feature groups whose services are not built yet. Each keeps its place in the
// controller's flows and does nothing; the feature's own work replaces it.
#include "app/session/app_controller.h"

namespace lanternwick {

QCoro::Task<void> AppController::startPathMonitor(std::string /*target*/) {
  co_return;
}
QCoro::Task<void> AppController::stopPathMonitor() {
  co_return;
}

}  // namespace lanternwick
