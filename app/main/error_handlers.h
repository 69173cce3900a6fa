#pragma once

#include "app/features/telemetry/app_telemetry_service.h"

#include <memory>

namespace lanternwick {

// Installs the two global error handlers of the application code. Errors that Qt reports itself
// (critical messages, such as a failure while building or painting a screen) are printed as Qt
// prints them and reported as fatal errors with the context {"library": <the reporting
// category>}. Any other error that nothing caught (work started without waiting) is reported as
// a fatal error without context, then printed. Neither handler stops the process or changes any
// state; reporting never throws.
void installErrorHandlers(std::shared_ptr<AppTelemetryService> telemetry);

}  // namespace lanternwick
