#pragma once

#include "app/core/async_signal.h"

#include <QCoroTask>
#include <QHostAddress>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QUdpSocket;

namespace lanternwick {

// Round trips of small DNS questions to a public resolver over one long-lived socket: the
// latency sample of the upload lag check and the upload limiter. Answers count only when they
// come from the resolver's address and port and carry a waiting question's id.
class UdpPingProbe {
 public:
  struct Settings {
    std::string target = "1.1.1.1";
    quint16 port = 53;
    std::chrono::milliseconds timeout{2000};
  };

  UdpPingProbe() : UdpPingProbe(Settings{}) {}
  explicit UdpPingProbe(Settings settings);
  ~UdpPingProbe();
  UdpPingProbe(const UdpPingProbe&) = delete;
  UdpPingProbe& operator=(const UdpPingProbe&) = delete;

  // Milliseconds, or none after the time-out or on any error. Calls may overlap.
  QCoro::Task<std::optional<double>> measure();

 private:
  bool open();
  void readAnswers();

  Settings settings_;
  QHostAddress target_;
  std::unique_ptr<QUdpSocket> socket_;
  struct Waiter {
    std::uint64_t token = 0;
    AsyncSignal<> answered;
  };
  std::map<std::uint16_t, Waiter> pending_;
  std::uint64_t nextToken_ = 1;
  // Questions that were asked keep the probe's state alive while they wait.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
