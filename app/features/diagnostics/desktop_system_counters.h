#pragma once

#include <QCoroTask>

#include <chrono>
#include <map>
#include <string>

namespace lanternwick {

class BinaryMessenger;
class EncodableValue;

// Asks the main program for processor, memory and (on request) process counters over
// "lanternwick/performance". Every failure gives an empty map, which readers take as no data.
class DesktopSystemCounters {
 public:
  static constexpr const char* kChannelName = "lanternwick/performance";
  static constexpr std::chrono::seconds kTimeout{3};

  explicit DesktopSystemCounters(BinaryMessenger* messenger,
                                 std::chrono::milliseconds timeout = kTimeout)
      : messenger_(messenger), timeout_(timeout) {}

  // "memory" with `processes`, else "sample"; the answered map as it came.
  QCoro::Task<std::map<std::string, EncodableValue>> read(bool processes = false);

 private:
  BinaryMessenger* messenger_;
  std::chrono::milliseconds timeout_;
};

}  // namespace lanternwick
