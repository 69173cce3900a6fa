#include "app/session/app_controller.h"

namespace lanternwick {

void AppController::trackAiEvent(std::string name, Json properties) {
  // Telemetry is best effort: a screen that reports an event goes on whatever happens to it.
  try {
    if (!env_.telemetry) return;
    sendEvent(std::move(name), std::move(properties));
  } catch (...) {
  }
}

}  // namespace lanternwick
