#pragma once

#include "app/features/device_care/desktop_system_counters.h"

namespace lanternwick {

class BinaryMessenger;

// The counters from the main program over "lanternwick/performance": "memory" with the process
// list, else "sample". No answer within 3 s, a failure or a reply that is not a map gives an
// empty object.
class ChannelDesktopSystemCounters final : public DesktopSystemCounters {
 public:
  static constexpr const char* kChannelName = "lanternwick/performance";
  explicit ChannelDesktopSystemCounters(BinaryMessenger& messenger);
  QCoro::Task<Json> read(bool processes) override;

 private:
  BinaryMessenger& messenger_;
};

// The codec's map as JSON: texts, numbers, booleans, lists and maps with text keys.
Json encodableToJson(const class EncodableValue& value);

}  // namespace lanternwick
