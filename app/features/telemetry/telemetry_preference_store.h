#pragma once

#include <QCoroTask>

namespace lanternwick {

// One on/off sharing preference of the user.
class TelemetryPreferenceStore {
 public:
  virtual ~TelemetryPreferenceStore() = default;
  virtual QCoro::Task<bool> isEnabled() = 0;
  virtual QCoro::Task<void> setEnabled(bool enabled) = 0;
};

}  // namespace lanternwick
