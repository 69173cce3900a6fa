/*
 * Sorts a program's traffic counters into one class by a fixed series of thresholds. classify()
 * first derives rates, mean upload packet size, share of active seconds, evenness and up/down
 * ratio, then returns at the first rule that matches, so the order of the rules is part of the
 * result. It keeps nothing between calls.
 */
#include "app/features/traffic_control/traffic_classifier.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lanternwick {

TrafficVerdict TrafficClassifier::classify(const ProgramTraffic& t,
                                           std::optional<double> capacityBps) {
  const double seconds = static_cast<double>(t.seconds);
  const double upMbps = seconds > 0 ? t.upBytes * 8.0 / seconds / 1e6 : 0;
  const double downMbps = seconds > 0 ? t.downBytes * 8.0 / seconds / 1e6 : 0;
  const double meanPacket =
      t.upPackets == 0 ? 0 : static_cast<double>(t.upBytes) / static_cast<double>(t.upPackets);
  std::vector<double> active;
  for (const auto v : t.upPerSecond) {
    if (v > 0) active.push_back(static_cast<double>(v));
  }
  // Without per-second samples `active` is empty too, so the share is 0 and the real-time rule
  // cannot match.
  const double window = t.upPerSecond.empty() ? seconds : static_cast<double>(t.upPerSecond.size());
  const double activeShare = window <= 0 ? 0 : std::min(1.0, active.size() / window);
  std::optional<double> variation;
  // Standard deviation divided by mean, over active seconds only: 2, 4 and 6 give 1.63 / 4 = 0.41,
  // which counts as uneven below.
  if (active.size() >= 3) {
    double sum = 0;
    for (const double v : active) sum += v;
    const double mean = sum / active.size();
    double squares = 0;
    for (const double v : active) squares += (v - mean) * (v - mean);
    variation = std::sqrt(squares / active.size()) / mean;
  }
  // Infinity passes the upload rule's `ratio > 3` and fails the real-time rule's `ratio < 10`.
  const double ratio = t.downBytes == 0 ? std::numeric_limits<double>::infinity()
                                        : static_cast<double>(t.upBytes) / t.downBytes;
  const bool udp = t.protocol == EndpointProtocol::udp;
  const bool quic443 =
      udp && std::find(t.remotePorts.begin(), t.remotePorts.end(), 443) != t.remotePorts.end();

  if (t.upBytes + t.downBytes < 20480) return {TrafficClass::other};
  if (udp && !quic443 && meanPacket < 1300 && upMbps < 8 && activeShare >= 0.6 && ratio > 0.1 &&
      ratio < 10) {
    return {TrafficClass::realTime};
  }
  if (upMbps >= 1 && ratio > 3) {
    // Too few active seconds to judge evenness counts as uneven.
    if (activeShare < 0.8 || !variation || *variation >= 0.35) {
      return {TrafficClass::backgroundUpload};
    }
    if (!capacityBps) return {TrafficClass::stream};
    // With a capacity of 10 Mbit/s, a steady 8 is a background upload and a steady 7 a stream.
    // `seconds` is above 0 here, since upMbps is at least 1.
    return {t.upBytes * 8.0 / seconds >= 0.8 * *capacityBps ? TrafficClass::backgroundUpload
                                                            : TrafficClass::stream};
  }
  if (downMbps >= 1 && ratio < 1.0 / 3) return {TrafficClass::backgroundDownload};
  if (quic443) return {TrafficClass::webQuic};
  return {TrafficClass::other};
}

}  // namespace lanternwick
