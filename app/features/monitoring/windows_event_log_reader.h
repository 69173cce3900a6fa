#pragma once

#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/features/monitoring/windows_network_event_service.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <string>
#include <vector>

namespace lanternwick {

// Reads the Critical and Error entries of the Windows "Application" and "System" logs through
// Get-WinEvent, newest first. What the crash evidence of a game and the AI doctor's system-event
// evidence both start from. Never fails: a log that cannot be read gives no entries.
class WindowsEventLogReader {
 public:
  static constexpr std::chrono::seconds kTimeout{30};
  static constexpr std::size_t kMessageLimit = 2000;

  WindowsEventLogReader(DesktopCommandRunner& runner, const Clock& clock)
      : runner_(runner), clock_(clock) {}
  virtual ~WindowsEventLogReader() = default;

  virtual QCoro::Task<std::vector<EventLogEntry>> collect(int lookbackMinutes = 30,
                                                          int maxEntries = 20);

  static std::string script(int lookbackMinutes, int maxEntries);
  // The script's JSON: an array, or one bare object when there was one event. Entries without a
  // source are dropped; a level left empty reads "Error"; a time that does not parse reads `now`;
  // messages keep their first 2000 characters. The output's order is kept.
  static std::vector<EventLogEntry> parse(const std::string& output, const DateTime& now);

 private:
  DesktopCommandRunner& runner_;
  const Clock& clock_;
};

}  // namespace lanternwick
