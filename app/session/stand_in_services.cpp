#include "app/session/stand_in_services.h"

#include <stdexcept>

namespace lanternwick::ports {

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
