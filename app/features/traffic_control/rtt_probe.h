#pragma once

#include <QCoroTask>

#include <optional>

namespace lanternwick {

// One round-trip measurement in milliseconds, or none when it was lost. Never throws.
class RttProbe {
 public:
  virtual ~RttProbe() = default;
  virtual QCoro::Task<std::optional<double>> measure() = 0;
};

}  // namespace lanternwick
