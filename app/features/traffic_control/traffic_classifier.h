#pragma once

#include "app/features/helper_client/helper_traffic_models.h"

#include <optional>

namespace lanternwick {

enum class TrafficClass { realTime, stream, backgroundUpload, backgroundDownload, webQuic, other };

struct TrafficVerdict {
  TrafficClass trafficClass = TrafficClass::other;
};

// Sorts one program's recent traffic into a class from its shape alone: packet sizes, rates,
// how steadily it sends, and the up/down ratio.
class TrafficClassifier {
 public:
  static TrafficVerdict classify(const ProgramTraffic& traffic,
                                 std::optional<double> capacityBps = std::nullopt);
};

}  // namespace lanternwick
