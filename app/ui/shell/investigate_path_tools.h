#pragma once

#include "app/core/clock.h"
#include "app/features/diagnostics/ui/investigate_surface.h"
#include "app/features/path_monitor/path_monitor_view_model.h"
#include "app/ui/kit/desktop_target.h"

namespace lanternwick {

// The path monitor's parts of the Investigate section: the status line's state, Trace path and
// Stop, and the path trace card with the earlier runs, all read from the view model at each
// rebuild. The model must outlive the section.
InvestigatePathTools investigatePathTools(PathMonitorViewModel& model, NavigateCallback navigate,
                                          const Clock& clock);

}  // namespace lanternwick
