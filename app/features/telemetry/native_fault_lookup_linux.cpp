#include "app/features/telemetry/native_crash_watchdog.h"

namespace lanternwick {
namespace {

QCoro::Task<WindowsFaultDetail> nothingToLookUp(DateTime) {
  co_return WindowsFaultDetail{"failed", std::nullopt, std::nullopt};
}

}  // namespace

// No event log here: no PowerShell is run, even where one is installed (it would search a log
// this system does not keep, find nothing, and hide every crash).
NativeCrashWatchdog::FaultLookup systemFaultLookup(DesktopCommandRunner&) {
  return &nothingToLookUp;
}

}  // namespace lanternwick
