#pragma once

#include "app/core/tolerant_json_reader.h"

#include <QCoroTask>

namespace lanternwick {

// The system and process counters the main program answers on the performance channel
// ("sample", or "memory" with the process list): "uptimeMicros", "cores", "cpuTicks",
// "selfCpuMicros", "physicalBytes", "pressure", "swapBytes" and "apps". The Windows main program
// fills them from the system's counters, the Linux one from /proc. Never fails: a missing reply,
// a failure or no answer within 3 s gives an empty object.
class DesktopSystemCounters {
 public:
  virtual ~DesktopSystemCounters() = default;
  virtual QCoro::Task<Json> read(bool processes) = 0;
};

}  // namespace lanternwick
