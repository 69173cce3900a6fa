#pragma once

// The services of feature groups that are not built yet, each reduced to what the application
// core calls of it, with an inert body: it starts nothing, reads and writes no file, sends
// nothing, and answers the neutral value. Each is replaced by its feature's own service; those
// left are empty types that nothing calls yet.

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/connection_test/connection_test_models.h"
#include "app/core/change_notifier.h"
#include "app/features/device_care/smart_care_models.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick::ports {

// ---- System settings changes ---------------------------------------------------------------

// (The macOS command service is the feature's own: app/features/system_settings.)

// ---- Gaming --------------------------------------------------------------------------------

// (Detection, the discovery consent, sessions and their reports, crash evidence, the crash
// analysis, the UDP capture and server probing are in app/features/gaming.)

// ---- Device care ---------------------------------------------------------------------------

// The memory and performance monitors, the storage explanation and the health scan are the
// feature's own (app/features/device_care).

// ---- Cloud services, AI doctor and reports -------------------------------------------------

// The support bundle, its upload, the incident copy, account deletion, the report brand and
// the AI doctor's chat are their features' own.

// ---- Network probes and diagnostics --------------------------------------------------------


}  // namespace lanternwick::ports
