#pragma once

#include "app/features/traffic_control/rtt_probe.h"

#include <QHostAddress>

#include <chrono>
#include <cstdint>

namespace lanternwick {

// The round trip of one small DNS question (an A record of a fixed name, random 16-bit id) over
// UDP: 1.1.1.1 port 53 in the application; a bed points it at its own resolver.
class UdpDnsProbe final : public RttProbe {
 public:
  explicit UdpDnsProbe(QHostAddress target = QHostAddress(QStringLiteral("1.1.1.1")),
                       std::uint16_t port = 53,
                       std::chrono::milliseconds timeout = std::chrono::seconds(2));
  QCoro::Task<std::optional<double>> measure() override;

 private:
  QHostAddress target_;
  std::uint16_t port_;
  std::chrono::milliseconds timeout_;
};

}  // namespace lanternwick
