/*
 * Binds the event-log lookup to `runner`, kept by pointer, so `runner` must outlive the result.
 */
#include "app/features/telemetry/native_crash_watchdog.h"

namespace lanternwick {

NativeCrashWatchdog::FaultLookup systemFaultLookup(DesktopCommandRunner& runner) {
  DesktopCommandRunner* r = &runner;
  return [r](DateTime heartbeatAt) { return eventLogFaultLookup(*r, heartbeatAt); };
}

}  // namespace lanternwick
