#include "app/session/stand_in_services.h"

#include <stdexcept>

namespace lanternwick::ports {

// ---- System settings changes ---------------------------------------------------------------

void PowerPlanService::adoptCpuSnapshot(std::optional<Json> snapshot) {
  if (!snapshot || !snapshot->is_object()) return;
  const auto values = snapshot->find("values");
  if (values == snapshot->end() || values->empty()) return;
  snapshot_ = std::move(snapshot);
}

QCoro::Task<void> ChangesController::load() {
  loaded_ = true;
  co_return;
}
void ChangesController::reconcile() {
  reconciled_ = true;
}
void ChangesController::requestUndoAll() {}

std::vector<BoostPlanEntry> BoostController::plan() const {
  return {};
}

// ---- Network probes and diagnostics --------------------------------------------------------

QCoro::Task<void> PathMonitorService::restore() {
  co_return;
}
void PathMonitorService::annotate(PathAnnotation /*annotation*/) {}
std::optional<std::string> PathMonitorService::activeRunId() const {
  return std::nullopt;
}
std::optional<std::string> PathMonitorService::startError() const {
  return std::nullopt;
}

}  // namespace lanternwick::ports
